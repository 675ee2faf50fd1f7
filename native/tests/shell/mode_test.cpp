// Choice of mode by the process arguments.
#include <gtest/gtest.h>

#include <vector>

#include "lib/mode.hpp"

namespace {

using lib::mode::Mode;

// Gives argument lists to lib::mode::select and compares the mode it picks: mcp_stdio when an
// argument at any position equals "--mcp-stdio" exactly, and window otherwise. Near misses, such
// as another letter case, a trailing space or an added "=1", stay with the window, and so does an
// empty list.
TEST(Mode, OnlyTheExactFlagSelectsTheBridge) {
  struct Case {
    std::vector<const char*> args;
    Mode expected;
  };
  std::vector<Case> cases = {
      {{"montavo"}, Mode::window},
      {{"montavo", "--mcp-stdio"}, Mode::mcp_stdio},
      {{"montavo", "--agent-headless", "--mcp-stdio"}, Mode::mcp_stdio},
      {{"montavo", "--mcp-stdio", "--agent-headless"}, Mode::mcp_stdio},
      {{"montavo", "a", "--mcp-stdio", "b"}, Mode::mcp_stdio},
      {{"--mcp-stdio"}, Mode::mcp_stdio},  // the program path counts too
      {{"montavo", "--mcp-stdio=1"}, Mode::window},
      {{"montavo", "--MCP-STDIO"}, Mode::window},
      {{"montavo", "--Mcp-stdio"}, Mode::window},
      {{"montavo", "-mcp-stdio"}, Mode::window},
      {{"montavo", "--mcp-stdio "}, Mode::window},
      {{"montavo", "--mcp-stdi"}, Mode::window},
      {{"montavo", "--agent-headless"}, Mode::window},
      {{}, Mode::window},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Joined into one string so that a failure shows the whole argument list.
    for (auto* a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(lib::mode::select(c.args), c.expected) << shown;
  }
}

}  // namespace
