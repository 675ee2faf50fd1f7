#include "lib.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "agent/mod.hpp"
#include "agent/server.hpp"
#include "agent/stdio.hpp"
#include "agent/tools/tools.hpp"
#include "commands/captions.hpp"
#include "commands/close.hpp"
#include "commands/onboarding.hpp"
#include "commands/table.hpp"
#include "desktop/plugins.hpp"
#include "lib/config.hpp"
#include "sidecar.hpp"
#include "state.hpp"
#include "support/atomic_file.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace lib {

namespace {

constexpr std::string_view target = "lib";

// The close protocol's view. A watchdog may fire while the process is already
// ending; once the final exit has run it must not touch the application. The
// lock is recursive because an exit asked for on the main thread runs the
// final exit (and so gone()) before it returns.
class CloseHost final : public commands::close::Host {
 public:
  explicit CloseHost(desktop::App& app) : app_(app) {}
  bool emit_close_requested() override {
    std::lock_guard lock(mutex_);
    if (gone_) return false;
    app_.emit("app-close-requested", "null");
    return true;
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    if (!gone_) app_.exit(code);
  }
  void gone() {
    std::lock_guard lock(mutex_);
    gone_ = true;
  }

 private:
  std::recursive_mutex mutex_;
  bool gone_ = false;
  desktop::App& app_;
};

// Everything the handlers share; made on the main thread by the first handler
// that runs, since the application object exists only inside the event loop.
struct Shell {
  std::shared_ptr<CloseHost> host;
  std::shared_ptr<commands::close::Protocol> protocol;

  void attach(desktop::App& app) {
    if (host) return;
    host = std::make_shared<CloseHost>(app);
    protocol = commands::close::Protocol::create(host);
    app.manage(protocol);
  }
};

#if MONTAVO_TEST_BUILD
// One line per entry, nested entries indented: "File", "  [export_csv] Export CSV…", "  -".
std::string menu_outline(const desktop::Menu& menu, int depth = 0) {
  std::string out;
  for (const auto& item : menu) {
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
    switch (item.kind) {
      case desktop::MenuItem::Kind::separator:
        out += "-";
        break;
      case desktop::MenuItem::Kind::item:
        out += "[" + item.id + "] " + item.text;
        break;
      default:
        out += item.text;
        break;
    }
    if (!item.accelerator.empty()) out += " (" + item.accelerator + ")";
    out += "\n";
    if (item.kind == desktop::MenuItem::Kind::submenu) out += menu_outline(item.items, depth + 1);
  }
  return out;
}
#endif

support::Result<void> on_setup(Shell& shell, desktop::App& app) {
  shell.attach(app);
  commands::AppHandle& handle = app;
  const auto& config = config::app();

  // 1. Local media of the demo project.
  const auto demo = commands::onboarding::resolve_demo_dir(handle);
  std::error_code ec;
  if (std::filesystem::is_directory(demo, ec))
    app.asset_scope().allow(desktop::Pattern::directory(demo, true));
  else
    support::log::warn(
        target, support::fmt("Couldn't allow the demo folder for previews: {}",
                             ec ? support::error_text(ec) : demo.string() + " is not a folder"));

  // 2. Menu.
  desktop::Menu menu = desktop::default_menu(config.identity.product_name);
  rebuild_menu(menu, config.identity.product_name);
  app.set_menu(std::move(menu));
#if MONTAVO_TEST_BUILD
  if (const char* file = std::getenv("MONTAVO_TEST_MENU_FILE"); file && *file)
    (void)support::write_file(file, menu_outline(app.menu()));
#endif

  // 3. External programs.
  auto app_state = std::make_shared<state::AppState>();
  app_state->ffmpeg_path = resolve_sidecar("ffmpeg");
  app_state->ffprobe_path = resolve_sidecar("ffprobe");
  support::log::info(target, support::fmt("ffmpeg: {}", app_state->ffmpeg_path));
  support::log::info(target, support::fmt("ffprobe: {}", app_state->ffprobe_path));

  // 4-5. Process-wide states.
  app.manage(app_state);
  agent::AgentState::Options agent_options;
#if MONTAVO_TEST_BUILD
  // Tests running side by side never need the default port.
  if (const char* port = std::getenv("MONTAVO_TEST_AGENT_PORT"); port && *port)
    agent_options.port = static_cast<std::uint16_t>(std::strtoul(port, nullptr, 10));
#endif
  app.manage(agent::AgentState::create(agent_options));
  agent::server::install_tools(handle.state(), agent::tools::tool_table());

  // 6-7. Agent service.
  agent::start_if_enabled(handle);
  agent::hide_if_headless(handle);
  return {};
}

void on_menu_event(Shell& shell, desktop::App& app, const std::string& id) {
  shell.attach(app);
  if (id == "export_project" || id == "export_csv")
    app.emit("menu-command", support::json::write(id));
  else if (id == "quit")
    shell.protocol->on_quit_item();
}

void on_window_event(Shell& shell, desktop::App& app, desktop::WindowEvent& event) {
  shell.attach(app);
  if (event.kind == desktop::WindowEventKind::close_requested &&
      shell.protocol->on_window_close_requested())
    event.prevent_close();
}

void on_exit_requested(Shell& shell, desktop::App& app, desktop::ExitRequest& request) {
  shell.attach(app);
  if (shell.protocol->on_exit_requested(request.code)) request.prevent();
}

void on_final_exit(Shell& shell, desktop::App& app) {
  shell.attach(app);
  agent::on_exit(app);
  commands::captions::release_model();
  shell.host->gone();
}

// Runs `fn` on a new thread with an 8 MiB stack and waits for it. False when
// the thread cannot be made.
template <class Fn>
bool run_on_big_stack(Fn& fn, std::string& error) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread{};
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          (*static_cast<Fn*>(p))();
          return nullptr;
        },
        &fn);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    error = support::errno_text(rc);
    return false;
  }
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace

