// WGServicesAPIDemo: one image acquired from the server, templates built from it and compared
// in this process, polled or with a callback.
#include "demos/extended/main_frame.h"
#include "demos/extended/resource.h"
#include "platform/desktop/application.h"
#include "platform/module_version.h"

WG_MODULE_VERSION_RESOURCE("4, 1, 0, 1", "Whorlgate extended API demo");

int main(int argc, char** argv) {
  desktop::Application app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kAppTitle));
  CMainFrame frame;
  frame.show();
  return app.exec();
}
