#pragma once
// Which of the two modes a process runs: the windowed editor, or only the
// standard-input/output bridge of the agent service.
#include <span>
#include <string_view>

namespace lib::mode {

enum class Mode { window, mcp_stdio };

inline constexpr std::string_view mcp_stdio_flag = "--mcp-stdio";

// Every argument counts, the program path included; only the exact flag
// selects the bridge ("--mcp-stdio=1", "--MCP-STDIO" and "-mcp-stdio" do not).
Mode select(std::span<const char* const> args);

}  // namespace lib::mode
