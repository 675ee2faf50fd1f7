#pragma once
// The desktop application layer: one GTK window ("main") holding a WebKit view
// that shows the embedded editor, and the bridge between page and native code.
//
//   desktop::App::Builder(config)
//       .plugin(desktop::plugins::dialog())    // page-side facilities, see plugins.hpp
//       .manage(std::make_shared<state::AppState>(...))   // or later, from setup
//       .invoke_handler(fn)       // the program's named commands
//       .setup(fn)                // once, main thread, after window "main" exists
//       .on_menu(fn).on_window_event(fn).on_exit_requested(fn).on_exit(fn)
//       .run();                   // returns the exit status (or execs on restart)
//
// Threads: everything here runs on the main (GTK) thread unless marked "any
// thread". Calls from the page that arrive before setup returns wait for it.
//
// Exits: request_exit() (also Quit, the last window closing, SIGTERM, SIGINT,
// SIGHUP) asks the exit-request handlers, which may prevent it; exit(code)
// cannot be prevented. Then the on_exit hooks run and run() returns the code.
// restart() is exit(0) followed by an exec of the installed executable with
// the same arguments.
//
// Page protocol: the view injects a bridge script at document start (top frame
// only) that posts one JSON text {"cmd", "args"} per call to the script message
// handler "montavo" and gets exactly one reply, the JSON text {"ok": true,
// "value": <result>} or {"ok": false, "error": "<text>"}. Plug-in commands are
// named "<plugin>:<operation>" ("dialog:open"); every other name goes to the
// invoke handler, and a name it does not know is answered "Command {} not found".
// Events reach the page as a call of its dispatch function with the event name
// and the payload's JSON text as arguments; no script text is built from data.
// The function answers whether a listener heard the event, and the page tells
// the native side with "app:listening" {event} when an event gets its first
// listener: deliver() waits for that, emit() does not.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/table.hpp"
#include "desktop/menu.hpp"
#include "desktop/scope.hpp"
#include "support/json.hpp"
#include "support/managed_state.hpp"
#include "support/result.hpp"

namespace desktop {

inline constexpr std::string_view scheme = "montavo";
inline constexpr std::string_view app_origin = "montavo://localhost";

struct WindowConfig {
  std::string label = "main";
  std::string title = "Montavo";
  int width = 1200, height = 800;         // initial inner size
  int min_width = 900, min_height = 600;  // no maximum
  std::filesystem::path icon;             // PNG; none when empty or missing
  bool visible = true;                    // false: never shown (headless mode)
};

struct Config {
  std::string product_name = "Montavo";
  std::string version =
      MONTAVO_VERSION;  // semantic version: answered to the page, compared by the updater
  std::string identifier = "com.quillwerk.montavo";
  WindowConfig window;
  // Local-file URL scope: glob patterns; "$HOME", "$DESKTOP", "$DOCUMENT",
  // "$DOWNLOAD", "$VIDEO" and "$TEMP" are replaced at start.
  std::vector<std::string> asset_scope = {"/**"};
  // Scope of the file-system plug-in.
  std::vector<std::string> fs_scope = {"$HOME/**",     "$DESKTOP/**", "$DOCUMENT/**",
                                       "$DOWNLOAD/**", "$VIDEO/**",   "/tmp/**"};
  std::filesystem::path
      app_data_dir;  // empty: support::paths; website data lives in its "webview" folder
  std::filesystem::path resource_dir;  // empty: support::paths
  std::string dev_url;                 // development builds: load the page from here instead
  // Controllable by WebKitWebDriver. Test builds only, where "--automation"
  // among the process arguments turns it on as well; release builds never.
  bool automation = false;
};

// Reply of a command: JSON text of the result, or the error text.
using Reply = commands::Reply;
// Callable once, from any thread; the reply reaches the page from the main thread.
using Responder = std::function<void(Reply)>;

class App;

struct PluginCommand {
  std::string operation;  // "open" of "dialog:open"
  using Run = std::function<void(App&, const support::json::Value& args, Responder)>;
  Run run;  // main thread
};
struct Plugin {
  std::string name;
  std::vector<PluginCommand> commands;
};

enum class WindowEventKind { close_requested, focused, unfocused };
struct WindowEvent {
  WindowEventKind kind;
  std::string label;  // "main"
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

struct ExitRequest {
  std::optional<int> code;  // a request with a code cannot be prevented
  bool prevented = false;
  void prevent() { prevented = true; }
};

// The program's commands: answers false for an unknown name (and never calls
// `done`); otherwise calls `done` exactly once, from any thread.
// `args` is the call's argument object with its duplicate-key index.
using InvokeHandler =
    std::function<bool(App&, std::string_view cmd, support::json::Document args, Responder done)>;

// The invoke handler over the command table: main commands answer at once, task
// commands from a worker of the pool.
InvokeHandler command_table_handler(const commands::CommandTable& table);

// The application handle of command bodies, too.
class App : public commands::AppHandle {
 public:
  class Builder;
  struct Impl;  // app_impl.hpp
  ~App() override;

