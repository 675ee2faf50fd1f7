// Registration in the assistant apps: Claude Desktop's settings file, the
// `claude` and `codex` tools (fake scripts, and the real tools from the
// front end's packages, offline), and the status the panel shows.
#include "agent/connect.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "commands/headless.hpp"
#include "commands/table.hpp"
#include "common/fixture.hpp"
#include "support/json.hpp"

namespace {

namespace fs = std::filesystem;
namespace connect = agent::connect;
using test_common::EnvGuard;
using test_common::read_file;
using test_common::TempDir;
using test_common::write_file;
using State = connect::DesktopState;

// This path is only written into settings and compared as text, so nothing has to exist there; an
// entry whose command differs from it, such as "/old/montavo", doesn't count as added.
constexpr std::string_view kCommand = "/opt/Montavo/montavo";
// The three messages are compared in full, so rewording one in the connect code means changing it
// here as well.
constexpr std::string_view kNotJson =
    "Claude Desktop's settings file isn't valid JSON, so Montavo left it alone.";
constexpr std::string_view kNotObject =
    "Claude Desktop's settings file isn't a JSON object, so Montavo left it alone.";
constexpr std::string_view kServersNotObject =
    "Claude Desktop's mcpServers isn't a JSON object, so Montavo left the file alone.";

// The mask drops the file type bits and keeps the permission bits with setuid, setgid and sticky.
// The check is an EXPECT because a fatal ASSERT can't be used in a function that returns a value;
// a failed stat then yields 0 from the zeroed struct.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The body must not bring its own interpreter line, as one is put in front of it. Missing parent
// folders are made too, and ToolsAreFoundInTheirOrder uses that to turn a tool's name into a
// folder.
void write_script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms(0755));
}

// A home folder of its own, with the XDG folders and CODEX_HOME inside it and a
// PATH that holds only the system's folders.
class Home : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so this has to stay ahead of home and
  // the guards, which build their paths from it.
  TempDir dir;
  fs::path home = dir / "home";
  EnvGuard home_env{"HOME", home.string()};
  EnvGuard config_env{"XDG_CONFIG_HOME", (dir / "home/.config").string()};
  EnvGuard data_env{"XDG_DATA_HOME", (dir / "home/.local/share").string()};
  // No value is given here, and SetUp unsets the variable, so a test starts with codex_home
  // falling back to ~/.codex unless it sets its own guard.
  EnvGuard codex_env{"CODEX_HOME"};
  fs::path settings = home / ".config/Claude/claude_desktop_config.json";
  fs::path backup = home / ".config/Claude/claude_desktop_config.backup.json";

  void SetUp() override {
    ::unsetenv("CODEX_HOME");
    // Just the bare home is made. The .config/Claude folder must stay absent, because its presence
    // alone moves the desktop state from missing to ready.
    fs::create_directories(home);
  }
  // This also creates the Claude folder, so a test that needs the app to look absent can't use it.
  void put_settings(std::string_view bytes) {
    fs::create_directories(settings.parent_path());
    write_file(settings, bytes);
  }
};

// ---------------------------------------------------------------- JSON files

TEST_F(Home, WrittenJsonIsSortedPrettyWithAFinalLineFeed) {
  // Keys are out of order on both levels and the containers are a mix of empty and filled: sorting
  // must reach the nested object, empty ones stay on one line as {} or [], and a filled array gets
  // one element per line.
  auto doc = support::json::parse(R"({"b":1,"a":{"d":[],"c":{},"e":[1,"x"]},"0":true})");
  ASSERT_TRUE(doc);
  // Neither deep nor deep/er exists yet, so write_json has to create the whole chain of folders.
  ASSERT_TRUE(connect::write_json(dir / "deep/er/out.json", doc->value));
  EXPECT_EQ(read_file(dir / "deep/er/out.json"),
            "{\n  \"0\": true,\n  \"a\": {\n    \"c\": {},\n    \"d\": [],\n    \"e\": [\n      1,\n"
            "      \"x\"\n    ]\n  },\n  \"b\": 1\n}\n");
  EXPECT_EQ(mode_of(dir / "deep/er/out.json"), 0600u) << "a new file can hold keys";
  // The bytes go to a neighbour with this suffix first; after a successful write it must be gone,
  // or it would litter the app's settings folder.
  EXPECT_FALSE(fs::exists(dir / "deep/er/out.json.montavo-tmp"));
}

