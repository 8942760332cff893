#include "fuzz/memory_files.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "fuzz/fuzz_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The shared index of a store in WAL mode, the memory its connections map. Like the system's
// VFS, the first connection to map it starts it afresh, and the last one may delete it.
struct SharedIndex {
  std::vector<std::unique_ptr<uint8_t[]>> regions;
  int users = 0;
};

std::mutex g_lock;  // the maps and the spares; a file's bytes belong to the connection using them
std::map<std::string, std::shared_ptr<Bytes>> g_files;
std::map<std::string, SharedIndex> g_indexes;  // by the store's path
sqlite3_vfs* g_system = nullptr;               // for what is no file: time, chance, sleep

// The memory of removed files, kept for the next ones: every input makes its files anew, and a
// file grown a page at a time from nothing would be moved and mapped afresh as it grows.
constexpr size_t kMostSpares = 8;
std::vector<std::shared_ptr<Bytes>> g_spares;

// A file of no bytes. The lock is held.
std::shared_ptr<Bytes> NewBytes() {
  if (g_spares.empty()) return std::make_shared<Bytes>();
  std::shared_ptr<Bytes> bytes = std::move(g_spares.back());
  g_spares.pop_back();
  bytes->clear();
  return bytes;
}

// Keeps the memory of a file that nobody holds any more. The lock is held.
void Spare(std::shared_ptr<Bytes> bytes) {
  if (bytes.use_count() == 1 && g_spares.size() < kMostSpares) g_spares.push_back(std::move(bytes));
}

// Removes the file, if there is one. The lock is held.
void Remove(const std::string& path) {
  auto it = g_files.find(path);
  if (it == g_files.end()) return;
  std::shared_ptr<Bytes> bytes = std::move(it->second);
  g_files.erase(it);
  Spare(std::move(bytes));
}

struct MemoryFile {
  sqlite3_file base;
  std::shared_ptr<Bytes> bytes;  // kept while open, as an unlinked file is
  std::string path;              // empty for a temporary file of no name
  bool deleteOnClose;
  bool mapped = false;  // maps the shared index
};

MemoryFile& Of(sqlite3_file* file) {
  return *reinterpret_cast<MemoryFile*>(file);
}

int Close(sqlite3_file* file) {
  MemoryFile& f = Of(file);
  std::lock_guard guard(g_lock);
  if (f.deleteOnClose && !f.path.empty()) Remove(f.path);
  Spare(std::move(f.bytes));
  f.~MemoryFile();
  return SQLITE_OK;
}

int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  const Bytes& bytes = *Of(file).bytes;
  size_t from = std::min(bytes.size(), static_cast<size_t>(offset));
  size_t got = std::min(bytes.size() - from, static_cast<size_t>(amount));
  if (got) memcpy(out, bytes.data() + from, got);
  if (got == static_cast<size_t>(amount)) return SQLITE_OK;
  memset(static_cast<uint8_t*>(out) + got, 0, static_cast<size_t>(amount) - got);
  return SQLITE_IOERR_SHORT_READ;
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  Bytes& bytes = *Of(file).bytes;
  const auto* from = static_cast<const uint8_t*>(data);
  size_t at = static_cast<size_t>(offset);
  size_t size = static_cast<size_t>(amount);
  if (bytes.size() < at) bytes.resize(at);
  size_t over = std::min(size, bytes.size() - at);
  if (over) memcpy(bytes.data() + at, from, over);
  bytes.insert(bytes.end(), from + over, from + size);
  return SQLITE_OK;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  Of(file).bytes->resize(static_cast<size_t>(size));
  return SQLITE_OK;
}

int Sync(sqlite3_file*, int) {
  return SQLITE_OK;
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  *size = static_cast<sqlite3_int64>(Of(file).bytes->size());
  return SQLITE_OK;
}

// Locks and unlocks alike.
int Lock(sqlite3_file*, int) {
  return SQLITE_OK;
}

int CheckReservedLock(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}

int FileControl(sqlite3_file*, int, void*) {
  return SQLITE_NOTFOUND;
}

int SectorSize(sqlite3_file*) {
  return 4096;
}

int DeviceCharacteristics(sqlite3_file*) {
  return 0;
}

int ShmMap(sqlite3_file* file, int region, int regionSize, int extend, void volatile** at) {
  MemoryFile& f = Of(file);
  std::lock_guard guard(g_lock);
  SharedIndex& index = g_indexes[f.path];
  if (!f.mapped) {
    f.mapped = true;
    if (index.users++ == 0) index.regions.clear();
  }
  *at = nullptr;
  if (static_cast<size_t>(region) >= index.regions.size()) {
    if (!extend) return SQLITE_OK;
    while (index.regions.size() <= static_cast<size_t>(region)) {
      index.regions.emplace_back(new uint8_t[static_cast<size_t>(regionSize)]());
    }
  }
  *at = index.regions[static_cast<size_t>(region)].get();
  return SQLITE_OK;
}

int ShmLock(sqlite3_file*, int, int, int) {
  return SQLITE_OK;
}

// Taking and leaving the lock orders the index's memory as a fence would, and the thread
// sanitizer, which has no fences, sees it.
void ShmBarrier(sqlite3_file*) {
  std::lock_guard guard(g_lock);
}