desktop::Config desktop_config() {
  const auto& c = config::app();
  desktop::Config d;
  d.product_name = c.identity.product_name;
  d.version = c.identity.version;
  d.identifier = c.identity.identifier;
  d.window.label = c.window.label;
  d.window.title = c.window.title;
  d.window.width = c.window.width;
  d.window.height = c.window.height;
  d.window.min_width = c.window.min_width;
  d.window.min_height = c.window.min_height;
  d.window.visible = !agent::headless();
  // "**" in the configuration: every absolute path.
  d.asset_scope.clear();
  for (const auto& pattern : c.security.asset_scope.allow)
    d.asset_scope.push_back(pattern == "**" ? "/**" : pattern);
  d.fs_scope = c.capability.fs_scope.allow;
#if MONTAVO_TEST_BUILD
  // The window tests show a page of their own instead of the editor.
  if (const char* url = std::getenv("MONTAVO_TEST_PAGE_URL"); url && *url) d.dev_url = url;
#endif
  return d;
}

void rebuild_menu(desktop::Menu& menu, std::string_view product_name) {
  using Kind = desktop::MenuItem::Kind;
  if (!menu.empty() && menu.front().kind == Kind::submenu) {
    auto& items = menu.front().items;
    // Only the toolkit's own Quit items go; items of our own are never removed.
    std::erase_if(items, [](const desktop::MenuItem& item) {
      return item.kind == Kind::predefined && item.text.starts_with("Quit");
    });
    items.push_back(
        desktop::MenuItem::item("quit", "Quit " + std::string(product_name), "CmdOrCtrl+Q"));
  }
  for (auto& top : menu) {
    if (top.kind != Kind::submenu || top.text != "File") continue;
    top.items.insert(
        top.items.begin(),
        {desktop::MenuItem::item("export_project", "Export Project…"),
         desktop::MenuItem::item("export_csv", "Export CSV…"), desktop::MenuItem::separator()});
    break;
  }
}

int run() {
  // The application context: configuration and plug-in settings, built on a
  // short-lived thread with a generous stack.
  std::optional<desktop::Config> context;
  std::string updater_endpoint, updater_key;
  auto build_context = [&] {
    context = desktop_config();
    const auto& updater = config::app().updater;
    updater_endpoint = updater.endpoints.empty() ? std::string() : updater.endpoints.front();
    updater_key = updater.pubkey;
  };
  std::string error;
  if (!run_on_big_stack(build_context, error) || !context) {
    std::fprintf(stderr, "Montavo: couldn't build the application context: %s\n", error.c_str());
    return 101;
  }

  auto shell = std::make_shared<Shell>();
  desktop::App::Builder builder(std::move(*context));
  builder.plugin(desktop::plugins::dialog())
      .plugin(desktop::plugins::opener())
      .plugin(desktop::plugins::fs())
      .plugin(desktop::plugins::updater(updater_endpoint, updater_key))
      .plugin(desktop::plugins::process())
      .setup([shell](desktop::App& app) { return on_setup(*shell, app); })
      .invoke_handler(desktop::command_table_handler(commands::table()))
      .on_menu(
          [shell](desktop::App& app, const std::string& id) { on_menu_event(*shell, app, id); })
      .on_window_event(
          [shell](desktop::App& app, desktop::WindowEvent& e) { on_window_event(*shell, app, e); })
      .on_exit_requested([shell](desktop::App& app, desktop::ExitRequest& r) {
        on_exit_requested(*shell, app, r);
      })
      .on_exit([shell](desktop::App& app) { on_final_exit(*shell, app); });
  return builder.run();
}

int run_mcp_stdio() { return agent::stdio::run(); }

}  // namespace lib