// The four kinds keep different failures apart. An array is a plain value at this level, and the
// demand for an object comes later in connect_desktop. Bytes that aren't UTF-8 are unreadable
// rather than invalid, which leads to another message for the user.
TEST_F(Home, ReadJsonOutcomes) {
  using Kind = connect::JsonRead::Kind;
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    Kind kind;
  };
  const Case cases[] = {
      {"absent", std::nullopt, Kind::missing},
      {"blank", " \n\t ", Kind::value},
      {"array", "[1]", Kind::value},
      {"syntax", "{\"a\":", Kind::invalid},
      {"trailing", "{} {}", Kind::invalid},
      {"not utf-8", "{\"a\":\"\xff\"}", Kind::unreadable},
  };
  for (const auto& c : cases) {
    fs::path p = dir / c.name;
    if (c.bytes) write_file(p, *c.bytes);
    auto r = connect::read_json(p);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    // A blank file reads as an empty object, so connecting can add its entry to it as if it held
    // {}.
    if (std::string_view(c.name) == "blank") {
      EXPECT_EQ(r.value, support::json::Value::object());
    }
  }
  // A folder at the path exists but can't be read as a file, so it must not be taken for missing,
  // which would invite a write there.
  fs::create_directories(dir / "a folder");
  EXPECT_EQ(connect::read_json(dir / "a folder").kind, Kind::unreadable);
}

// ---------------------------------------------------------------- Claude Desktop

TEST_F(Home, DesktopStates) {
  struct Case {
    const char* name;
    std::optional<std::string> settings;  // none: no file
    bool folder;                          // the Claude folder exists
    // The form is "file=Name", or the file name alone for an entry without a Name line.
    std::optional<std::string> entry;     // a desktop entry file and its text
    State state;
  };
  const std::string added = R"({"mcpServers":{"montavo":{"command":"/opt/Montavo/montavo"}}})";
  // The name in a desktop entry must match as a whole, since "Claude" counts and "Claude Code"
  // doesn't. A montavo entry with another path or a command that isn't a string is ready, not
  // broken, because connecting can replace it; broken is for a file that doesn't parse or whose
  // top level isn't an object.
  const Case cases[] = {
      {"nothing at all", std::nullopt, false, std::nullopt, State::missing},
      {"only the folder", std::nullopt, true, std::nullopt, State::ready},
      {"installed app by id", std::nullopt, false, "claude-desktop.desktop", State::ready},
      {"installed app by name", std::nullopt, false, "x.desktop=Claude", State::ready},
      {"another app's entry", std::nullopt, false, "x.desktop=Claude Code", State::missing},
      {"blank file", "  \n", true, std::nullopt, State::ready},
      {"array", "[]", true, std::nullopt, State::broken},
      {"syntax error", "{\"mcpServers\":", true, std::nullopt, State::broken},
      {"registered", added, true, std::nullopt, State::added},
      {"another path", R"({"mcpServers":{"montavo":{"command":"/old/montavo"}}})", true,
       std::nullopt, State::ready},
      {"command not a string", R"({"mcpServers":{"montavo":{"command":7}}})", true,
       std::nullopt, State::ready},
      {"servers a string", R"({"mcpServers":"x"})", true, std::nullopt, State::ready},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder and its own XDG guards over those of the fixture, so a folder
    // or desktop entry left by one case can't make the next one ready.
    TempDir h;
    EnvGuard config("XDG_CONFIG_HOME", (h / ".config").string());
    EnvGuard data("XDG_DATA_HOME", (h / "share").string());
    fs::path file = h / ".config/Claude/claude_desktop_config.json";
    if (c.folder) fs::create_directories(file.parent_path());
    if (c.settings) write_file(file, *c.settings);
    if (c.entry) {
      fs::create_directories(h / "share/applications");
      std::string e = *c.entry;
      // For "x.desktop=Claude Code" the sign is at index 9, giving the file x.desktop and the line
      // Name=Claude Code. Without a sign, eq is npos, substr takes the whole text and no Name line
      // is added.
      auto eq = e.find('=');
      std::string name = e.substr(0, eq);
      std::string text = "[Desktop Entry]\nType=Application\n";
      if (eq != std::string::npos) text += "Name=" + e.substr(eq + 1) + "\n";
      write_file(h / "share/applications" / name, text);
    }
    // Exactly one candidate is expected and it follows XDG_CONFIG_HOME; the state check below
    // relies on this being the file the case has just written.
    ASSERT_EQ(connect::desktop_config_paths(h.path()), std::vector<fs::path>{file});
    EXPECT_EQ(connect::desktop_state(h.path(), file, kCommand), c.state) << c.name;
  }
}

