// Process entry: picks the mode and hands over. Everything else lives in lib.
#include <span>

#include "lib.hpp"
#include "lib/mode.hpp"

int main(int argc, char** argv) {
  auto args = std::span<const char* const>(argv, static_cast<std::size_t>(argc));
  return lib::mode::select(args) == lib::mode::Mode::mcp_stdio ? lib::run_mcp_stdio() : lib::run();
}
