// WGImageCapture: acquires fingerprint images, shows them at 250 to 1000 DPI and saves them as
// grey bitmap files.
#include "demos/capture/main_frame.h"
#include "demos/capture/resource.h"
#include "platform/desktop/application.h"

int main(int argc, char** argv) {
  desktop::Application app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kAppTitle));
  CMainFrame frame;
  frame.show();
  return app.exec();
}
