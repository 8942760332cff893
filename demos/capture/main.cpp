// WGImageCapture: acquires fingerprint images, shows them at 250 to 1000 DPI and saves them as
// grey bitmap files.
#include "demos/capture/main_frame.h"
#include "demos/capture/resource.h"
#include "platform/desktop/application.h"
#include "platform/module_version.h"

WG_MODULE_VERSION_RESOURCE("1, 0, 0, 0", "Whorlgate image capture tool");

int main(int argc, char** argv) {
  desktop::Application app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kAppTitle));
  CMainFrame frame;
  frame.show();
  return app.exec();
}
