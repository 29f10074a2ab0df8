// The counting thread's walk alone over a folder: prints the files it counted. For timing
// the walk on slow storage against a whole scan.
#include <cstdio>

#include "app/scan/LorvaneScanThreads.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: lorvane_count_walk FOLDER\n", stderr);
    return 2;
  }
  TEnumThread counter(QString::fromLocal8Bit(argv[1]));
  counter.WaitFor();
  std::printf("count_walk: files=%lld\n", static_cast<long long>(counter.FileCount));
  return counter.HasError ? 1 : 0;
}