TEST_F(Home, ConnectDesktop) {
  // The indentation is that of an entry two levels deep, and args comes before command because the
  // writer sorts keys. The old montavo entry's env isn't here: connecting replaces the entry whole
  // instead of merging into it.
  const std::string entry =
      "\"montavo\": {\n      \"args\": [\n        \"--mcp-stdio\"\n      ],\n      \"command\": "
      "\"/opt/Montavo/montavo\"\n    }";
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file (and no folder)
    std::string error;                  // empty: success
    std::optional<std::string> after;   // none: the bytes of `before`
    bool backup;
  };
  // A backup is expected where a file was there and its top level was an object or blank. That
  // includes the mcpServers string, where connecting fails after the backup has been made, while
  // the array and the syntax error stop before it.
  const Case cases[] = {
      {"no file, no folder", std::nullopt, "",
       "{\n  \"mcpServers\": {\n    " + entry + "\n  }\n}\n", false},
      {"blank file", " \n", "", "{\n  \"mcpServers\": {\n    " + entry + "\n  }\n}\n", true},
      {"others kept, order and entry rewritten",
       R"({"z":1,"mcpServers":{"other":{"command":"x","env":{"K":"v"}},"montavo":{"command":"/old","env":{"A":"b"}}},"a":[]})",
       "",
       "{\n  \"a\": [],\n  \"mcpServers\": {\n    " + entry +
           ",\n    \"other\": {\n      \"command\": \"x\",\n      \"env\": {\n        \"K\": "
           "\"v\"\n      }\n    }\n  },\n  \"z\": 1\n}\n",
       true},
      {"array", "[1,2]", std::string(kNotObject), std::nullopt, false},
      {"syntax error", "{\"a\":", std::string(kNotJson), std::nullopt, false},
      {"servers a string", R"({"mcpServers":"x"})", std::string(kServersNotObject), std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    // Without this, a backup left by an earlier case would satisfy or spoil the backup check of a
    // later one.
    fs::remove_all(home / ".config");
    if (c.before) put_settings(*c.before);
    auto r = connect::connect_desktop(settings, kCommand);
    if (c.error.empty()) {
      // The streamed part is evaluated only when the check fails, so error() isn't called on a
      // successful result.
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
    // A case without a file before must give an expected text, as there would be no bytes to fall
    // back on; the one such case does.
    EXPECT_EQ(read_file(settings), c.after ? *c.after : *c.before) << c.name;
    EXPECT_EQ(fs::exists(backup), c.backup) << c.name;
    if (c.backup) {
      EXPECT_EQ(read_file(backup), *c.before) << c.name;
    }
    EXPECT_FALSE(fs::exists(settings.string() + ".montavo-tmp")) << c.name;
    // The writer and the reader have to agree: what connecting wrote must read back as added for
    // the same command.
    if (r) {
      EXPECT_EQ(connect::desktop_state(home, settings, kCommand), State::added) << c.name;
    }
  }
}

TEST_F(Home, DisconnectDesktop) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string error;
    std::optional<std::string> after;  // none: bytes unchanged
  };
  // When there is nothing to remove, the bytes stay exactly as they were, odd spacing included, so
  // the file isn't reformatted for nothing. Removing the last server leaves an empty mcpServers
  // object in place. A string there is a success, unlike in connecting, since it can't hold an
  // entry.
  const Case cases[] = {
      {"no file", std::nullopt, "", std::nullopt},
      {"no entry", R"({ "mcpServers" : { "other": {} } })", "", std::nullopt},
      {"servers a string", R"({"mcpServers":"x"})", "", std::nullopt},
      {"last server", R"({"mcpServers":{"montavo":{"command":"/x"}},"k":1})", "",
       "{\n  \"k\": 1,\n  \"mcpServers\": {}\n}\n"},
      {"array", "[]", std::string(kNotObject), std::nullopt},
      {"syntax error", "{", std::string(kNotJson), std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(home / ".config");
    if (c.before) put_settings(*c.before);
    auto r = connect::disconnect_desktop(settings);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
    if (c.before) {
      EXPECT_EQ(read_file(settings), c.after ? *c.after : *c.before) << c.name;
    } else {
      // Disconnecting must not create a settings file that wasn't there.
      EXPECT_FALSE(fs::exists(settings)) << c.name;
    }
    EXPECT_FALSE(fs::exists(settings.string() + ".montavo-tmp")) << c.name;
    // Disconnecting makes no backup, even in the case where it rewrites the file.
    EXPECT_FALSE(fs::exists(backup)) << c.name;
  }
}

TEST_F(Home, RewritesKeepTheFilesModeAndTheBackupGetsItToo) {
  put_settings(R"({"mcpServers":{"other":{"env":{"API_KEY":"secret"}}}})");
  // This differs from the 0600 a new file gets, so the check fails if the rewrite creates the file
  // with its default mode.
  fs::permissions(settings, fs::perms(0640));
  ASSERT_TRUE(connect::connect_desktop(settings, kCommand));
  EXPECT_EQ(mode_of(settings), 0640u);
  EXPECT_EQ(mode_of(backup), 0640u);
  // The mode changes between the two calls to show that the rewrite takes it from the file as it
  // is now.
  fs::permissions(settings, fs::perms(0600));
  ASSERT_TRUE(connect::disconnect_desktop(settings));
  EXPECT_EQ(mode_of(settings), 0600u);
}

