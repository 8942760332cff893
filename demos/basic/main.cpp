// WhorlgateAPIDemo: the kit's basic calls and its image stream in one window.
#include "demos/basic/main_window.h"
#include "platform/desktop/application.h"
#include "platform/module_version.h"

WG_MODULE_VERSION_RESOURCE("3, 2, 0, 0", "Whorlgate basic API demo");

int main(int argc, char** argv) {
  desktop::Application application(argc, argv);
  application.setApplicationName(QStringLiteral("WhorlgateAPIDemo"));
  CMainWindow frame;
  frame.show();
  return application.exec();
}
