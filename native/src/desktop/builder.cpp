/*
 * Collects the program's handlers and then runs the whole life of the application in one call.
 * run() copies the collected settings into an Impl, starts the local-file server, builds the web
 * context, view and window around it, and enters the GTK main loop. Setup runs as the loop's own
 * task and releases the page calls queued before it. Once the loop ends, the view is torn down
 * before the function returns a status or replaces the process. The signal handlers all receive
 * the same Impl pointer, so that object has to outlive the view and window.
 */
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "desktop/app_impl.hpp"
#include "desktop/bridge_script.hpp"
#include "support/paths.hpp"

namespace desktop {

namespace {

std::filesystem::path replace_variables(const std::string& pattern) {
  struct Var {
    const char* name;
    const char* value;
  };
  const Var vars[] = {
      {"$HOME", g_get_home_dir()},
      {"$DESKTOP", g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP)},
      {"$DOCUMENT", g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)},
      {"$DOWNLOAD", g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)},
      {"$VIDEO", g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS)},
      {"$TEMP", g_get_tmp_dir()},
  };
  for (const auto& v : vars) {
    const std::string_view name(v.name);
    if (pattern.compare(0, name.size(), name) == 0 &&
        (pattern.size() == name.size() || pattern[name.size()] == '/')) {
      if (!v.value) return {};  // that folder does not exist here
      return std::string(v.value) + pattern.substr(name.size());
    }
  }
  return pattern;
}

// The kernel ends each argument with a NUL byte, so "a\0\0b\0" gives "a", "" and "b": empty
// arguments survive, which a restart with the same arguments needs. If the file cannot be read the
// list is empty.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}
}  // namespace

App::Builder::Builder(Config config) : config_(std::move(config)) {}
App::Builder& App::Builder::plugin(Plugin p) {
  plugins_.push_back(std::move(p));
  return *this;
}
// A second call replaces the handler, and the same goes for setup. The menu, window and exit
// handlers below are appended instead and keep their order of registration.
App::Builder& App::Builder::invoke_handler(InvokeHandler fn) {
  invoke_ = std::move(fn);
  return *this;
}
App::Builder& App::Builder::setup(std::function<support::Result<void>(App&)> fn) {
  setup_ = std::move(fn);
  return *this;
}
App::Builder& App::Builder::on_menu(std::function<void(App&, const std::string&)> fn) {
  on_menu_.push_back(std::move(fn));
  return *this;
}
App::Builder& App::Builder::on_window_event(std::function<void(App&, WindowEvent&)> fn) {
  on_window_.push_back(std::move(fn));
  return *this;
}
App::Builder& App::Builder::on_exit_requested(std::function<void(App&, ExitRequest&)> fn) {
  on_exit_requested_.push_back(std::move(fn));
  return *this;
}
App::Builder& App::Builder::on_exit(std::function<void(App&)> fn) {
  on_exit_.push_back(std::move(fn));
  return *this;
}

int App::Builder::run() {
  const auto arguments = own_arguments();
  const auto exe_path = support::paths::executable_path();
  const std::filesystem::path exe = exe_path.value_or("/proc/self/exe");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("Montavo: cannot open the display\n", stderr);
    return 1;
  }
  auto impl = std::make_unique<Impl>();
  Impl& m = *impl;
  // Folders resolved below are written to this copy, and config_ keeps what the caller gave.
  m.config = config_;
  m.executable = exe;
#if MONTAVO_TEST_BUILD
  if (std::find(arguments.begin(), arguments.end(), "--automation") != arguments.end())
    m.config.automation = true;
#else
  // Overrides whatever the caller put in the Config.
  m.config.automation = false;
