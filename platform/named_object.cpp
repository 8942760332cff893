#include "platform/named_object.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/mapping_guard.h"
#include "platform/time.h"

namespace platform {

namespace {

constexpr const char* kDefaultObjectDirectory = "/dev/shm/whorlgate";
constexpr const char* kNamespaceLockFile = ".lock";
constexpr uint32_t kLockBudgetMs = 2000;

// Creates `dir` and its missing parents; folders made here get mode 1777 so that every account
// can create objects in them, as in the system-wide namespace the kit was built for.
bool EnsureDirectory(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !EnsureDirectory(dir.substr(0, slash))) {
    return false;
  }
  if (mkdir(dir.c_str(), 01777) == 0) {
    chmod(dir.c_str(), 01777);
    return true;
  }
  return errno == EEXIST;
}

// Serialises create, open and close of objects between all processes: while it is held, no
// handle appears or disappears, so "is anybody holding this file" has a stable answer.
class NamespaceLock {
 public:
  // Only creating an object makes the namespace directory; closing or looking up never brings
  // back a directory that was removed.
  explicit NamespaceLock(bool createDirectory) {
    std::string dir = ObjectDirectory();
    if (createDirectory && !EnsureDirectory(dir)) return;
    std::string path = dir + "/" + kNamespaceLockFile;
    fd_ = open(path.c_str(), O_RDWR | (createDirectory ? O_CREAT : 0) | O_CLOEXEC, 0666);
    if (fd_ < 0) fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    fchmod(fd_, 0666);
    // A holder needs the lock for microseconds; one that keeps it (a process stopped or hung
    // while it held it) must not hang every other process of the kit. After the budget the
    // operation fails as if the namespace could not be reached.
    uint32_t start = GetTickCount();
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || TickBudgetSpent(start, kLockBudgetMs)) {
        close(fd_);
        fd_ = -1;
        return;
      }
      SleepMs(1);
    }
  }
  ~NamespaceLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// True when some handle (a shared flock by any process, this one included) holds the file.
// Must be called with the namespace lock held and on a descriptor that holds no lock itself.
bool FileIsHeld(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    return false;
  }
  return true;
}

size_t FileLengthFor(ObjectKind kind, uint32_t dataSize) {
  return kObjectDataOffset + (kind == ObjectKind::kSharedArea ? dataSize : 0);
}

// Maps `length` bytes of the file, at `at` over an existing mapping of that length when given.
bool MapObject(int fd, size_t length, void* at, NamedObject* object) {
  void* base = mmap(at, length, PROT_READ | PROT_WRITE, MAP_SHARED | (at ? MAP_FIXED : 0), fd, 0);
  if (base == MAP_FAILED) return false;
  object->base = base;
  object->mappedLength = length;
  return true;
}

// Gives a fresh (or stale, now unheld) file the zero-filled contents of a new object.
bool InitialiseFile(int fd, ObjectKind kind, uint32_t dataSize, ObjectInitializer init,
                    const void* initContext, void* at, NamedObject* object) {
  size_t length = FileLengthFor(kind, dataSize);
  if (at && length != object->mappedLength) return false;
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(length)) != 0) return false;
  if (!MapObject(fd, length, at, object)) return false;
  ObjectHeader* header = object->header();
  header->layoutVersion = kObjectLayoutVersion;
  header->kind = static_cast<uint32_t>(kind);
  header->dataSize = kind == ObjectKind::kSharedArea ? dataSize : 0;
  if (init) init(header, initContext);
  // The magic goes last: a header with the magic is a complete one.
  __atomic_store_n(&header->magic, kObjectMagic, __ATOMIC_RELEASE);
  return true;
}

enum class FileState {
  kAbsent,     // no file, or one nobody holds (its object died)
  kLive,       // a whole object of the wanted kind
  kOtherKind,  // a whole object of another kind
  kDamaged,    // held, but no whole object: shrunk, or its header written over
};