// Both files are replaced whole (a kill mid-write leaves the old file or the
// new one, never a cut one), and a settings file kept as a link stays a link.
TEST_F(Home, BackupIsReplacedWholeAndALinkedSettingsFileStaysALink) {
  // The real file lives in another folder than the link, so a rename over the link's own path
  // would replace the link and leave this file stale.
  const fs::path kept = dir / "dotfiles/claude.json";
  fs::create_directories(kept.parent_path());
  const std::string before = R"({"mcpServers":{"other":{"command":"x"}}})";
  write_file(kept, before);
  fs::create_directories(settings.parent_path());
  fs::create_symlink(kept, settings);
  write_file(backup, "the previous backup");
  // A second name for the old backup: a rewrite in place would change it too.
  fs::create_hard_link(backup, dir / "old-backup");

  ASSERT_TRUE(connect::connect_desktop(settings, kCommand));
  EXPECT_EQ(read_file(backup), before);
  EXPECT_EQ(read_file(dir / "old-backup"), "the previous backup");
  // symlink_status looks at the link itself; plain status would follow it and report a regular
  // file.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(settings)));
  EXPECT_NE(read_file(kept).find("\"montavo\""), std::string::npos);
  // Both folders are searched because the temporary file could be made beside the link or beside
  // its target.
  for (const auto& folder : {settings.parent_path(), kept.parent_path()})
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_FALSE(e.path().string().ends_with(".montavo-tmp")) << e.path();

  ASSERT_TRUE(connect::disconnect_desktop(settings));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(settings)));
  EXPECT_EQ(read_file(kept).find("\"montavo\""), std::string::npos);
}

TEST_F(Home, AFileThatCannotBeReadIsLeftAlone) {
  // The byte c3 opens a two-byte UTF-8 sequence, but 28 can't continue one. The JSON around it is
  // well formed, so the encoding alone is what stops the read.
  const std::string bytes = "{\"mcpServers\":{\"x\":\"\xc3\x28\"}}";
  put_settings(bytes);
  // The first round connects and the second disconnects; both must give the same message and leave
  // neither a change nor a backup.
  for (int disconnect = 0; disconnect < 2; ++disconnect) {
    auto r = disconnect ? connect::disconnect_desktop(settings)
                        : connect::connect_desktop(settings, kCommand);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Claude Desktop's settings file can't be read, so Montavo left it alone.");
    EXPECT_EQ(read_file(settings), bytes);
    EXPECT_FALSE(fs::exists(backup));
  }
}

TEST_F(Home, AFailedWriteNamesTheTemporaryFileAndKeepsTheSettings) {
  put_settings("{}");
  // A folder in the way makes the open fail even for root, which removing write permission would
  // not.
  fs::create_directories(settings.string() + ".montavo-tmp");  // cannot be opened for writing
  auto r = connect::connect_desktop(settings, kCommand);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't write " + settings.string() + ".montavo-tmp: Is a directory");
  EXPECT_EQ(read_file(settings), "{}");
}

// ---------------------------------------------------------------- finding the tools

TEST_F(Home, ToolsAreFoundInTheirOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // relative to the temp folder
    bool codex;
    std::string found;  // relative; empty: none
  };
  // In "PATH in order" the files are listed in the opposite order, so creation order can't produce
  // the right answer. Folders are tried one after another, and within a folder the plain name wins
  // over .cmd. The path1/codex/x case makes codex a folder, which must not be taken for a tool.
  const Case cases[] = {
      {"home's own folder before PATH", {"home/.local/bin/claude", "path1/claude"}, false,
       "home/.local/bin/claude"},
      {"PATH in order", {"path2/claude", "path1/claude"}, false, "path1/claude"},
      {"only a .cmd", {"path2/claude.cmd"}, false, "path2/claude.cmd"},
      {"plain name before .cmd in a folder", {"path1/claude.cmd", "path1/claude"}, false,
       "path1/claude"},
      {"claude's own folder", {"home/.claude/local/claude", "home/.bun/bin/claude"}, false,
       "home/.claude/local/claude"},
      {"codex in cargo's folder", {"home/.cargo/bin/codex", "path1/codex"}, true,
       "home/.cargo/bin/codex"},
      {"a folder is no tool", {"path1/codex/x"}, true, ""},
      {"none", {}, true, ""},
  };
  for (const auto& c : cases) {
    TempDir t;
    for (const auto& f : c.files) write_script(t / f, "exit 0\n");
    // The search path is handed over as an argument, so the PATH of the test process has no part
    // in these lookups.
    std::string path = (t / "path1").string() + ":" + (t / "path2").string();
    auto found = c.codex ? connect::find_codex(t / "home", path)
                         : connect::find_claude(t / "home", path);
    if (c.found.empty()) {
      EXPECT_FALSE(found) << c.name << ": " << found.value_or("");
    } else {
      EXPECT_EQ(found.value_or(""), t / c.found) << c.name;
    }
  }
  // An absent PATH is allowed and leaves the fixed folders, which are empty in this home.
  EXPECT_FALSE(connect::find_claude(home, std::nullopt));
}

