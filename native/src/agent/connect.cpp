/*
 * Registers the app as the MCP server "montavo" with Claude Desktop, Claude Code and Codex,
 * removes it again and reports where each one stands. Claude Desktop's JSON settings are edited
 * directly; for the other two their own command-line tool makes the change, and their settings are
 * only read to see whether it took. The commands added in bind() end in agent_clients(), which
 * reads the files anew, so an answer shows what is on disk and not what was attempted. An entry
 * counts as connected only when its command equals stdio_exe(); one pointing elsewhere is replaced
 * on connect.
 */
#include "agent/connect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <future>
#include <toml++/toml.h>

#include "agent/mod.hpp"
#include "commands/project.hpp"
#include "commands/table.hpp"
#include "support/atomic_file.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/thread_pool.hpp"

namespace agent::connect {
namespace {

using support::json::Value;

// The key looked up in both the JSON and the TOML settings. The command lines further down spell
// the name out, so a rename has to reach them too.
constexpr std::string_view kServer = "montavo";
constexpr std::string_view kBridgeArg = "--mcp-stdio";

// Looks at the link itself, so a link whose target is gone still counts as present.
bool present_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // links followed
}

// A variable set to nothing counts as unset.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// An XDG base folder: the variable when it holds an absolute path, else the
// fallback under the home folder.
fs::path xdg_dir(const char* variable, const fs::path& home, const char* fallback) {
  if (const char* v = env(variable); v && v[0] == '/') return v;
  return home / fallback;
}

// A PATH that isn't UTF-8 is left out of the tool search as a whole; the fixed folders are still
// searched. run_cli reads PATH itself, without this test.
std::optional<std::string> path_env() {
  const char* v = std::getenv("PATH");
  if (!v || !support::is_utf8(v)) return std::nullopt;
  return std::string(v);
}

// Empty pieces are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty piece.
std::vector<std::string> split_colon(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    auto at = text.find(':');
    out.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// The folder order decides first: a "claude.cmd" in an earlier folder wins over a plain "claude"
// in a later one. Being a regular file is enough; the execute permission isn't looked at.
std::optional<fs::path> first_file(const std::vector<fs::path>& folders,
                                   std::string_view name) {
  const std::string cmd = std::string(name) + ".cmd";
  for (const auto& dir : folders)
    for (const std::string& n : {std::string(name), cmd})
      if (is_file(dir / n)) return dir / n;
  return std::nullopt;
}

// Folders under home come first, then the two fixed ones, then PATH in its own order. An empty
// PATH piece becomes an empty folder, so a tool found through it has a bare name as its path;
// run_cli handles that case.
std::vector<fs::path> tool_folders(const fs::path& home, std::vector<const char*> own,
                                   const std::optional<std::string>& search_path) {
  std::vector<fs::path> folders;
  for (const char* rel : own) folders.push_back(home / rel);
  folders.emplace_back("/opt/homebrew/bin");
  folders.emplace_back("/usr/local/bin");
  if (search_path)
    for (auto& entry : split_colon(*search_path)) folders.emplace_back(entry);
  return folders;
}

// The entry "mcpServers" -> "montavo" of a settings document, or null.
const Value* entry_of(const JsonRead& read) {
  // The pointer returned aims into `read`, so it is good only while that object lives unchanged.
  if (read.kind != JsonRead::Kind::value || !read.value.is_object()) return nullptr;
  auto servers = read.value.find("mcpServers");
  if (servers == read.value.end() || !servers->is_object()) return nullptr;
  auto entry = servers->find(kServer);
  return entry == servers->end() ? nullptr : &*entry;
}

// The entry's command text; an entry without a string "command" gives "".
std::optional<std::string> registered_command(const JsonRead& read) {
  const Value* entry = entry_of(read);
  if (!entry) return std::nullopt;
  if (entry->is_object())
    if (auto c = entry->find("command"); c != entry->end() && c->is_string())
      return c->get<std::string>();
  // Kept apart from nullopt: code_disconnect has to see a malformed entry as present, or it would
  // never be removed.
  return std::string();
}

constexpr std::string_view kNotJson =
    "Claude Desktop's settings file isn't valid JSON, so Montavo left it alone.";
constexpr std::string_view kNotObject =
    "Claude Desktop's settings file isn't a JSON object, so Montavo left it alone.";
constexpr std::string_view kUnreadable =
    "Claude Desktop's settings file can't be read, so Montavo left it alone.";

// The settings file as a document to change, or the refusal; `missing` gives {}.
support::Result<Value> desktop_document(const JsonRead& read) {
  // Unreadable or invalid content is refused and not treated as {}, because the write that follows
  // replaces the whole file and would lose the user's other settings.
  switch (read.kind) {
    case JsonRead::Kind::missing: return Value::object();
    case JsonRead::Kind::unreadable: return support::error(std::string(kUnreadable));
    case JsonRead::Kind::invalid: return support::error(std::string(kNotJson));
    case JsonRead::Kind::value:
      if (!read.value.is_object()) return support::error(std::string(kNotObject));
      return read.value;
  }
  return support::error(std::string(kNotJson));
}

// stat follows links, which fits replace_with_mode: there too the linked file is the one that
// counts. The mask drops the file type bits, so 0100600 becomes 0600.
mode_t mode_of(const fs::path& path, mode_t fallback) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return fallback;
}

// Writes `bytes` to `path` (created or truncated, never through a link) with
// exactly `mode`, and flushes it; the error is the system's text.
support::Result<void> write_with_mode(const fs::path& path, std::string_view bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return support::error(support::errno_text(errno));
  // Holds the first error. The later steps are skipped once it is set, but the descriptor is still
  // closed.
  int e = 0;
  // open() narrows the mode by the umask and ignores it for a file that already exists. Setting it
  // here, before the first byte is written, means the content never sits under a wider mode.
  if (::fchmod(fd, mode) != 0) e = errno;
  if (!e) e = support::write_all(fd, bytes);
  if (!e && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && !e) e = errno;
  if (e) return support::error(support::errno_text(e));
  return {};
}

// Replaces `path` whole: a temporary sibling written with `mode` and flushed,
// then renamed over it, so a kill leaves the old file or the new one. A file
// kept as a symbolic link stays one: the file it names is replaced.
support::Result<void> replace_with_mode(const fs::path& path, std::string_view bytes, mode_t mode) {
  fs::path target = path;
  std::error_code ec;
  // If the link can't be resolved, the target stays the link's own path and the rename replaces
  // the link.
  if (fs::is_symlink(fs::symlink_status(path, ec)))
    if (fs::path resolved = fs::weakly_canonical(path, ec); !ec) target = resolved;
  // A sibling, because rename() can't cross file systems. The name is fixed, so a leftover from an
  // interrupted write is simply overwritten by the next one.
  const fs::path temp = target.string() + ".montavo-tmp";  // x.json -> x.json.montavo-tmp
  auto written = write_with_mode(temp, bytes, mode);
  if (!written) return support::error(support::fmt("Couldn't write {}: {}", temp, written.error()));
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return support::error(
        support::fmt("Couldn't replace {}: {}", path, support::errno_text(errno)));
  return {};
}

// Builds the line shown to the user for typing by hand, such as: codex mcp add montavo --
// "/opt/montavo" --mcp-stdio. The app's own runs pass their arguments to run_cli as a list and
// need no quoting.
std::string quoted_command(std::vector<std::string_view> words, std::string_view command) {
  std::string out;
  for (auto w : words) out.append(w).push_back(' ');
  out.append("\"").append(command).append("\" ").append(kBridgeArg);
  return out;
}

template <class F>
auto on_blocking_pool(F&& job) {
  // The caller waits here for the job's result, so this moves the work to another thread without
  // making the call asynchronous.
  return support::blocking_pool().submit(std::forward<F>(job)).get();
}

}  // namespace

