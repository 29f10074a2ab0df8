#include <clocale>

#include "app/cli/LorvaneCommands.h"

// The window's program, started by `lorvane` with its own arguments.
int main(int argc, char** argv) {
  // Dates in frame values follow the user's locale.
  std::setlocale(LC_TIME, "");
  return RunWindow(argc, argv);
}