#endif
  // Without a data folder the start ends here, because the website data and the asset scope depend
  // on it. An unresolved resource folder is tolerated and stays empty.
  if (m.config.app_data_dir.empty()) {
    auto dir = support::paths::app_data_dir();
    if (!dir) {
      std::fprintf(stderr, "Montavo: %s\n", dir.error().c_str());
      return 1;
    }
    m.config.app_data_dir = *dir;
  }
  if (m.config.resource_dir.empty() && exe_path)
    m.config.resource_dir = support::paths::resource_dir_for(exe);
  // The container is shared, not copied: values managed on the builder are the ones the
  // application sees.
  m.state = state_;
  m.invoke = invoke_;
  m.setup = setup_;
  m.on_menu = on_menu_;
  m.on_window = on_window_;
  m.on_exit_requested = on_exit_requested_;
  m.on_exit = on_exit_;
  // Replies have to be JSON text, hence dump(): the name Montavo is sent with its quotes.
  Plugin application{
      "app",
      {{"name", [](App& a, const support::json::Value&,
                   Responder r) { r(nlohmann::json(a.config().product_name).dump()); }},
       {"version", [](App& a, const support::json::Value&,
                      Responder r) { r(nlohmann::json(a.config().version).dump()); }},
       // Sent by the bridge script when an event gets its first listener in the page.
       {"listening", [](App& a, const support::json::Value& args, Responder r) {
          auto event = args.find("event");
          if (event == args.end() || !event->is_string())
            return r(support::error("app:listening needs an event"));
          impl_of(a).page_listens(event->get<std::string>());
          r(commands::reply_null());
        }}}};
  // Goes in front because the loop below assigns by key and the last writer wins: a registered
  // plug-in with the same name and operation replaces the built-in command.
  plugins_.insert(plugins_.begin(), std::move(application));
  for (auto& p : plugins_)
    for (auto& c : p.commands) m.plugin_commands[p.name + ":" + c.operation] = c.run;
  // Kept to the end of the process: plug-in work on the pools (an update check or
  // download in flight at exit) may still reach the application after run().
  static App* retained = nullptr;
  // Only the owning pointer moves; the Impl stays at its address, so `m` and the &m passed to the
  // signal handlers below remain valid.
  retained = new App(std::move(impl));
  App& app = *retained;

  support::paths::make_app_data_dir(m.config.app_data_dir);
  for (const auto& pattern : m.config.asset_scope)
    if (auto p = replace_variables(pattern); !p.empty())
      m.asset_scope->allow(Pattern::glob(p.string()));
  // The application data folder is hidden (~/.local/share) yet holds the
  // project covers and thumbnails the page shows.
  m.asset_scope->allow(Pattern::directory(m.config.app_data_dir, true));
  for (const auto& pattern : m.config.fs_scope)
    if (auto p = replace_variables(pattern); !p.empty())
      m.fs_scope.allow(Pattern::glob(p.string()));

  // Has to start before the bridge script is built, since the script carries the server's port and
  // secret. The scope is passed as a shared pointer, so the server and the application use one
  // object.
  auto files = FileServer::start(m.asset_scope, std::string(app_origin));
  if (!files) {
    std::fprintf(stderr, "Montavo: %s\n", files.error().c_str());
    return 1;
  }
  m.files = std::move(files).value();

  // Web context with persistent website data in the application data folder.
  const auto web_data = m.config.app_data_dir / "webview";
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", (web_data / "data").c_str(), "base-cache-directory",
      (web_data / "cache").c_str(), nullptr);
  // The context takes its own reference to the data manager, so the local one is dropped right
  // after.
  m.context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_set_cache_model(m.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(m.context, std::string(scheme).c_str(), serve_app_scheme,
                                         nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m.context);
  // WebKit limits features such as microphone capture to secure contexts, so the page's own scheme
  // has to count as one.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(scheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The name must match messageHandlers.montavo in the bridge script and the detail after "::" in
  // the signal name; with a mismatch, calls from the page would not reach on_message.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "montavo",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::montavo", G_CALLBACK(on_message),
                   &m);
  // The script object copies its source, so the temporary string may go at the end of this
  // statement. The content manager then holds its own reference to the script.
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(m.files->port(), m.files->secret()).c_str(),
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // Under the test driver there is no real microphone: the engine's generated devices stand in.
  webkit_settings_set_enable_mock_capture_devices(settings, m.config.automation ? TRUE : FALSE);
  // Lets the page start playback from script, without a click before it.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, m.config.automation);

  // The context, content manager and automation flag can only be set at construction, so they are
  // passed here as properties. The new view has a floating reference, which the box takes over
  // when the view is packed.
  m.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", m.context, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", m.config.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  // The components are the bytes divided by 255: 11 / 255 is about 0.043 and 12 / 255 about 0.047.
  GdkRGBA background{0.043, 0.043, 0.047, 1.0};  // #0b0b0c before the first paint
  webkit_web_view_set_background_color(m.view, &background);
  g_signal_connect(m.view, "decide-policy", G_CALLBACK(on_decide_policy), &m);
  g_signal_connect(m.view, "permission-request", G_CALLBACK(on_permission), &m);
  // The page that listened is gone: what it heard it will never answer.
  g_signal_connect(m.view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // Waits for the commit: until then the old page is still in place, and a load
                     // that fails earlier leaves it there.
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(data)->page_gone();
                   }),
                   &m);
  g_signal_connect(m.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                  gpointer data) { static_cast<Impl*>(data)->page_gone(); }),
                   &m);
  // The page cannot close the window; only the automation driver's close of its
  // browsing context ends the app.
  if (m.config.automation)
    g_signal_connect(m.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       // A request with a code cannot be prevented, so the driver's close ends the
                       // application whatever the exit handlers say.
                       static_cast<Impl*>(data)->handle_exit(0);
                     }),
                     &m);
  connect_drag_and_drop(m);

  if (m.config.automation) {
    webkit_web_context_set_automation_allowed(m.context, TRUE);
    g_signal_connect(
        m.context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          auto* impl = static_cast<Impl*>(data);
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, impl->config.product_name.c_str());
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          // When the driver asks for a browsing context it is given the existing view, not a new
          // one.
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                             return static_cast<Impl*>(d)->view;
                           }),
                           impl);
        }),
        &m);
  }

  // Window "main".
  m.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(m.window), m.config.window.title.c_str());
  if (!m.config.window.icon.empty() && std::filesystem::exists(m.config.window.icon))
    gtk_window_set_icon_from_file(GTK_WINDOW(m.window), m.config.window.icon.c_str(), nullptr);
  m.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(m.window), m.box);
  // Packed from the end with expand and fill, so the view takes all the height that the menu bar
  // leaves above it.
  gtk_box_pack_end(GTK_BOX(m.box), GTK_WIDGET(m.view), TRUE, TRUE, 0);
  g_signal_connect(m.window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->close_requested();
                     // TRUE stops GTK's default handling, which would destroy the window at once;
                     // close_requested() decides instead.
                     return TRUE;
                   }),
                   &m);
  // One function serves both focus signals and tells them apart by e->in. FALSE lets GTK carry on
  // with its own focus handling.
  auto focus = +[](GtkWidget*, GdkEventFocus* e, gpointer data) -> gboolean {
    auto* impl = static_cast<Impl*>(data);
    WindowEvent event{e->in ? WindowEventKind::focused : WindowEventKind::unfocused,
                      impl->config.window.label};
    for (auto& fn : impl->on_window) fn(*impl->self, event);
    return FALSE;
  };
  g_signal_connect(m.window, "focus-in-event", G_CALLBACK(focus), &m);
  g_signal_connect(m.window, "focus-out-event", G_CALLBACK(focus), &m);
  m.menu = default_menu(m.config.product_name);
  // Has to come before the measurement below, which reads the height of the menu bar widget.
  m.render_menu();
  // The configured inner size is the page's; the menu bar comes on top of it.
  int bar = 0;
  // The natural height is taken. With a bar of 26, the default 800 becomes a window height of 826
  // and the minimum 600 becomes 626.
  gtk_widget_get_preferred_height(m.menubar, nullptr, &bar);
  gtk_window_set_default_size(GTK_WINDOW(m.window), m.config.window.width,
                              m.config.window.height + bar);
  GdkGeometry hints{};
  hints.min_width = m.config.window.min_width;
  hints.min_height = m.config.window.min_height + bar;
  gtk_window_set_geometry_hints(GTK_WINDOW(m.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // In headless mode the box and its children are shown but the window itself is not, so nothing
  // appears on the screen.
  if (m.config.window.visible)
    gtk_widget_show_all(m.window);
  else
    gtk_widget_show_all(m.box);

  const std::string start_url =
      m.config.dev_url.empty() ? std::string(app_origin) + "/index.html" : m.config.dev_url;
  webkit_web_view_load_uri(m.view, start_url.c_str());

  // The system's quit request: signals (a session end arrives as one of these).
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        sig,
        +[](gpointer data) -> gboolean {
          // GLib calls this from the main loop and not in signal context, so the exit handlers may
          // do ordinary work. No code is passed, so they can prevent the exit; the source then
          // stays installed for the next signal.
          static_cast<Impl*>(data)->handle_exit(std::nullopt);
          return G_SOURCE_CONTINUE;
        },
        &m);

  // Created before the setup step is queued, since a failed setup quits this loop.
  m.loop = g_main_loop_new(nullptr, FALSE);
  // Setup runs once the loop is ready; calls that arrived meanwhile wait for it.
  struct SetupStep {
    // Lives in run()'s own frame, which outlasts the loop, so the callback can write the outcome
    // here and the code after the loop can read it.
    Impl* m;
    App* app;
    bool failed = false;
    std::string error;
  } step{&m, &app};
  // A source of its own, so that setup runs from inside the running loop (at
  // default priority: a busy page load must not starve it).
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* step = static_cast<SetupStep*>(data);
        Impl& m = *step->m;
        if (m.setup) {
          auto r = m.setup(*step->app);
          if (!r) {
            // The error is only recorded here and printed after the view is torn down. setup_done
            // stays false and the queued calls are not dispatched.
            step->failed = true;
            step->error = r.error();
            g_main_loop_quit(m.loop);
            return G_SOURCE_REMOVE;
          }
        }
        m.setup_done = true;
        // Calls go out in the order they arrived. Each one leaves the queue before its dispatch,
        // so the queue is consistent whatever the command does.
        while (!m.queued_calls.empty()) {
          auto call = std::move(m.queued_calls.front());
          m.queued_calls.pop_front();
          m.dispatch(std::move(call));
        }
        return G_SOURCE_REMOVE;
      },
      &step, nullptr);
  g_main_loop_run(m.loop);
  // Closing the view and its context lets WebKit write the session's website
  // data (local storage) before the process ends.
  m.view_gone = true;
  // Comes after the view_gone flag is raised, so that try_emit and deliver on other threads can
  // already see the view as gone while this cleanup runs.
  m.window_gone();
  gtk_widget_destroy(m.window);
  // Destroying the window destroys its children as well, so these pointers and the view's would
  // dangle.
  m.window = m.box = m.menubar = nullptr;
  m.view = nullptr;
  g_object_unref(m.context);
  m.context = nullptr;
  // Runs pending events without blocking and stops as soon as none are left. The limit of 100
  // keeps a source that is always ready from holding up the exit.
  for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i)
    g_main_context_iteration(nullptr, FALSE);
  // Checked before the restart flag: a failed setup returns 1 and never starts the executable
  // again.
  if (step.failed) {
    std::fprintf(stderr, "Montavo: %s\n", step.error.c_str());
    return 1;
  }
  if (m.restarting) {
    // The pointers refer to the strings in `arguments`, which stays unchanged until the exec.
    // execv needs the closing null pointer.
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A successful exec runs no destructors, so the file server is shut down explicitly first.
    m.files.reset();
    ::execv(exe.c_str(), argv.data());
    // The installed path is gone: start what is running now.
    ::execv("/proc/self/exe", argv.data());
    // execv returns only on failure, so this line is reached when both attempts have failed.
    std::perror("Montavo: restart failed");
    return 1;
  }
  return m.exit_code;
}

}  // namespace desktop
