// A host that loads the client library as a plug-in: with dlopen, uses it, and lets it go with
// dlclose, round after round, as a program that loads and unloads its plug-ins.
//
//   wg_plugin_host LIBRARY ROUNDS [--keep]
//
// Each round loads the library, makes one server call (an abort exchange, which connects) and
// unloads it. Then nothing of the library may be left in the process: no descriptor, no event
// thread and no mapping of its own file or of a named object's file. (Threads are told by the
// name the library gives its own: a sanitizer's runtime starts threads of its own.) The host prints "N rounds clean",
// or what a round left behind and exits with 1. With --keep the last round's library stays
// loaded and the host returns from main with it in place, as a program that exits with its
// plug-ins loaded.
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "connect/event_dispatch.h"

namespace {

// What the process holds that a library could leave behind.
struct Holdings {
  std::map<int, std::string> descriptors;  // number, and what it leads to
  int eventThreads = 0;
  std::set<std::string> mappedFiles;
};

std::string LinkTarget(const std::string& path) {
  char target[PATH_MAX];
  ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

Holdings Look() {
  Holdings now;
  if (DIR* fds = opendir("/proc/self/fd")) {
    int own = dirfd(fds);
    while (dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.' || atoi(entry->d_name) == own) continue;
      now.descriptors[atoi(entry->d_name)] =
          LinkTarget(std::string("/proc/self/fd/") + entry->d_name);
    }
    closedir(fds);
  }
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      now.eventThreads += name == kEventThreadName;
    }
    closedir(tasks);
  }
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    size_t path = line.find('/');
    if (path != std::string::npos) now.mappedFiles.insert(line.substr(path));
  }
  return now;
}

// What the process holds once a thread that was joined is gone from the process's task list.
// The join returns when the thread's last user code has run, and the kernel takes the finished
// thread off the list a moment later; a busy machine can stretch that moment to milliseconds.
Holdings SettledLook() {
  Holdings now = Look();
  for (int wait = 0; now.eventThreads != 0 && wait < 1000; ++wait) {
    usleep(1000);
    now = Look();
  }
  return now;
}

bool Within(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.compare(0, folder.size() + 1, folder + "/") == 0;
}

// Prints what `after` holds beyond `before` that belongs to the library; true when nothing.
bool NothingLeft(int round, const Holdings& before, const Holdings& after,
                 const std::string& library, const std::string& objects) {
  bool clean = true;
  // By number: what an inherited descriptor leads to may change meanwhile (a file that its
  // owner removes).
  for (const auto& [fd, target] : after.descriptors) {
    if (before.descriptors.count(fd)) continue;
    printf("round %d left descriptor %d -> %s\n", round, fd, target.c_str());
    clean = false;
  }
  if (after.eventThreads != 0) {
    printf("round %d left %d event threads running\n", round, after.eventThreads);
    clean = false;
  }
  for (const std::string& file : after.mappedFiles) {
    if (before.mappedFiles.count(file) || (file != library && !Within(file, objects))) continue;
    printf("round %d left %s mapped\n", round, file.c_str());
    clean = false;
  }
  return clean;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 3) {
    fprintf(stderr, "usage: wg_plugin_host LIBRARY ROUNDS [--keep]\n");
    return 2;
  }
  char resolved[PATH_MAX];
  if (!realpath(argv[1], resolved)) {
    fprintf(stderr, "wg_plugin_host: no library %s\n", argv[1]);
    return 2;
  }
  const std::string library = resolved;
  const int rounds = atoi(argv[2]);
  const bool keep = argc > 3 && strcmp(argv[3], "--keep") == 0;
  const char* objectDir = getenv("WHORLGATE_OBJECT_DIR");
  char objects[PATH_MAX] = "";
  if (objectDir && !realpath(objectDir, objects)) objects[0] = '\0';

  const Holdings before = Look();
  for (int round = 1; round <= rounds; ++round) {
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      printf("round %d cannot load: %s\n", round, dlerror());
      return 1;
    }
    auto abort = reinterpret_cast<void (*)(uint32_t)>(dlsym(handle, "WGAbortTransaction"));
    if (!abort) {
      printf("round %d finds no WGAbortTransaction\n", round);
      return 1;
    }
    abort(0);
    if (Look().eventThreads != 1) {
      printf("round %d runs no event thread\n", round);
      return 1;
    }
    if (keep && round == rounds) {
      printf("%d rounds, the last one kept\n", rounds);
      return 0;
    }
    dlclose(handle);
    if (!NothingLeft(round, before, SettledLook(), library, objects)) return 1;
  }
  printf("%d rounds clean\n", rounds);
  return 0;
}