int ShmUnmap(sqlite3_file* file, int deleteIndex) {
  MemoryFile& f = Of(file);
  if (!f.mapped) return SQLITE_OK;
  f.mapped = false;
  std::lock_guard guard(g_lock);
  auto it = g_indexes.find(f.path);
  if (it != g_indexes.end() && (--it->second.users == 0 && deleteIndex)) g_indexes.erase(it);
  return SQLITE_OK;
}

constexpr sqlite3_io_methods kMethods = {
    .iVersion = 2,
    .xClose = Close,
    .xRead = Read,
    .xWrite = Write,
    .xTruncate = Truncate,
    .xSync = Sync,
    .xFileSize = FileSize,
    .xLock = Lock,
    .xUnlock = Lock,
    .xCheckReservedLock = CheckReservedLock,
    .xFileControl = FileControl,
    .xSectorSize = SectorSize,
    .xDeviceCharacteristics = DeviceCharacteristics,
    .xShmMap = ShmMap,
    .xShmLock = ShmLock,
    .xShmBarrier = ShmBarrier,
    .xShmUnmap = ShmUnmap,
};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  file->pMethods = nullptr;
  std::shared_ptr<Bytes> bytes;
  std::string path = name ? name : "";
  if (name) {
    std::lock_guard guard(g_lock);
    auto it = g_files.find(path);
    if (it != g_files.end()) {
      if ((flags & SQLITE_OPEN_EXCLUSIVE) && (flags & SQLITE_OPEN_CREATE)) return SQLITE_CANTOPEN;
      bytes = it->second;
    } else if (flags & SQLITE_OPEN_CREATE) {
      bytes = g_files[path] = NewBytes();
    } else {
      return SQLITE_CANTOPEN;
    }
  } else {
    std::lock_guard guard(g_lock);
    bytes = NewBytes();
  }
  new (file) MemoryFile{
      {&kMethods}, std::move(bytes), std::move(path), (flags & SQLITE_OPEN_DELETEONCLOSE) != 0};
  if (outFlags) *outFlags = flags;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int) {
  std::lock_guard guard(g_lock);
  if (!g_files.count(name)) return SQLITE_IOERR_DELETE_NOENT;
  Remove(name);
  return SQLITE_OK;
}

// As the system's VFS: an empty file counts as none.
int Access(sqlite3_vfs*, const char* name, int, int* result) {
  std::lock_guard guard(g_lock);
  auto it = g_files.find(name);
  *result = it != g_files.end() && !it->second->empty();
  return SQLITE_OK;
}

int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  sqlite3_snprintf(size, out, "%s", name);
  return SQLITE_OK;
}

void* DlOpen(sqlite3_vfs*, const char* path) {
  return g_system->xDlOpen(g_system, path);
}
void DlError(sqlite3_vfs*, int size, char* message) {
  g_system->xDlError(g_system, size, message);
}
void (*DlSym(sqlite3_vfs*, void* library, const char* symbol))(void) {
  return g_system->xDlSym(g_system, library, symbol);
}
void DlClose(sqlite3_vfs*, void* library) {
  g_system->xDlClose(g_system, library);
}
int Randomness(sqlite3_vfs*, int size, char* out) {
  return g_system->xRandomness(g_system, size, out);
}
int Sleep(sqlite3_vfs*, int microseconds) {
  return g_system->xSleep(g_system, microseconds);
}
int CurrentTime(sqlite3_vfs*, double* now) {
  return g_system->xCurrentTime(g_system, now);
}
int GetLastError(sqlite3_vfs*, int size, char* message) {
  return g_system->xGetLastError(g_system, size, message);
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
  return g_system->xCurrentTimeInt64(g_system, now);
}

sqlite3_vfs g_vfs = {
    .iVersion = 2,
    .szOsFile = sizeof(MemoryFile),
    .mxPathname = 512,
    .zName = "wg-memory",
    .xOpen = Open,
    .xDelete = Delete,
    .xAccess = Access,
    .xFullPathname = FullPathname,
    .xDlOpen = DlOpen,
    .xDlError = DlError,
    .xDlSym = DlSym,
    .xDlClose = DlClose,
    .xRandomness = Randomness,
    .xSleep = Sleep,
    .xCurrentTime = CurrentTime,
    .xGetLastError = GetLastError,
    .xCurrentTimeInt64 = CurrentTimeInt64,
};

}  // namespace

void UseMemoryFiles() {
  g_system = sqlite3_vfs_find(nullptr);
  FuzzCheck(g_system && g_system->iVersion >= 2, "no system VFS to take time and chance from");
  FuzzCheck(sqlite3_vfs_register(&g_vfs, 1) == SQLITE_OK, "the memory VFS was not registered");
}

bool ReadMemoryFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::lock_guard guard(g_lock);
  auto it = g_files.find(path);
  if (it == g_files.end()) return false;
  *bytes = *it->second;
  return true;
}

void WriteMemoryFile(const std::string& path, const uint8_t* data, size_t size) {
  std::lock_guard guard(g_lock);
  Remove(path);
  std::shared_ptr<Bytes> bytes = NewBytes();
  bytes->assign(data, data + size);
  g_files[path] = std::move(bytes);
}

void RemoveMemoryFile(const std::string& path) {
  std::lock_guard guard(g_lock);
  Remove(path);
  g_indexes.erase(path);
}
