/*
 * Reports on stderr that the window is not available, and returns exit status 2.
 */
#include <cstdio>

#include "app/LorvaneCommands.h"

int RunWindow(int, char**) {
  std::fputs("lorvane: the window is not available yet; use `lorvane dump FILE...`\n", stderr);
  return 2;
}
