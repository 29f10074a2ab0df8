#include <cstdio>
int main() { std::puts("lorvane"); return 0; }
