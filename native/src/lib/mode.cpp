/*
 * Scans the arguments for the bridge flag, skips null entries and otherwise picks the window.
 */
#include "lib/mode.hpp"

namespace lib::mode {

Mode select(std::span<const char* const> args) {
  for (const char* arg : args)
    if (arg && std::string_view(arg) == mcp_stdio_flag) return Mode::mcp_stdio;
  return Mode::window;
}

}  // namespace lib::mode
