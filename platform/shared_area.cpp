/*
 * Shared memory areas over the named-object layer: each area is allocated here, filled by
 * AcquireNamedObject and sized from its header's dataSize, so an area opened with size 0 still
 * learns its size.
 */
#include "platform/shared_area.h"

namespace platform {

namespace {
SharedArea* Acquire(const char* name, Disposition disposition, uint32_t size, bool* pExisted) {
  auto* area = new SharedArea;
  if (!AcquireNamedObject(name, ObjectKind::kSharedArea, disposition, size, nullptr, nullptr,
                          area, pExisted)) {
    delete area;
    return nullptr;
  }
  area->size = area->header()->dataSize;
  return area;
}
}  // namespace

SharedArea* CreateSharedArea(const char* name, uint32_t size, bool* pExisted) {
  return Acquire(name, Disposition::kCreateOrOpen, size, pExisted);
}

SharedArea* OpenSharedArea(const char* name) {
  return Acquire(name, Disposition::kOpenExisting, 0, nullptr);
}

bool RenewSharedArea(SharedArea* area, Disposition disposition, bool* pExisted) {
  return RenewNamedObject(area, disposition, area->size, nullptr, nullptr, pExisted);
}

bool CloseSharedArea(SharedArea* area) {
  if (!area) return true;
  bool closed = ReleaseNamedObject(area);
  // Freed even when the release fails, so the caller's pointer is dead either way.
  delete area;
  return closed;
}

}  // namespace platform