TEST_F(Home, CodexHomeAndItsEntry) {
  EXPECT_EQ(connect::codex_home(home), home / ".codex");
  {
    // An empty variable counts as unset; otherwise the config would be looked up relative to the
    // working folder.
    EnvGuard empty("CODEX_HOME", "");
    EXPECT_EQ(connect::codex_home(home), home / ".codex");
  }
  EnvGuard set("CODEX_HOME", (dir / "cx").string());
  EXPECT_EQ(connect::codex_home(home), dir / "cx");

  struct Case {
    const char* toml;
    // There are three outcomes: the command's text, "" for an entry that has no usable command,
    // and none for no entry. A file that doesn't parse gives none as well. The empty string
    // matters because such an entry still has to be removable.
    std::optional<std::string> entry;
  };
  const Case cases[] = {
      {"[mcp_servers.montavo]\ncommand = \"/a b/montavo\"\nargs = [\"--mcp-stdio\"]\n",
       "/a b/montavo"},
      {"mcp_servers.montavo.command = \"/dotted\"\n", "/dotted"},
      {"[mcp_servers.montavo]\nargs = []\n", ""},
      {"[mcp_servers]\nmontavo = 3\n", ""},
      {"[mcp_servers.other]\ncommand = \"x\"\n", std::nullopt},
      {"[mcp_servers\n", std::nullopt},
  };
  // The folder is there without a config.toml, so the next check covers a missing file and not a
  // missing folder.
  fs::create_directories(dir / "cx");
  EXPECT_EQ(connect::codex_entry(dir / "cx"), std::nullopt) << "no file";
  for (const auto& c : cases) {
    write_file(dir / "cx/config.toml", c.toml);
    EXPECT_EQ(connect::codex_entry(dir / "cx"), c.entry) << c.toml;
  }
}

// ---------------------------------------------------------------- running the tools

TEST_F(Home, RunCliOutcomes) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::string text;  // the output, or the error ("{}" stands for the tool's path)
  };
  // In the joined case stdout ends in "two" without a line feed and stderr adds "three", so the
  // last line reads "twothree". Output of blank lines alone falls back to "failed", as does a
  // signal. The read case shows that a tool asking a question gets end of input instead of
  // waiting. printf repeats its format for each argument, so the brackets show that "a b" arrives
  // as one.
  const Case cases[] = {
      {"success joins stdout and stderr", "printf 'out'; printf 'err' >&2; exit 0\n", true,
       "outerr"},
      {"failure after blank lines", "printf '\\n  \\n' ; exit 1\n", false, "{} failed"},
      {"killed by a signal", "kill -9 $$\n", false, "{} failed"},
      {"last line of the joined output", "printf 'one\\ntwo'; printf 'three\\n' >&2; exit 2\n",
       false, "twothree"},
      {"input is at its end", "if read x; then echo got; else echo eof; fi\n", true, "eof\n"},
      {"arguments one by one", "printf '[%s]' \"$@\"\n", true, "[a b][--][c]"},
  };
  for (const auto& c : cases) {
    fs::path tool = dir / "bin/tool";
    write_script(tool, c.body);
    // The std::string makes this a comparison of text; two char pointers would be compared by
    // address.
    auto r = c.name == std::string("arguments one by one")
                 ? connect::run_cli(tool, {"a b", "--", "c"})
                 : connect::run_cli(tool, {});
    std::string want = c.text;
    if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, tool.string());
    // This must be fatal, because the next line picks the output or the error by the result and
    // would compare the wrong one.
    ASSERT_EQ(r.ok(), c.ok) << c.name;
    EXPECT_EQ(r ? *r : r.error(), want) << c.name;
  }
  // A tool that can't be started reports the system's reason, unlike one that ran and failed.
  auto missing = connect::run_cli(dir / "nowhere/claude", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Couldn't run " + (dir / "nowhere/claude").string() + ": No such file or directory");
}