// The text that is registered and also the one entries are compared with. If its spelling changed,
// entries already written would no longer read as connected.
std::string stdio_exe() {
  auto exe = support::paths::executable_path();
  return exe ? support::path_text(*exe) : std::string();
}

support::Result<fs::path> home(commands::AppHandle&) {
  if (auto h = support::paths::home_dir()) return *h;
  return support::error("No home folder: HOME is not set and the user has no home folder");
}

// ---------------------------------------------------------------- JSON files

JsonRead read_json(const fs::path& path) {
  JsonRead out;
  std::error_code ec;
  if (!fs::exists(path, ec)) return out;  // missing
  auto text = support::read_regular_file(path);
  if (!text || !support::is_utf8(*text)) {
    out.kind = JsonRead::Kind::unreadable;
    return out;
  }
  // A blank file reads as {}, so connecting can fill it in; the parser would have called it
  // invalid and connect_desktop would have refused it.
  if (support::trim_white(*text).empty()) {
    out.kind = JsonRead::Kind::value;
    out.value = Value::object();
    return out;
  }
  auto doc = support::json::parse(*text);
  if (!doc) {
    out.kind = JsonRead::Kind::invalid;
    return out;
  }
  out.kind = JsonRead::Kind::value;
  out.value = std::move(doc->value);
  return out;
}