// What the file on `fd` holds; *pLength is the length of a live object's file. Must be called
// with the namespace lock held and on a descriptor that holds no lock itself.
FileState InspectFile(int fd, ObjectKind kind, size_t* pLength) {
  if (!FileIsHeld(fd)) return FileState::kAbsent;
  ObjectHeader header;
  if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      header.magic != kObjectMagic || header.layoutVersion != kObjectLayoutVersion) {
    return FileState::kDamaged;
  }
  if (header.kind != static_cast<uint32_t>(kind)) return FileState::kOtherKind;
  struct stat st;
  *pLength = FileLengthFor(kind, header.dataSize);
  if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < *pLength) return FileState::kDamaged;
  return FileState::kLive;
}

// With the namespace lock held: opens the live object at `path`, or with kCreateOrOpen creates
// one in place of an absent or damaged one, maps it (at `at`, over the object's mapping of
// object->mappedLength there, when given) and holds it. Fills in the descriptor and the mapping.
bool OpenObjectFile(const std::string& path, ObjectKind kind, Disposition disposition,
                    uint32_t dataSize, ObjectInitializer init, const void* initContext, void* at,
                    NamedObject* object, bool* pExisted) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  size_t length = 0;
  FileState state = FileState::kAbsent;
  if (fd >= 0) {
    state = InspectFile(fd, kind, &length);
    if (state == FileState::kOtherKind ||
        (state == FileState::kDamaged && disposition == Disposition::kOpenExisting)) {
      close(fd);
      return false;
    }
    if (state != FileState::kLive) {
      // Left behind by a process that died, or broken by another: the object is gone, only
      // its file remains. Its holders keep what they mapped; newcomers get a new object.
      unlink(path.c_str());
      close(fd);
      fd = -1;
    }
  } else if (errno != ENOENT) {
    return false;
  }
  bool existed = state == FileState::kLive;
  if (!existed) {
    if (disposition == Disposition::kOpenExisting) return false;
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    fchmod(fd, 0600);
  }
  bool ok = existed ? (!at || length >= object->mappedLength) &&
                          MapObject(fd, at ? object->mappedLength : length, at, object)
                    : InitialiseFile(fd, kind, dataSize, init, initContext, at, object);
  if (ok) ok = flock(fd, LOCK_SH | LOCK_NB) == 0;
  if (!ok) {
    // A mapping made here goes with the descriptor; one made over the old mapping stays, as
    // memory that is no longer shared, and the handle is no better or worse than before.
    if (!at && object->base) munmap(object->base, object->mappedLength);
    close(fd);
    if (!existed) unlink(path.c_str());
    return false;
  }
  object->fd = fd;
  if (pExisted) *pExisted = existed;
  return true;
}

// True while the object's name leads to the file the handle holds.
bool IsNamedFile(const NamedObject* object) {
  struct stat own, named;
  return fstat(object->fd, &own) == 0 && own.st_nlink > 0 &&
         stat(object->path.c_str(), &named) == 0 && named.st_dev == own.st_dev &&
         named.st_ino == own.st_ino;
}

// False when the unmapping or the close failed; the handle is given up all the same.
bool CloseDescriptor(NamedObject* object) {
  UnguardMapping(object->guard);
  object->guard = nullptr;
  bool closed = !object->base || munmap(object->base, object->mappedLength) == 0;
  if (object->fd >= 0 && close(object->fd) != 0) closed = false;
  object->base = nullptr;
  object->mappedLength = 0;
  object->fd = -1;
  return closed;
}

}  // namespace