TEST_F(Home, TheToolsOwnFolderComesFirstInItsPath) {
  fs::path tool = dir / "bin/tool";
  write_script(tool, "printf '%s' \"$PATH\"\n");
  EnvGuard path("PATH", "/usr/bin:/bin:/own/one");
  auto r = connect::run_cli(tool, {});
  ASSERT_TRUE(r) << r.error();
  // The order is the tool's folder, four fixed folders, then the inherited PATH as it stands.
  // Duplicates aren't dropped, so /usr/bin and /bin appear twice.
  EXPECT_EQ(*r, (dir / "bin").string() +
                    ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/bin:/bin:/own/one");
  // A script finds an interpreter installed next to it.
  write_script(dir / "bin/helper", "echo helped\n");
  write_script(tool, "helper\n");
  EXPECT_EQ(connect::run_cli(tool, {}).value(), "helped\n");
}

TEST_F(Home, AHangingToolIsStoppedWithWhatItStarted) {
  fs::path tool = dir / "bin/tool";
  fs::path pid_file = dir / "helper.pid";
  // The script writes the helper's process id under another name and then moves it, so the file is
  // either absent or complete when the tool is killed. The final wait keeps the script alive,
  // which leaves the timeout as the only thing that ends it.
  write_script(tool, "sleep 60 &\necho $! > '" + pid_file.string() + ".tmp' && mv '" +
                         pid_file.string() + ".tmp' '" + pid_file.string() + "'\nwait\n");
  auto started = std::chrono::steady_clock::now();
  auto r = connect::run_cli(tool, {}, std::chrono::milliseconds(700));
  // The bound lies far below the helper's 60 seconds, so it fails if run_cli waits for the helper,
  // which still holds the output open.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_FALSE(r);
  // The 700 ms limit is shown as 1 s: the message uses whole seconds and must not cut this down to
  // 0.
  EXPECT_EQ(r.error(), tool.string() + " didn't finish within 1 s, so Montavo stopped it.");
  const std::string pid_text = read_file(pid_file);
  ASSERT_FALSE(pid_text.empty()) << "the tool was stopped before it had started its helper";
  pid_t helper = std::stoi(pid_text);
  // The helper was killed with the group; give the kernel a moment to reap it.
  bool gone = false;
  // At most 100 rounds of 20 ms, about two seconds, and it ends as soon as the process is gone.
  for (int i = 0; i < 100 && !gone; ++i) {
    // Signal 0 sends nothing and just asks whether the process exists. A killed process that
    // nobody has reaped still answers, so state Z in its stat file counts as gone too; the state
    // follows the name's closing bracket.
    gone = ::kill(helper, 0) != 0 ||
           read_file("/proc/" + std::to_string(helper) + "/stat").find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the tool's own child outlived it";
}

// A fake `claude`: writes and removes the entry in ~/.claude.json the way the
// real tool does, ending with FAKE_STATUS (0 when unset); FAKE_NOOP=1 makes it
// change nothing.
void fake_claude(const fs::path& path) {
  // For "mcp add --scope user montavo -- COMMAND --mcp-stdio", $2 is add and $7 is the command.
  // The call is logged even when FAKE_NOOP is set, and the exit status is independent of what was
  // written, so a test can make the two disagree.
  write_script(path, R"(
file="$HOME/.claude.json"
if [ "$FAKE_NOOP" != 1 ]; then
  case "$2" in
    add) printf '{"mcpServers":{"montavo":{"command":"%s","args":["--mcp-stdio"]}}}' "$7" > "$file" ;;
    remove) printf '{"mcpServers":{}}' > "$file" ;;
  esac
fi
echo "$*" >> "$HOME/calls.log"
exit ${FAKE_STATUS:-0}
)");
}

// The settings read back after the run decide the outcome, not the tool's exit status: a failing
// add that left the entry is a success, and a clean exit that changed nothing is an error.
TEST_F(Home, RegistrationJobsConvergeOnWhatTheSettingsSay) {
  fs::path tool = dir / "bin/claude";
  fake_claude(tool);
  const std::string cmd(kCommand);
  struct Case {
    const char* name;
    std::string status, noop;
    bool connect;
    std::string error;
    std::string calls;
  };
  // Connecting runs remove before add, so an old entry with another command can't stand in the
  // way. Cases with an empty calls text don't check the log.
  const Case cases[] = {
      {"connect", "0", "0", true, "",
       "mcp remove --scope user montavo\nmcp add --scope user montavo -- /opt/Montavo/montavo "
       "--mcp-stdio\n"},
      {"add fails but the entry is there", "1", "0", true, "", ""},
      {"add succeeds but nothing is there", "0", "1", true,
       "The command ran, but Montavo isn't in the app's settings.", ""},
      {"disconnect that does nothing", "0", "1", false,
       "The command ran, but Montavo is still in the app's settings.", ""},
      {"disconnect", "0", "0", false, "", "mcp remove --scope user montavo\n"},
  };
  for (const auto& c : cases) {
    EnvGuard status("FAKE_STATUS", c.status), noop("FAKE_NOOP", c.noop);
    fs::remove(home / "calls.log");
    // Each case starts from the opposite of what it asks for; if the wanted state were already
    // there, the tool wouldn't be run.
    if (c.connect)
      fs::remove(home / ".claude.json");
    else
      write_file(home / ".claude.json", R"({"mcpServers":{"montavo":{"command":"/x"}}})");
    auto r = c.connect ? connect::code_connect(home, cmd, tool)
                       : connect::code_disconnect(home, tool);
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.name;
    if (!c.calls.empty()) {
      EXPECT_EQ(read_file(home / "calls.log"), c.calls) << c.name;
    }
  }
  // Already in the wanted state: the tool does not run at all.
  fs::remove(home / "calls.log");
  write_file(home / ".claude.json", R"({"mcpServers":{"montavo":{"command":"/opt/Montavo/montavo"}}})");
  EXPECT_TRUE(connect::code_connect(home, cmd, tool));
  EXPECT_FALSE(fs::exists(home / "calls.log"));
  // An entry without a command reads as "": connect still runs.
  write_file(home / ".claude.json", R"({"mcpServers":{"montavo":{}}})");
  // This is an empty text and not none: there is an entry, but its command can't equal the wanted
  // one.
  EXPECT_EQ(connect::code_entry(home), "");
  EXPECT_TRUE(connect::code_connect(home, cmd, tool));
  EXPECT_TRUE(fs::exists(home / "calls.log"));
}

