#include <cstdio>

#include "app/LorvaneCommands.h"

int RunDump(int, char**) {
  std::fputs("lorvane dump: not available yet\n", stderr);
  return 2;
}
