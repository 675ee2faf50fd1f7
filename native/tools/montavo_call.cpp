// Test driver: runs one command through the command table with a headless
// application handle and prints what the page would receive, one line each.
//
//   montavo-call [--data-dir DIR] [--resource-dir DIR] COMMAND [JSON-ARGS]
//
//   event NAME PAYLOAD-JSON     for every event, as it is sent
//   ok RESULT-JSON              last line on success (exit status 0)
//   error "TEXT"                last line on failure, a JSON string (exit status 1)
#include <cstdio>
#include <string>
#include <vector>

#include "commands/headless.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return commands::drive(commands::table(), args, [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
}