// ---------------------------------------------------------------- status and commands

class Clients : public Home {
 protected:
  // The app's own data, where agent.json lives, is kept apart from the home that holds the
  // assistants' settings. It must be declared before app, which takes its path.
  TempDir data;
  commands::HeadlessApp app{{.data_dir = data.path(), .resource_dir = data.path()}};
  // The status compares registrations with this text, so tests that expect connected or added have
  // to register this one and not kCommand.
  std::string command = connect::stdio_exe();
  // A claude or codex elsewhere on the PATH of the machine would otherwise be found and change the
  // expected states.
  EnvGuard path_env{"PATH", "/usr/bin:/bin"};

  // The EXPECT records a failure and the empty record lets the caller carry on, since a function
  // that returns a value can't use ASSERT.
  connect::Clients status() {
    auto r = connect::agent_clients(app);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : connect::Clients{};
  }
  // The argument is the text of a JSON array and goes in unquoted. The whole file is replaced, so
  // names from an earlier call are gone.
  void seen(const std::string& names_json) {
    write_file(data / "agent.json", R"({"enabled":false,"allowed_folders":[],"seen_clients":)" +
                                        names_json + "}");
  }
};

TEST_F(Clients, StatusTable) {
  ASSERT_FALSE(command.empty());
  // The quotes belong to the command line shown for pasting into a shell, where a path with a
  // space must stay one word; the registered command has none.
  const std::string quoted = "\"" + command + "\" --mcp-stdio";
  auto s = status();
  EXPECT_EQ(s.desktop, State::missing);
  EXPECT_EQ(s.desktop_config, settings.string());
  EXPECT_EQ(s.code, connect::CodeState::missing);
  EXPECT_EQ(s.code_cli, std::nullopt);
  EXPECT_EQ(s.code_command, "claude mcp add --scope user montavo -- " + quoted);
  EXPECT_EQ(s.chatgpt, connect::GptState::missing);
  EXPECT_EQ(s.chatgpt_command, "codex mcp add montavo -- " + quoted);
  EXPECT_FALSE(s.desktop_seen || s.chatgpt_seen);

  // Registered with the current path but no tool: still connected / added.
  write_file(home / ".claude.json",
             R"({"mcpServers":{"montavo":{"command":)" + support::json::Value(command).dump() + "}}}");
  fs::create_directories(home / ".codex");
  // The JSON form of the path serves as a TOML string here, since both use double quotes and
  // escape backslashes and quotes alike.
  write_file(home / ".codex/config.toml",
             "[mcp_servers.montavo]\ncommand = " + support::json::Value(command).dump() + "\n");
  s = status();
  EXPECT_EQ(s.code, connect::CodeState::connected);
  EXPECT_EQ(s.code_cli, std::nullopt);
  EXPECT_EQ(s.chatgpt, connect::GptState::added);

  // Tools found, nothing registered: ready, and codex alone until the app is there.
  fs::remove(home / ".claude.json");
  fs::remove(home / ".codex/config.toml");
  write_script(home / ".local/bin/claude", "exit 0\n");
  write_script(home / ".local/bin/codex", "exit 0\n");
  s = status();
  EXPECT_EQ(s.code, connect::CodeState::ready);
  EXPECT_EQ(s.code_cli, (home / ".local/bin/claude").string());
  // The codex tool alone gives codex_only; the ChatGPT desktop entry written below is what lifts
  // it to ready.
  EXPECT_EQ(s.chatgpt, connect::GptState::codex_only);
  EXPECT_EQ(s.chatgpt_cli, (home / ".local/bin/codex").string());
  fs::create_directories(home / ".local/share/applications");
  write_file(home / ".local/share/applications/chatgpt.desktop", "[Desktop Entry]\nName=ChatGPT\n");
  EXPECT_EQ(status().chatgpt, connect::GptState::ready);

  // It is the local-agent-mode name that marks the desktop app as seen. The second list keeps
  // "claude" and drops that name, and desktop_seen turns false.
  seen(R"(["claude","local-agent-mode-7"])");
  s = status();
  EXPECT_TRUE(s.desktop_seen);
  EXPECT_FALSE(s.chatgpt_seen);
  seen(R"(["claude","codex-mcp-client"])");
  s = status();
  EXPECT_FALSE(s.desktop_seen);
  EXPECT_TRUE(s.chatgpt_seen);

  // The record's JSON form, keys in the panel's order.
  auto json = support::json::write(s);
  // Finding the text at position 0 pins the first two keys, and the next check pins code_command
  // right after code_cli.
  EXPECT_EQ(json.find("{\"desktop\":\"missing\",\"desktop_config\":"), 0u) << json;
  EXPECT_NE(json.find("\"code_cli\":\"" + (home / ".local/bin/claude").string() +
                      "\",\"code_command\":"),
            std::string::npos);
}

