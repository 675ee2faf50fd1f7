#include "agent/connect.hpp"

#include <cstdlib>

#include "support/paths.hpp"
#include "support/text.hpp"

namespace agent::connect {

std::string stdio_exe() {
  auto exe = support::paths::executable_path();
  return exe ? support::path_text(*exe) : std::string();
}

std::optional<std::filesystem::path> desktop_config_path() {
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
    config = xdg;
  else if (auto home = support::paths::home_dir())
    config = *home / ".config";
  else
    return std::nullopt;
  return config / "Claude" / "claude_desktop_config.json";
}

}  // namespace agent::connect