support::Result<void> write_json(const fs::path& path, const Value& value) {
  // The folder has to exist before the write, as the temporary file is created inside it.
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
      return support::error(support::fmt("Couldn't create {}: {}", path.parent_path(),
                                         support::error_text(ec)));
  }
  // An existing file keeps its permissions; a new one is readable by its owner only.
  return replace_with_mode(path, support::json::write_pretty(value) + "\n", mode_of(path, 0600));
}

// ---------------------------------------------------------------- Claude Desktop

std::vector<fs::path> desktop_config_paths(const fs::path& home) {
  // Callers take front() unchecked, so the list must never be empty.
  return {xdg_dir("XDG_CONFIG_HOME", home, ".config") / "Claude" / "claude_desktop_config.json"};
}

std::optional<fs::path> desktop_config_path() {
  auto h = support::paths::home_dir();
  if (!h) return std::nullopt;
  return desktop_config_paths(*h).front();
}

// Two ways to find an app in each folder: by the known file names, which costs one look each, then
// by reading every .desktop file for its Name. The second finds a launcher installed under some
// other file name.
bool app_installed(const fs::path& home, std::string_view name,
                   const std::vector<std::string_view>& ids) {
  const fs::path folders[] = {xdg_dir("XDG_DATA_HOME", home, ".local/share") / "applications",
                              "/usr/local/share/applications", "/usr/share/applications"};
  for (const auto& dir : folders) {
    for (auto id : ids)
      if (is_file(dir / id)) return true;
    std::error_code ec;
    // An error ends the scan of this folder only; the next folder is still tried.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".desktop" || !is_file(it->path())) continue;
      std::ifstream in(it->path());
      std::string line;
      bool in_entry = false;
      while (std::getline(in, line)) {
        // Without this a file with CRLF line ends would never match the section header below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with('[')) {
          // Later sections, such as the launcher's actions, have Name lines of their own, so
          // reading stops where the main section ends.
          if (in_entry) break;
          in_entry = line == "[Desktop Entry]";
        } else if (in_entry && line.starts_with("Name=")) {
          // The first plain Name decides: "Name=Claude" gives "Claude". A translated "Name[de]="
          // line doesn't start with "Name=" and is passed over.
          if (support::trim_ascii(std::string_view(line).substr(5)) == name) return true;
          break;
        }
      }
    }
  }
  return false;
}

bool claude_desktop_installed(const fs::path& home) {
  return app_installed(home, "Claude", {"claude-desktop.desktop", "claude.desktop"});
}

bool chatgpt_installed(const fs::path& home) {
  return app_installed(home, "ChatGPT", {"chatgpt.desktop", "chatgpt-desktop.desktop"});
}

// An entry with a different command gives `ready`, not `added`, so connect_client goes on to
// rewrite it. `broken` covers both text that isn't JSON and JSON that isn't an object, the two
// cases desktop_document refuses as well.
DesktopState desktop_state(const fs::path& home, const fs::path& settings,
                           std::string_view command) {
  JsonRead read = read_json(settings);
  switch (read.kind) {
    case JsonRead::Kind::value: {
      if (!read.value.is_object()) return DesktopState::broken;
      const Value* entry = entry_of(read);
      if (entry && entry->is_object())
        if (auto c = entry->find("command"); c != entry->end() && c->is_string() &&
                                             c->get_ref<const std::string&>() == command)
          return DesktopState::added;
      return DesktopState::ready;
    }
    case JsonRead::Kind::invalid: return DesktopState::broken;
    case JsonRead::Kind::missing:
    case JsonRead::Kind::unreadable: break;
  }
  std::error_code ec;
  // Without readable settings, the settings folder alone is taken as a sign of the app, and only
  // then are the launchers searched. An unreadable file in that folder therefore shows as `ready`,
  // and connecting then answers the reason.
  if (fs::is_directory(settings.parent_path(), ec)) return DesktopState::ready;
  if (claude_desktop_installed(home)) return DesktopState::ready;
  return DesktopState::missing;
}

