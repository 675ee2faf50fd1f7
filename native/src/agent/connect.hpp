#pragma once
// What the assistant apps are told to run and where their settings live.
#include <filesystem>
#include <optional>
#include <string>

namespace agent::connect {

// The running executable's path as text (invalid UTF-8 replaced), the command
// assistant apps run with "--mcp-stdio"; empty when unknown. Never fails.
std::string stdio_exe();

// Claude Desktop's settings file: Claude/claude_desktop_config.json in the XDG
// config folder ($XDG_CONFIG_HOME when absolute, else ~/.config); none
// without a home folder.
std::optional<std::filesystem::path> desktop_config_path();

}  // namespace agent::connect