  const Config& config() const;
  support::Result<std::filesystem::path> app_data_dir() const override;  // resolved at start
  support::Result<std::filesystem::path> resource_dir() const override;
  support::ManagedState& state() override;
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return state().manage(std::move(value));
  }

  // Any thread. `payload_json` is JSON text.
  void emit(std::string_view event, std::string payload_json) override;
  // Fails once the window's view is gone (the application is ending).
  support::Result<void> try_emit(std::string_view event, std::string payload_json) override;
  // Any thread. Held events wait for the page's listener across page loads;
  // when the view goes, they are unreachable and those heard are dropped.
  support::Result<void> deliver(std::string_view event, std::string payload_json,
                                std::weak_ptr<commands::Delivery> delivery) override;
  void hide_main_window() override;  // any thread
  // Any thread: asks to end the event loop. Without a code the exit-request
  // handlers may prevent it; with a code they cannot.
  void request_exit();
  void exit(int code);
  // Any thread: exit hooks, then the executable starts again with the same arguments.
  void restart();
  // Any thread: runs `fn` on the main thread.
  void run_on_main(std::function<void()> fn);

  // Main thread.
  void set_menu(Menu menu);
  const Menu& menu() const;
  void hide_window();
  void show_window();
  Scope& asset_scope();  // grows at run time (demo folder, application data)
  const Scope& fs_scope() const;
  std::string file_url(const std::filesystem::path& path) const;  // what convertFileSrc builds
  // The installed executable, resolved at start: after an update has replaced
  // the file, /proc/self/exe names the old, deleted one.
  std::filesystem::path executable() const;

 private:
  friend class Builder;
  friend Impl& impl_of(App& app);
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class App::Builder {
 public:
  explicit Builder(Config config);
  Builder& plugin(Plugin p);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_->manage(std::move(value));
    return *this;
  }
  Builder& invoke_handler(InvokeHandler fn);
  Builder& setup(std::function<support::Result<void>(App&)> fn);
  Builder& on_menu(std::function<void(App&, const std::string& id)> fn);
  Builder& on_window_event(std::function<void(App&, WindowEvent&)> fn);
  Builder& on_exit_requested(std::function<void(App&, ExitRequest&)> fn);
  Builder& on_exit(std::function<void(App&)> fn);  // final exit, main thread
  // Starts GTK, creates window "main", runs setup and the event loop. Returns
  // the exit status; a failed setup writes its error on standard error and
  // returns 1. On restart it does not return.
  int run();

 private:
  Config config_;
  std::shared_ptr<support::ManagedState> state_ = std::make_shared<support::ManagedState>();
  std::vector<Plugin> plugins_;
  InvokeHandler invoke_;
  std::function<support::Result<void>(App&)> setup_;
  std::vector<std::function<void(App&, const std::string&)>> on_menu_;
  std::vector<std::function<void(App&, WindowEvent&)>> on_window_;
  std::vector<std::function<void(App&, ExitRequest&)>> on_exit_requested_;
  std::vector<std::function<void(App&)>> on_exit_;
};

// Whether `uri` is a page of the development server at `dev_url`: the same
// scheme, host and port (a default port written out or left out alike), and no
// user information in either, since "http://a:1@b:2/" is a page of b, not of a.
bool is_dev_page(std::string_view uri, std::string_view dev_url);

}  // namespace desktop