// The order matters: the document is checked, then backed up, then changed in memory, and written
// last. A refusal or a failed backup on the way leaves the settings file as it was.
support::Result<void> connect_desktop(const fs::path& settings, std::string_view command) {
  JsonRead read = read_json(settings);
  Value doc = MONTAVO_TRY(desktop_document(read));
  // A missing file has nothing to back up.
  if (read.kind == JsonRead::Kind::value) {
    // The backup can hold other servers' keys: it gets the settings file's mode.
    auto bytes = support::read_regular_file(settings);
    // The backup is made from the file's bytes, not from the parsed document, so formatting
    // survives in it. It has one fixed name, so each new connection replaces the previous backup.
    fs::path backup = settings.parent_path() / "claude_desktop_config.backup.json";
    auto copied = bytes ? replace_with_mode(backup, *bytes, mode_of(settings, 0600))
                        : support::Result<void>(std::move(bytes).take_error());
    if (!copied)
      return support::error(
          support::fmt("Couldn't back up Claude Desktop's settings: {}", copied.error()));
  }
  if (!doc.contains("mcpServers")) doc["mcpServers"] = Value::object();
  Value& servers = doc["mcpServers"];
  // The key can be there with another type, such as null or a list; overwriting it would drop what
  // the user put there.
  if (!servers.is_object())
    return support::error(
        "Claude Desktop's mcpServers isn't a JSON object, so Montavo left the file alone.");
  // Replaces our entry whole, including extra keys someone added to it; other servers' entries
  // stay. The result is {"command": "/opt/montavo", "args": ["--mcp-stdio"]}.
  servers[std::string(kServer)] = Value{{"command", std::string(command)},
                                        {"args", Value::array({std::string(kBridgeArg)})}};
  return write_json(settings, doc);
}

// Removes the entry by its name, whatever command it holds. When there is none, the function
// returns before the write, so the file keeps its formatting and its time stamp.
support::Result<void> disconnect_desktop(const fs::path& settings) {
  JsonRead read = read_json(settings);
  if (read.kind == JsonRead::Kind::missing) return {};
  Value doc = MONTAVO_TRY(desktop_document(read));
  auto servers = doc.find("mcpServers");
  if (servers == doc.end() || !servers->is_object()) return {};
  if (servers->erase(std::string(kServer)) == 0) return {};
  return write_json(settings, doc);
}

bool is_desktop_client(std::string_view name) {
  return name == "claude-ai" || name.starts_with("local-agent-mode-");
}

// Takes the desktop names off the list of seen clients, so desktop_seen reads false again until
// such a client is recorded anew.
void forget_desktop(commands::AppHandle& app) {
  for (const auto& name : agent::read_settings(app).seen_clients)
    if (is_desktop_client(name)) agent::forget_client(app, name);
}

support::Result<void> reveal_desktop_config(commands::AppHandle& app) {
  fs::path h = MONTAVO_TRY(home(app));
  fs::path settings = desktop_config_paths(h).front();
  // The file manager shows the file selected; a file not yet written is no error:
  // its folder, or the nearest one that exists, opens instead.
  fs::path target = settings;
  // Climbs until something exists: with no "Claude" folder yet, ~/.config is shown. The last test
  // ends the climb at the root, whose parent is itself.
  while (!present_at(target) && target.has_parent_path() && target.parent_path() != target)
    target = target.parent_path();
  return commands::project::reveal(target);
}

// ---------------------------------------------------------------- command-line tools

std::optional<fs::path> find_claude(const fs::path& home,
                                    const std::optional<std::string>& search_path) {
  // Folders under home are tried before PATH, so a copy installed there wins over the one a shell
  // would start.
  return first_file(
      tool_folders(home, {".local/bin", ".claude/local", ".npm-global/bin", ".bun/bin"},
                   search_path),
      "claude");
}

std::optional<fs::path> find_codex(const fs::path& home,
                                   const std::optional<std::string>& search_path) {
  return first_file(
      tool_folders(home, {".local/bin", ".npm-global/bin", ".bun/bin", ".cargo/bin"}, search_path),
      "codex");
}