std::string ObjectDirectory() {
  const char* dir = getenv("WHORLGATE_OBJECT_DIR");
  std::string result = (dir && *dir) ? dir : kDefaultObjectDirectory;
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

bool ObjectPath(const char* name, std::string* path) {
  if (!name || !*name) return false;
  // Object names are free text on the original system; here they become file names. Anything
  // but letters, digits, '_' and '-' is written as %XX, which also keeps names from starting
  // with a dot (the namespace's own lock file) or reaching outside the directory.
  static const char kHex[] = "0123456789ABCDEF";
  std::string file;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    unsigned char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      file += static_cast<char>(c);
    } else {
      file += '%';
      file += kHex[c >> 4];
      file += kHex[c & 15];
    }
  }
  if (file.size() > 255) return false;
  *path = ObjectDirectory() + "/" + file;
  return true;
}

bool AcquireNamedObject(const char* name, ObjectKind kind, Disposition disposition,
                        uint32_t dataSize, ObjectInitializer init, const void* initContext,
                        NamedObject* object, bool* pExisted) {
  std::string path;
  if (!ObjectPath(name, &path)) return false;
  NamespaceLock lock(disposition == Disposition::kCreateOrOpen);
  if (!lock.held()) return false;
  if (!OpenObjectFile(path, kind, disposition, dataSize, init, initContext, nullptr, object,
                      pExisted)) {
    object->base = nullptr;
    object->mappedLength = 0;
    return false;
  }
  object->kind = kind;
  object->path = path;
  object->guard = GuardMapping(object->base, object->mappedLength);
  if (!object->guard) {
    CloseDescriptor(object);
    return false;
  }
  return true;
}

bool NamedObjectFaulted(const NamedObject* object) {
  return MappingFaulted(object->guard);
}

bool AnyNamedObjectFaulted() { return AnyMappingFaulted(); }

bool NamedObjectDamaged(const NamedObject* object) {
  if (object->fd < 0) return false;
  if (NamedObjectFaulted(object)) return true;
  struct stat own;
  return fstat(object->fd, &own) != 0 || static_cast<size_t>(own.st_size) < object->mappedLength;
}

bool NamedObjectLost(const NamedObject* object) {
  return object->fd >= 0 && (NamedObjectDamaged(object) || !IsNamedFile(object));
}

bool RenewNamedObject(NamedObject* object, Disposition disposition, uint32_t dataSize,
                      ObjectInitializer init, const void* initContext, bool* pExisted) {
  if (object->fd < 0) return false;
  NamespaceLock lock(disposition == Disposition::kCreateOrOpen);
  if (!lock.held()) return false;
  NamedObject renewed;
  renewed.mappedLength = object->mappedLength;
  if (!OpenObjectFile(object->path, object->kind, disposition, dataSize, init, initContext,
                      object->base, &renewed, pExisted)) {
    return false;
  }
  // The old file is named no more, or is the one just opened again: letting go of it here
  // unlinks nothing.
  close(object->fd);
  object->fd = renewed.fd;
  ClearMappingFault(object->guard);
  return true;
}

bool ReleaseNamedObject(NamedObject* object) {
  if (!object || object->fd < 0) return true;
  NamespaceLock lock(false);
  // Converting our shared lock may drop it before it fails; that is harmless, the handle is
  // going away. Success means nobody else holds the object: it dies with this handle, and its
  // file goes, unless another process has put another file under its name meanwhile.
  if (lock.held() && flock(object->fd, LOCK_EX | LOCK_NB) == 0 && IsNamedFile(object)) {
    unlink(object->path.c_str());
  }
  return CloseDescriptor(object);
}

bool NamedObjectExists(const char* name, ObjectKind kind) {
  std::string path;
  if (!ObjectPath(name, &path)) return false;
  NamespaceLock lock(false);
  if (!lock.held()) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ObjectHeader header;
  bool live = FileIsHeld(fd) && pread(fd, &header, sizeof header, 0) ==
                                    static_cast<ssize_t>(sizeof header) &&
              header.magic == kObjectMagic && header.kind == static_cast<uint32_t>(kind);
  close(fd);
  return live;
}

bool GrantEveryoneAccess(const char* name) {
  std::string path;
  if (!ObjectPath(name, &path)) return false;
  return chmod(path.c_str(), 0666) == 0;
}

}  // namespace platform
