/*
 * Wraps the generic named-object calls for presence objects of kind kWindow, named by their class
 * name, with no initialiser or context passed.
 */
#include "platform/window_object.h"

namespace platform {

WindowObject* CreateWindowObject(const char* className, bool* pExisted) {
  auto* window = new WindowObject;
  if (!AcquireNamedObject(className, ObjectKind::kWindow, Disposition::kCreateOrOpen, 0, nullptr,
                          nullptr, window, pExisted)) {
    delete window;
    return nullptr;
  }
  return window;
}

bool RenewWindowObject(WindowObject* window) {
  // Renewal always creates or opens, and does not report whether a live object was there.
  return RenewNamedObject(window, Disposition::kCreateOrOpen, 0, nullptr, nullptr, nullptr);
}

void CloseWindowObject(WindowObject* window) {
  if (!window) return;
  ReleaseNamedObject(window);
  delete window;
}

bool WindowObjectExists(const char* className) {
  return NamedObjectExists(className, ObjectKind::kWindow);
}

}  // namespace platform
