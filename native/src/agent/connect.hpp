#pragma once
// Registration of the stdio bridge ("montavo" started with --mcp-stdio) in the
// outside assistant apps: Claude Desktop's settings file is edited here; Claude
// Code and Codex are changed only through their own `claude` and `codex` tools
// and read back from their settings files. Nothing is held between calls.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace commands {
class AppHandle;
class CommandTable;
}  // namespace commands

namespace agent::connect {

namespace fs = std::filesystem;

// The command the assistant apps run: this executable's path as text (invalid
// UTF-8 replaced by U+FFFD), empty when the system does not tell it.
std::string stdio_exe();

// "No home folder: {}" when the user has none.
support::Result<fs::path> home(commands::AppHandle& app);

// ---------------------------------------------------------------- JSON files
struct JsonRead {
  enum class Kind {
    missing,     // no such file
    unreadable,  // it exists but cannot be read, or is not UTF-8
    invalid,     // not one JSON value
    value,
  };
  Kind kind = Kind::missing;
  support::json::Value value;  // for `value`; blank text reads as {}
};
JsonRead read_json(const fs::path& path);

// Replaces `path` through the sibling "<name>.montavo-tmp": pretty JSON (keys in
// byte order, two spaces, final line feed), flushed, renamed into place. The file
// keeps the permission bits of the one it replaces (0600 when new: these files
// can hold other servers' keys).
support::Result<void> write_json(const fs::path& path, const support::json::Value& value);

// ---------------------------------------------------------------- Claude Desktop
enum class DesktopState { missing, broken, ready, added };
MONTAVO_ENUM(DesktopState, "missing", "broken", "ready", "added")

// Claude/claude_desktop_config.json under the XDG config folder (XDG_CONFIG_HOME
// when absolute, else ~/.config).
std::vector<fs::path> desktop_config_paths(const fs::path& home);
// The same for the user's own home folder; none without one.
std::optional<fs::path> desktop_config_path();
DesktopState desktop_state(const fs::path& home, const fs::path& settings,
                           std::string_view command);
support::Result<void> connect_desktop(const fs::path& settings, std::string_view command);
support::Result<void> disconnect_desktop(const fs::path& settings);
// Drops Claude Desktop's names from the seen clients, so the panel waits for the
// app to introduce itself again.
void forget_desktop(commands::AppHandle& app);
support::Result<void> reveal_desktop_config(commands::AppHandle& app);

// Whether a desktop app is installed: a desktop entry in the XDG applications
// folders (XDG_DATA_HOME or ~/.local/share, /usr/local/share, /usr/share) whose
// file name is one of `ids` (e.g. "claude-desktop.desktop") or whose Name is `name`.
bool app_installed(const fs::path& home, std::string_view name,
                   const std::vector<std::string_view>& ids);
bool claude_desktop_installed(const fs::path& home);
bool chatgpt_installed(const fs::path& home);

// ---------------------------------------------------------------- command-line tools
// `search_path` is the text of PATH (none when unset or not UTF-8).
std::optional<fs::path> find_claude(const fs::path& home,
                                    const std::optional<std::string>& search_path);
std::optional<fs::path> find_codex(const fs::path& home,
                                   const std::optional<std::string>& search_path);

// A tool that does not end within this time (a login or update prompt waiting on
// a terminal it will never get) is stopped with its process group.
inline constexpr std::chrono::seconds kToolTimeLimit{60};

// Runs the tool with its own folder first in PATH and nothing on its input;
// answers stdout and stderr joined, or the last line of that output on failure.
support::Result<std::string> run_cli(const fs::path& program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds time_limit = kToolTimeLimit);

// Runs `run` unless `present()` already equals `want`; success is judged by
// reading the registration back, not by the tool's exit status.
support::Result<void> converge(bool want, const std::function<bool()>& present,
                               const std::function<support::Result<void>()>& run);

std::optional<std::string> code_entry(const fs::path& home);
bool code_connected(const fs::path& home, std::string_view command);
fs::path codex_home(const fs::path& home);
std::optional<std::string> codex_entry(const fs::path& codex_home);

support::Result<void> code_connect(const fs::path& home, const std::string& command,
                                   const fs::path& tool);
support::Result<void> code_disconnect(const fs::path& home, const fs::path& tool);
support::Result<void> codex_connect(const fs::path& codex_home, const std::string& command,
                                    const fs::path& tool);
support::Result<void> codex_disconnect(const fs::path& codex_home, const fs::path& tool);

// ---------------------------------------------------------------- status and commands
enum class CodeState { missing, ready, connected };
MONTAVO_ENUM(CodeState, "missing", "ready", "connected")
enum class GptState { missing, codex_only, ready, added };
MONTAVO_ENUM(GptState, "missing", "codex_only", "ready", "added")

struct Clients {
  DesktopState desktop = DesktopState::missing;
  std::string desktop_config;
  bool desktop_seen = false;
  CodeState code = CodeState::missing;
  std::optional<std::string> code_cli;
  std::string code_command;
  GptState chatgpt = GptState::missing;
  bool chatgpt_seen = false;
  std::optional<std::string> chatgpt_cli;
  std::string chatgpt_command;
};
MONTAVO_RECORD(Clients, (desktop, required), (desktop_config, required),
               (desktop_seen, required), (code, required), (code_cli, optional),
               (code_command, required), (chatgpt, required), (chatgpt_seen, required),
               (chatgpt_cli, optional), (chatgpt_command, required))

bool is_desktop_client(std::string_view name);
inline constexpr std::string_view kCodexClient = "codex-mcp-client";

support::Result<Clients> agent_clients(commands::AppHandle& app);
support::Result<Clients> connect_client(commands::AppHandle& app, std::string_view client);
support::Result<Clients> disconnect_client(commands::AppHandle& app, std::string_view client);

void bind(commands::CommandTable& table);

}  // namespace agent::connect