// Runs a tool with a PATH built for it: the tool's own folder, four fixed ones, then ours. A tool
// that is a script started through env thus finds an interpreter installed beside it, even when
// our own PATH is short. Success gives both output streams as one text; failure gives a single
// line.
support::Result<std::string> run_cli(const fs::path& program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds time_limit) {
  std::vector<std::string> entries;
  if (program.has_parent_path()) entries.push_back(program.parent_path().string());
  for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"})
    entries.emplace_back(fixed);
  if (const char* own = std::getenv("PATH"))
    for (auto& e : split_colon(own)) entries.push_back(std::move(e));
  std::string joined;
  bool joinable = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Only the tool's own folder can bring in a colon, since the other entries are fixed or were
    // split at colons. PATH has no way to escape one, so the joined text is dropped rather than
    // naming wrong folders.
    if (entries[i].find(':') != std::string::npos) joinable = false;
    if (i) joined.push_back(':');
    joined += entries[i];
  }
  if (!joinable) joined.clear();

  support::process::Command command;
  // A name without a slash would be looked up in PATH; "./" makes it the file in the working
  // directory, where first_file found it.
  command.program = program.has_parent_path() ? program : fs::path("./") / program;
  command.args = args;
  command.environment = support::process::environment_with("PATH", joined);
  command.own_group = true;
  auto out = support::process::run(command, {.time_limit = time_limit});
  if (!out) return support::error(support::fmt("Couldn't run {}: {}", program, out.error()));
  // The message rounds the limit up to whole seconds, so 1500 ms reads as 2 s.
  if (out->ending == support::process::Ending::timed_out)
    return support::error(support::fmt("{} didn't finish within {} s, so Montavo stopped it.",
                                       program,
                                       std::chrono::ceil<std::chrono::seconds>(time_limit).count()));
  // Error output goes last, so on failure the last line comes from there if anything was written
  // to it.
  std::string text = support::utf8_lossy(out->out) + support::utf8_lossy(out->err);
  if (out->status.success()) return text;
  std::string_view trimmed = support::trim_white(text);
  if (trimmed.empty()) return support::error(support::fmt("{} failed", program));
  // Of "reading\nError: no such server\n" only "Error: no such server" is answered. Trimming first
  // matters, or the final line break would leave an empty last line.
  auto nl = trimmed.rfind('\n');
  return support::error(
      std::string(nl == std::string_view::npos ? trimmed : trimmed.substr(nl + 1)));
}

// Judges by the settings, not by the exit status. Nothing runs if they are already as wanted, and
// a command that reports failure still counts as success when the entry ends up right. `present`
// is called before and after the run, so it has to read the file each time.
support::Result<void> converge(bool want, const std::function<bool()>& present,
                               const std::function<support::Result<void>()>& run) {
  if (present() == want) return {};
  auto ran = run();
  if (present() == want) return {};
  // The tool's own message is the more exact one; the general text is for a run that succeeded
  // without the expected effect.
  if (!ran) return ran;
  return support::error(want ? "The command ran, but Montavo isn't in the app's settings."
                             : "The command ran, but Montavo is still in the app's settings.");
}

// The top level of this file is where the entries of "--scope user" are read, the scope that the
// add and remove commands below use.
std::optional<std::string> code_entry(const fs::path& home) {
  return registered_command(read_json(home / ".claude.json"));
}

bool code_connected(const fs::path& home, std::string_view command) {
  auto entry = code_entry(home);
  return entry && *entry == command;
}

fs::path codex_home(const fs::path& home) {
  // Taken as it stands, relative or not, unlike the XDG folders.
  if (const char* v = env("CODEX_HOME")) return v;
  return home / ".codex";
}

