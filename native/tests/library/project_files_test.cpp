// Project files by path, the file-manager opener and the ffmpeg version.
#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/project.hpp"
#include "fixture.hpp"
#include "support/process.hpp"

namespace {

using namespace library_test;
namespace pr = commands::project;
using support::json::Value;

Value doc(const std::string& text) { return support::json::parse(text)->value; }

// Makes a small shell program. spit has closed the file on return, which matters because Linux
// refuses to run a file that is still open for writing. The permissions replace the old mode with
// 0700, which makes it executable.
void script(const fs::path& path, const std::string& body) {
  spit(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

TEST(ProjectFiles, LoadAnswersObjectsOnly) {
  TempDir dir;
  // The blanks around the object are deliberate: white space is allowed there, other trailing text
  // is not.
  spit(dir / "ok.vcproj", R"( {"name":"x","sections":[]} )");
  auto v = pr::load_project(dir / "ok.vcproj");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, doc(R"({"name":"x","sections":[]})"));

  // The start of the message tells which step refused the file. Bytes that are not UTF-8 fail
  // while reading, empty or trailing text while parsing, and an array only at the check for an
  // object. 0xc3 opens a two-byte character that 0x28 can't complete.
  struct Case {
    const char* content;
    const char* error_start;
  } cases[] = {
      {"[1,2]", "Project file is not a JSON object"},
      {"", "Failed to parse project file: "},
      {"{\"a\":1} x", "Failed to parse project file: "},
      {"{\"a\":\"\xc3\x28\"}", "Failed to read project file: "},
  };
  for (const auto& c : cases) {
    spit(dir / "bad.vcproj", c.content);
    auto r = pr::load_project(dir / "bad.vcproj");
    ASSERT_FALSE(r) << c.content;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_EQ(read_file(dir / "bad.vcproj"), c.content);
  }
  auto r = pr::load_project(dir / "missing.vcproj");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to read project file: No such file or directory");
}

TEST(ProjectFiles, UnreadableFileAnswersTheReadError) {
  // Root could read a file of mode 0, so the load runs as another user and its message is returned
  // for the comparison outside.
  const std::string outcome = unprivileged([] {
    TempDir dir;
    spit(dir / "locked.vcproj", "{}");
    ::chmod((dir / "locked.vcproj").c_str(), 0);
    auto r = pr::load_project(dir / "locked.vcproj");
    return r ? std::string("read") : r.error();
  });
  EXPECT_EQ(outcome, "Failed to read project file: Permission denied");
}

TEST(ProjectFiles, SaveSortsKeysAndReplacesAtomically) {
  TempDir dir;
  const fs::path file = dir / "Export.vcproj";
  spit(file, "old content");
  ::chmod(file.c_str(), 0640);
  // The keys go in as settings, name, sections and come out in alphabetical order.
  ASSERT_TRUE(pr::save_project(file, doc(R"({"settings":{},"name":"N","sections":[1]})")));
  EXPECT_EQ(read_file(file),
            "{\n  \"name\": \"N\",\n  \"sections\": [\n    1\n  ],\n  \"settings\": {}\n}");
  // These bits are 0640, the mode of the replaced file. A new file moved into its place would
  // bring its own mode, so the old one has to be carried over.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // No temporary file is left beside it, and a user's own "Export.tmp" is safe.
  spit(dir / "Export.tmp", "the user's");
  ASSERT_TRUE(pr::save_project(file, doc("{}")));
  EXPECT_EQ(read_file(dir / "Export.tmp"), "the user's");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  // The two entries are Export.vcproj and the user's Export.tmp. A forgotten temporary file would
  // be a third.
  EXPECT_EQ(entries, 2u);

  // Written through a link, which stays a link.
  TempDir real;
  spit(real / "target.vcproj", "x");
  // Moving a new file onto the link's own path would replace the link, so the save has to work on
  // the link's target.
  fs::create_symlink(real / "target.vcproj", dir / "link.vcproj");
  ASSERT_TRUE(pr::save_project(dir / "link.vcproj", doc(R"({"a":1})")));
  EXPECT_TRUE(fs::is_symlink(dir / "link.vcproj"));
  EXPECT_EQ(read_file(real / "target.vcproj"), "{\n  \"a\": 1\n}");
}

TEST(ProjectFiles, SaveFailuresChangeNothing) {
  TempDir dir;
  // The value is checked before anything is opened, so no empty file is left behind.
  auto r = pr::save_project(dir / "x.vcproj", doc("[1]"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Project must be a JSON object");
  EXPECT_FALSE(fs::exists(dir / "x.vcproj"));
  r = pr::save_project(dir / "missing" / "x.vcproj", doc("{}"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write project file: No such file or directory");
  // A folder with content can't be replaced by a file, so the save fails at its last step, when
  // its temporary file already exists.
  fs::create_directories(dir / "folder.vcproj" / "inside");
  const auto before = snapshot(dir.path());
  r = pr::save_project(dir / "folder.vcproj", doc("{}"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to write project file: ")) << r.error();
  EXPECT_EQ(snapshot(dir.path()), before);  // the temporary file is cleaned up
}

TEST(ProjectFiles, FfmpegVersionWord) {
  TempDir dir;
  // The word ends at the first white space, be it a blank, a carriage return or a tab, and only
  // the first line counts: the 6.1 on a second line is not taken. "unknown" means that the program
  // ran but named no version. "not found" covers a failing exit code, a death by signal and a
  // program that can't be started.
  struct Case {
    const char* body;
    const char* answer;
  } cases[] = {
      {"printf 'ffmpeg version 6.1.2 Copyright (c) the developers\\nbuilt with gcc\\n'", "6.1.2"},
      {"printf 'ffmpeg version 6.1.2\\r\\nconfiguration: x\\n'", "6.1.2"},
      {"printf 'ffmpeg version n7.0-12-gabc\\tand more'", "n7.0-12-gabc"},
      {"printf 'ffmpeg version \\n6.1\\n'", "unknown"},
      {"printf 'ffmpeg version    \\n'", "unknown"},
      {"printf 'ffprobe version 6.1.2\\n'", "unknown"},
      {"printf ''", "unknown"},
      {"echo 'ffmpeg version 6.1.2' >&2; exit 1", "not found"},
      {"kill -9 $$", "not found"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const fs::path fake = dir / ("ffmpeg" + std::to_string(i++));
    script(fake, std::string(c.body) + "\n");
    EXPECT_EQ(pr::ffmpeg_version(fake), c.answer) << c.body;
  }
  EXPECT_EQ(pr::ffmpeg_version(dir / "no-such-program"), "not found");

  // The real program answers the word of its own first line.
  support::process::Command real;
  // This part needs an ffmpeg in PATH and fails without one.
  real.program = "ffmpeg";
  real.args = {"-version"};
  auto out = support::process::run(real);
  ASSERT_TRUE(out && out->status.success());
  const std::string word = pr::version_from_output(out->out);
  EXPECT_NE(word, "unknown");
  // The blank after the word makes sure that the whole word was taken and not just its beginning.
  EXPECT_TRUE(out->out.starts_with("ffmpeg version " + word + " "));
  EXPECT_EQ(pr::ffmpeg_version("ffmpeg"), word);
}

// Runs with a fake xdg-open first in PATH and no session bus, restoring both.
class OpenInFinder : public ::testing::Test {
 protected:
  // The old PATH stays behind the fake's folder because the script needs mv and SessionBus needs
  // dbus-daemon. The bus address names a socket that does not exist, so a connection attempt fails
  // instead of reaching the desktop of whoever runs the tests.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus) old_bus_ = bus;
    // The arguments are written one per line to a temporary name and then renamed, so opened()
    // never sees a half-written file. $0 is the script's own path, which puts the result beside it
    // as xdg-open.args.
    script(bin_ / "xdg-open",
           "printf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
    ::setenv("PATH", (bin_.path().string() + ":" + old_path_).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (bin_ / "no-bus").string()).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    // An address that was unset before is unset again, since an empty value would not be the same
    // state.
    if (old_bus_)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus_->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // What the fake opener was started with, once it has run.
  std::string opened() {
    const fs::path args = bin_ / "xdg-open.args";
    // The opener may still be running when open_in_finder returns, so its record is awaited for up
    // to ten seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(args) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string text = read_file(args);
    // Removed so that the next call waits for the next start. Call this once for each start of the
    // opener.
    fs::remove(args);
    return text;
  }
  TempDir bin_;
  std::string old_path_;
  std::optional<std::string> old_bus_;
};

TEST_F(OpenInFinder, FoldersOpenAndFilesFallBackToTheirFolder) {
  TempDir media;
  spit(media / "clip with space.mp4", "x");
  ASSERT_TRUE(pr::open_in_finder(media.path()));
  EXPECT_EQ(opened(), media.path().string() + "\n");
  ASSERT_TRUE(pr::open_in_finder(media / "clip with space.mp4"));
  EXPECT_EQ(opened(), media.path().string() + "\n");
  // A path with shell syntax reaches the opener as one plain argument.
  const fs::path odd = media / "$(touch pwned);x";
  fs::create_directories(odd);
  ASSERT_TRUE(pr::open_in_finder(odd));
  // The fake prints each argument on a line of its own, so a single line equal to the path proves
  // that it arrived unsplit and unexpanded.
  EXPECT_EQ(opened(), odd.string() + "\n");
  EXPECT_FALSE(fs::exists(media / "pwned"));
}

TEST_F(OpenInFinder, MissingOpenerIsAnError) {
  ::setenv("PATH", (bin_ / "empty").c_str(), 1);
  auto r = pr::open_in_finder(bin_.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to open Finder: No such file or directory");
}

// A session bus of the test's own (dbus-daemon), optionally with a stand-in
// file manager on it that records what it was asked to show.
class SessionBus {
 public:
  // Starts the daemon, then the serving thread, and returns once that thread has reported success
  // or failure. Callers have to ask ready() before they use the bus.
  SessionBus(const fs::path& dir, bool with_file_manager) : with_file_manager_(with_file_manager) {
    address_ = "unix:path=" + (dir / "bus").string();
    support::process::Command c;
    c.program = "dbus-daemon";
    // Without forking, the daemon stays the direct child that daemon_ holds.
    c.args = {"--session", "--nofork", "--nopidfile", "--address=" + address_};
    c.capture_stdout = c.capture_stderr = false;
    auto child = support::process::spawn(c);
    if (!child) throw std::runtime_error("dbus-daemon: " + child.error());
    daemon_.emplace(std::move(*child));
    // Started in the body, when all members are initialised: serve() uses the mutex and others
    // that are declared after thread_.
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return state_ != State::starting; });
  }
  // Stops the loop and joins the thread, so the connection is closed before the members, the
  // daemon among them, are destroyed. The lock must be released before the join because serve()
  // takes it once more on its way out.
  ~SessionBus() {
    {
      std::lock_guard lock(mutex_);
      if (loop_) g_main_loop_quit(loop_);
    }
    thread_.join();
  }
  bool ready() {
    std::lock_guard lock(mutex_);
    return state_ == State::ready;
  }
  const std::string& address() const { return address_; }
  // Returns a copy made under the lock, as the serving thread may add to the list at any time.
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  enum class State { starting, ready, failed };

  // Runs on the serving thread for calls to the registered object. The URIs are recorded before
  // the reply goes out, so a caller that has its answer can rely on finding them in shown().
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer self_ptr) {
    auto* self = static_cast<SessionBus*>(self_ptr);
    if (std::string_view(method) == "ShowItems") {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      // The iterator is newly allocated and has to be freed. The strings are borrowed from params,
      // so each is copied into the list.
      g_variant_get(params, "(as&s)", &uris, &startup);
      const gchar* uri = nullptr;
      std::lock_guard lock(self->mutex_);
      while (g_variant_iter_next(uris, "&s", &uri)) self->shown_.emplace_back(uri);
      g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve() {
    // A context of its own makes GLib deliver the calls on this thread. It has to be the thread's
    // default before the object is registered, because GDBus picks the context at that moment.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // The socket file appears when the daemon binds it, a moment before it
    // listens: connect until it answers.
    GDBusConnection* bus = nullptr;
    // 2000 attempts with 5 ms between them give the daemon about ten seconds.
    for (int attempt = 0; attempt < 2000 && !bus; ++attempt) {
      bus = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      if (!bus) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup_id' "
        "direction='in'/>"
        "</method></interface></node>",
        nullptr);
    bool ok = bus != nullptr;
    if (ok && with_file_manager_) {
      static const GDBusInterfaceVTable vtable = {&SessionBus::on_call, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so whoever finds the name on the
      // bus also finds the method.
      ok = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                             info->interfaces[0], &vtable, this, nullptr,
                                             nullptr) != 0;
      GVariant* owned =
          ok ? g_dbus_connection_call_sync(
                   bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                   nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr)
             : nullptr;
      ok = owned != nullptr;
      if (owned) g_variant_unref(owned);
    }
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    {
      // Loop and state are set under one lock, so the constructor wakes up to a loop that the
      // destructor can stop.
      std::lock_guard lock(mutex_);
      loop_ = loop;
      state_ = ok ? State::ready : State::failed;
    }
    ready_.notify_all();
    // Without a file manager the loop still runs, which keeps the connection open until the
    // destructor. After a failure it is skipped and the cleanup follows at once.
    if (ok) g_main_loop_run(loop);
    {
      // Cleared before the unref so that the destructor can't stop a loop that is already freed.
      std::lock_guard lock(mutex_);
      loop_ = nullptr;
    }
    g_main_loop_unref(loop);
    g_dbus_node_info_unref(info);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  bool with_file_manager_;
  std::string address_;
  std::optional<support::process::Child> daemon_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  // The state, the loop pointer and the recorded URIs are shared by both threads and are used
  // under mutex_.
  State state_ = State::starting;
  GMainLoop* loop_ = nullptr;
  std::vector<std::string> shown_;
};

TEST_F(OpenInFinder, FilesAreShownSelectedByTheFileManager) {
  TempDir media;
  // The blank and the # must be escaped in a URI, giving clip%20%231.mp4, so the expected text is
  // built by GLib and not by hand.
  const fs::path file = media / "clip #1.mp4";
  spit(file, "x");
  SessionBus bus(bin_.path(), true);
  ASSERT_TRUE(bus.ready());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  ASSERT_TRUE(pr::open_in_finder(file));
  GFile* gfile = g_file_new_for_path(file.c_str());
  char* uri = g_file_get_uri(gfile);
  // Read without waiting, which relies on open_in_finder returning only after the file manager has
  // answered.
  EXPECT_EQ(bus.shown(), std::vector<std::string>{uri});
  g_free(uri);
  g_object_unref(gfile);
  EXPECT_FALSE(fs::exists(bin_ / "xdg-open.args"));  // the opener was never started
  // A folder still goes to the default handler.
  ASSERT_TRUE(pr::open_in_finder(media.path()));
  EXPECT_EQ(opened(), media.path().string() + "\n");
  // Still one entry: opening the folder did not go through the file manager.
  EXPECT_EQ(bus.shown().size(), 1u);
}

TEST_F(OpenInFinder, ABusWithoutAFileManagerOpensTheFolder) {
  TempDir media;
  spit(media / "a.mp4", "x");
  // The bus answers but nobody owns the file manager's name, which must lead to the same fallback
  // as having no bus at all.
  SessionBus bus(bin_.path(), false);
  ASSERT_TRUE(bus.ready());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  ASSERT_TRUE(pr::open_in_finder(media / "a.mp4"));
  EXPECT_EQ(opened(), media.path().string() + "\n");
}

}  // namespace
