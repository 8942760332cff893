// An application of the installed kind: linked against libwgrpc.so, whose load starts (or
// finds) the server before main runs.
//   wg_test_client [abort]...   each "abort" makes one server call (an abort exchange)
//   wg_test_client users        asks for the number of users at each line on standard input,
//                               printing "users N" or "failed RESULT", until the input ends
#include <cstdio>
#include <cstring>

#include "whorlgate.h"

int main(int argc, char** argv) {
  printf("loaded\n");
  fflush(stdout);
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "abort") == 0) WGAbortTransaction(0);
    if (strcmp(argv[i], "users") != 0) continue;
    char line[64];
    while (fgets(line, sizeof line, stdin)) {
      uint32_t users = 0;
      WGResult result = WhorlgateGetNumberUsers(&users);
      if (result == WG_OK) {
        printf("users %u\n", users);
      } else {
        printf("failed %d\n", result);
      }
      fflush(stdout);
    }
  }
  printf("done\n");
  return 0;
}
