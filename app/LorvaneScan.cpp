#include <cstdio>

#include "app/LorvaneCommands.h"

int RunScan(int, char**) {
  std::fputs("lorvane scan: not available yet\n", stderr);
  return 2;
}
