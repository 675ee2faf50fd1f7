// Test driver: runs one command through the command table with a headless
// application handle. Written out in full with the table itself.
#include <cstdio>
int main() {
  std::puts("error \"not built yet\"");
  return 1;
}