TEST_F(Clients, CommandsChangeTheAppsAndAnswerTheNewStatus) {
  const auto& table = commands::table();
  // The arguments must be valid JSON, because the parse result is used without a check.
  auto call = [&](std::string_view name, std::string args) {
    auto doc = support::json::parse(args);
    return commands::call(table, app, name, std::move(*doc));
  };
  // Client names are matched with their case, so "Desktop" isn't "desktop".
  auto unknown = call("connect_client", R"({"client":"Desktop"})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown app: Desktop");
  auto no_tool = call("connect_client", R"({"client":"code"})");
  ASSERT_FALSE(no_tool);
  EXPECT_EQ(no_tool.error(), "The claude command isn't on this computer.");
  EXPECT_EQ(call("disconnect_client", R"({"client":"code"})").ok(), true)
      << "nothing registered: no tool needed";

  // Claude Desktop: connecting forgets the app's seen names.
  seen(R"(["claude-ai","codex-mcp-client"])");
  auto r = call("connect_client", R"({"client":"desktop"})");
  ASSERT_TRUE(r) << r.error();
  // The answer is the new status as JSON text, so a caller needn't ask for it again.
  EXPECT_NE(r->find("\"desktop\":\"added\""), std::string::npos) << *r;
  EXPECT_NE(r->find("\"desktop_seen\":false"), std::string::npos) << *r;
  EXPECT_NE(r->find("\"chatgpt_seen\":true"), std::string::npos) << *r;

  // ChatGPT through Codex, with no registration: only the seen name goes.
  r = call("disconnect_client", R"({"client":"chatgpt"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(r->find("\"chatgpt_seen\":false"), std::string::npos) << *r;

  // Claude Code through a fake tool on PATH.
  fake_claude(dir / "tools/claude");
  // The guard comes this late on purpose, as the checks above need a PATH without a claude tool.
  EnvGuard with_tool("PATH", (dir / "tools").string() + ":/usr/bin:/bin");
  r = call("connect_client", R"({"client":"code"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(r->find("\"code\":\"connected\""), std::string::npos) << *r;
  r = call("disconnect_client", R"({"client":"code"})");
  ASSERT_TRUE(r) << r.error();
  // The state is ready and not missing because the tool is still on PATH after the entry has gone.
  EXPECT_NE(r->find("\"code\":\"ready\""), std::string::npos) << *r;
}

// The real tools from the front end's packages, run offline in this home.
TEST_F(Clients, RealToolsRegisterAndRemoveTheBridge) {
  const fs::path bin = fs::path(MONTAVO_SOURCE_DIR) / "frontend/node_modules/.bin";
  // Both tools are needed, as the checks below look at the two registrations together; a checkout
  // without the packages skips the test instead of failing.
  if (!fs::exists(bin / "claude") || !fs::exists(bin / "codex"))
    GTEST_SKIP() << "the assistant tools are not installed";
  // A folder other than the default ~/.codex shows that the real tool and codex_entry follow the
  // same variable.
  EnvGuard codex_home("CODEX_HOME", (home / "codex").string());
  fs::create_directories(home / "codex");
  // codex.js needs node beside the system folders.
  EnvGuard with_tools("PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin");
  const auto& table = commands::table();
  for (const char* client : {"code", "chatgpt"}) {
    auto doc = support::json::parse(std::string(R"({"client":")") + client + "\"}");
    auto r = commands::call(table, app, "connect_client", std::move(*doc));
    ASSERT_TRUE(r) << client << ": " << r.error();
  }
  // The status is read after both apps are connected, so it also shows that the second
  // registration didn't undo the first.
  auto s = status();
  EXPECT_EQ(s.code, connect::CodeState::connected);
  EXPECT_EQ(s.chatgpt, connect::GptState::added);
  EXPECT_EQ(connect::code_entry(home), command);
  EXPECT_EQ(connect::codex_entry(home / "codex"), command);
  for (const char* client : {"code", "chatgpt"}) {
    auto doc = support::json::parse(std::string(R"({"client":")") + client + "\"}");
    auto r = commands::call(table, app, "disconnect_client", std::move(*doc));
    ASSERT_TRUE(r) << client << ": " << r.error();
  }
  // None, and not "", is required: the tool has to remove the whole entry and not just its
  // command.
  EXPECT_EQ(connect::code_entry(home), std::nullopt);
  EXPECT_EQ(connect::codex_entry(home / "codex"), std::nullopt);
}

}  // namespace