// A file that is missing, unreadable or not TOML answers the same as one without the entry. An
// entry without a text command gives "", so it still counts as present.
std::optional<std::string> codex_entry(const fs::path& codex_home) {
  auto text = support::read_regular_file(codex_home / "config.toml");
  if (!text || !support::is_utf8(*text)) return std::nullopt;
  toml::table doc;
  try {
    doc = toml::parse(*text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
  const toml::table* servers = doc["mcp_servers"].as_table();
  if (!servers) return std::nullopt;
  const toml::node* entry = servers->get(kServer);
  if (!entry) return std::nullopt;
  if (const toml::table* t = entry->as_table())
    if (auto command = (*t)["command"].value<std::string>()) return *command;
  return std::string();
}

namespace {
// Drops the tool's output and keeps its error, in the form converge() expects.
support::Result<void> ran(const support::Result<std::string>& r) {
  if (!r) return support::error(r.error());
  return {};
}
}  // namespace

// The old entry is removed before the new one is added, so one with another command doesn't stand
// in the way. That first result is ignored because there may be nothing to remove; converge()
// judges the end state.
support::Result<void> code_connect(const fs::path& home, const std::string& command,
                                   const fs::path& tool) {
  return converge(
      true, [&] { return code_connected(home, command); },
      [&] {
        (void)run_cli(tool, {"mcp", "remove", "--scope", "user", "montavo"});
        // The "--" ends the tool's own options, so the bridge argument is stored in the entry and
        // not read as an option of the tool.
        return ran(run_cli(tool, {"mcp", "add", "--scope", "user", "montavo", "--", command,
                                  std::string(kBridgeArg)}));
      });
}

// Tests for an entry with any command, not just ours, so one left by a copy of the app at another
// path is removed too.
support::Result<void> code_disconnect(const fs::path& home, const fs::path& tool) {
  return converge(
      false, [&] { return code_entry(home).has_value(); },
      [&] { return ran(run_cli(tool, {"mcp", "remove", "--scope", "user", "montavo"})); });
}

// Same steps as code_connect, but these commands take no scope and the check reads config.toml.
support::Result<void> codex_connect(const fs::path& codex_home, const std::string& command,
                                    const fs::path& tool) {
  return converge(
      true,
      [&] {
        auto e = codex_entry(codex_home);
        return e && *e == command;
      },
      [&] {
        (void)run_cli(tool, {"mcp", "remove", "montavo"});
        return ran(run_cli(tool, {"mcp", "add", "montavo", "--", command, std::string(kBridgeArg)}));
      });
}

support::Result<void> codex_disconnect(const fs::path& codex_home, const fs::path& tool) {
  return converge(
      false, [&] { return codex_entry(codex_home).has_value(); },
      [&] { return ran(run_cli(tool, {"mcp", "remove", "montavo"})); });
}

// ---------------------------------------------------------------- status and commands

support::Result<Clients> agent_clients(commands::AppHandle& app) {
  // An unknown home folder is the only error here. A tool or settings file that isn't found shows
  // up as a state in the report instead.
  Clients c;
  for (const auto& name : agent::read_settings(app).seen_clients) {
    if (is_desktop_client(name)) c.desktop_seen = true;
    if (name == kCodexClient) c.chatgpt_seen = true;
  }
  fs::path h = MONTAVO_TRY(home(app));
  const std::string command = stdio_exe();
  const fs::path settings = desktop_config_paths(h).front();
  const auto search = path_env();
  auto claude = find_claude(h, search);
  auto codex = find_codex(h, search);

  c.desktop = desktop_state(h, settings, command);
  c.desktop_config = support::path_text(settings);

  // The entry is checked before the tool, so a registered app stays `connected` even when the
  // claude command can't be found.
  if (code_connected(h, command)) c.code = CodeState::connected;
  else c.code = claude ? CodeState::ready : CodeState::missing;
  if (claude) c.code_cli = support::path_text(*claude);
  c.code_command =
      quoted_command({"claude", "mcp", "add", "--scope", "user", "montavo", "--"}, command);

  auto entry = codex_entry(codex_home(h));
  // The entry decides first here as well, then the codex command; only when that exists does a
  // ChatGPT launcher make the difference between `ready` and `codex_only`.
  if (entry && *entry == command) c.chatgpt = GptState::added;
  else if (!codex) c.chatgpt = GptState::missing;
  else c.chatgpt = chatgpt_installed(h) ? GptState::ready : GptState::codex_only;
  if (codex) c.chatgpt_cli = support::path_text(*codex);
  c.chatgpt_command = quoted_command({"codex", "mcp", "add", "montavo", "--"}, command);
  return c;
}

support::Result<Clients> connect_client(commands::AppHandle& app, std::string_view client) {
  fs::path h = MONTAVO_TRY(home(app));
  const std::string command = stdio_exe();
  if (client == "desktop") {
    fs::path settings = desktop_config_paths(h).front();
    // Connecting twice does nothing the second time, which also keeps the earlier backup from
    // being overwritten.
    if (desktop_state(h, settings, command) != DesktopState::added) {
      MONTAVO_TRY_VOID(connect_desktop(settings, command));
      // Reached only after a successful write, so a failed attempt leaves the record of seen
      // clients alone.
      forget_desktop(app);
    }
  } else if (client == "code") {
    if (!code_connected(h, command)) {
      // The tool is looked for only when there is something to do, so an app already connected
      // answers without it.
      auto tool = find_claude(h, path_env());
      if (!tool) return support::error("The claude command isn't on this computer.");
      MONTAVO_TRY_VOID(on_blocking_pool([h, command, t = *tool] { return code_connect(h, command, t); }));
    }
  } else if (client == "chatgpt") {
    fs::path ch = codex_home(h);
    // A present entry with another command goes through codex_connect too, which replaces it.
    auto entry = codex_entry(ch);
    if (!entry || *entry != command) {
      auto tool = find_codex(h, path_env());
      if (!tool) return support::error("The codex command isn't on this computer.");
      MONTAVO_TRY_VOID(
          on_blocking_pool([ch, command, t = *tool] { return codex_connect(ch, command, t); }));
      agent::forget_client(app, std::string(kCodexClient));
    }
  } else {
    return support::error(support::fmt("Unknown app: {}", client));
  }
  return agent_clients(app);
}

support::Result<Clients> disconnect_client(commands::AppHandle& app, std::string_view client) {
  fs::path h = MONTAVO_TRY(home(app));
  if (client == "desktop") {
    // Finding no entry is a success as well, so the seen names are cleared either way.
    MONTAVO_TRY_VOID(disconnect_desktop(desktop_config_paths(h).front()));
    forget_desktop(app);
  } else if (client == "code") {
    // Without an entry the claude command isn't needed, so this also succeeds after the tool has
    // been uninstalled.
    if (code_entry(h)) {
      auto tool = find_claude(h, path_env());
      if (!tool) return support::error("The claude command isn't on this computer.");
      MONTAVO_TRY_VOID(on_blocking_pool([h, t = *tool] { return code_disconnect(h, t); }));
    }
  } else if (client == "chatgpt") {
    fs::path ch = codex_home(h);
    // With nothing to remove, the seen mark is still cleared and no tool is needed. In the other
    // branch it is cleared only after the removal succeeded.
    if (!codex_entry(ch)) {
      agent::forget_client(app, std::string(kCodexClient));
    } else {
      auto tool = find_codex(h, path_env());
      if (!tool) return support::error("The codex command isn't on this computer.");
      MONTAVO_TRY_VOID(on_blocking_pool([ch, t = *tool] { return codex_disconnect(ch, t); }));
      agent::forget_client(app, std::string(kCodexClient));
    }
  } else {
    return support::error(support::fmt("Unknown app: {}", client));
  }
  return agent_clients(app);
}

void bind(commands::CommandTable& table) {
  using commands::Invocation;
  using commands::Reply;
  using commands::Runs;
  // Handlers capture this by copy, since they run after bind() has returned.
  auto answer = [](support::Result<Clients> r) -> Reply {
    if (!r) return std::move(r).take_error();
    return commands::reply(*r);
  };
  table.add("agent_clients", Runs::main,
            [answer](const Invocation& in) -> Reply { return answer(agent_clients(in.app())); });
  table.add("reveal_desktop_config", Runs::main, [](const Invocation& in) -> Reply {
    auto shown = reveal_desktop_config(in.app());
    if (!shown) return std::move(shown).take_error();
    return commands::reply_null();
  });
  // Connecting and disconnecting run as tasks because they can wait on a command-line tool up to
  // its time limit. The client is "desktop", "code" or "chatgpt"; other text is answered with an
  // error.
  table.add("connect_client", Runs::task, [answer](const Invocation& in) -> Reply {
    auto client = in.arg<std::string>("client");
    return answer(connect_client(in.app(), client));
  });
  table.add("disconnect_client", Runs::task, [answer](const Invocation& in) -> Reply {
    auto client = in.arg<std::string>("client");
    return answer(disconnect_client(in.app(), client));
  });
}

}  // namespace agent::connect
