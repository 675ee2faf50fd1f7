#include "desktop/app.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "desktop/app_impl.hpp"
#include "desktop/bridge_script.hpp"
#include "desktop/content.hpp"
#include "desktop/plugins.hpp"
#include "support/log.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/thread_pool.hpp"

namespace desktop {

namespace {
constexpr std::string_view log_target = "desktop::app";

// Runs a std::function on the main loop.
void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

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

App::Impl& impl_of(App& app) { return *app.impl_; }

std::string reply_json(const Reply& r) {
  if (r.ok()) {
    auto value = nlohmann::json::parse(r.value(), nullptr, false);
    if (value.is_discarded())
      return nlohmann::json{{"ok", false}, {"error", "the reply is not JSON"}}.dump();
    return nlohmann::json{{"ok", true}, {"value", value}}.dump();
  }
  return nlohmann::json{{"ok", false}, {"error", r.error()}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* context) {
  struct Once {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::atomic<bool> used{false};
  };
  auto once = std::make_shared<Once>(reply, context, false);
  return [once](Reply r) {
    if (once->used.exchange(true)) return;
    post_to_main([once, text = reply_json(r)] {
      JSCValue* value = jsc_value_new_string(once->context, text.c_str());
      webkit_script_message_reply_return_value(once->reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(once->reply);
      g_object_unref(once->context);
    });
  };
}

void App::Impl::dispatch(Call call) {
  auto parsed = support::json::parse(call.text);
  dispatch_parsed(std::move(call), std::move(parsed));
}

void App::Impl::dispatch_parsed(Call call, support::Result<support::json::Document> parsed) {
  Responder respond = make_responder(call.reply, call.context);
  if (!parsed) return respond(support::error(parsed.error()));
  auto& message = parsed->value;
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
    return respond(support::error("the call is not a {cmd, args} object"));
  const std::string cmd = message["cmd"].get<std::string>();
  support::json::Document args{support::json::Value::object(), parsed->duplicates};
  if (auto it = message.find("args"); it != message.end() && !it->is_null())
    args.value = std::move(*it);
  if (auto it = plugin_commands.find(cmd); it != plugin_commands.end())
    return it->second(*self, args.value, respond);
  if (!invoke || !invoke(*self, cmd, std::move(args), respond))
    respond(support::error(commands::not_found(cmd)));
}

// Texts from this size on (a render job, the parts of a large CSV export) are
// read off the main loop.
constexpr std::size_t read_on_pool_from = 256 * 1024;

void App::Impl::handle_message(Call call) {
  if (!setup_done) {
    queued_calls.push_back(std::move(call));
    return;
  }
  if (reading.empty() && call.text.size() < read_on_pool_from) return dispatch(std::move(call));
  auto entry = std::make_shared<Reading>(Reading{std::move(call), std::nullopt});
  reading.push_back(entry);
  if (entry->call.text.size() < read_on_pool_from) {
    entry->parsed = support::json::parse(entry->call.text);
    return dispatch_read();
  }
  support::task_pool().post([this, entry] {
    auto parsed = std::make_shared<support::Result<support::json::Document>>(
        support::json::parse(entry->call.text));
    post_to_main([this, entry, parsed] {
      entry->parsed = std::move(*parsed);
      dispatch_read();
    });
  });
}

void App::Impl::dispatch_read() {
  while (!reading.empty() && reading.front()->parsed) {
    auto entry = std::move(reading.front());
    reading.pop_front();
    dispatch_parsed(std::move(entry->call), std::move(*entry->parsed));
  }
}

void App::Impl::handle_exit(std::optional<int> code) {
  if (exiting) return;
  ExitRequest request{code};
  for (auto& fn : on_exit_requested) fn(*self, request);
  if (!code && request.prevented) return;
  exiting = true;
  exit_code = code.value_or(0);
  for (auto& fn : on_exit) fn(*self);
  if (loop) g_main_loop_quit(loop);
}

void App::Impl::close_requested() {
  WindowEvent event{WindowEventKind::close_requested, config.window.label};
  for (auto& fn : on_window) fn(*self, event);
  if (event.close_prevented) return;
  gtk_widget_hide(window);
  // The last window is gone: that is an exit request like any other.
  handle_exit(std::nullopt);
}

// ------------------------------------------------------------------ App

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }
App::~App() = default;

const Config& App::config() const { return impl_->config; }
support::Result<std::filesystem::path> App::app_data_dir() const {
  return impl_->config.app_data_dir;
}
support::Result<std::filesystem::path> App::resource_dir() const {
  if (impl_->config.resource_dir.empty()) return support::error("the executable's path is unknown");
  return impl_->config.resource_dir;
}
support::ManagedState& App::state() { return *impl_->state; }
Scope& App::asset_scope() { return *impl_->asset_scope; }
const Scope& App::fs_scope() const { return impl_->fs_scope; }
const Menu& App::menu() const { return impl_->menu; }
std::filesystem::path App::executable() const { return impl_->executable; }

std::string App::file_url(const std::filesystem::path& path) const {
  return impl_->files ? impl_->files->url_for(path) : std::string();
}

void App::run_on_main(std::function<void()> fn) { post_to_main(std::move(fn)); }

void App::emit(std::string_view event, std::string payload_json) {
  post_to_main([this, event = std::string(event), payload = std::move(payload_json)] {
    if (!impl_->view) return;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "event", "s", event.c_str());
    g_variant_dict_insert(&dict, "payload", "s", payload.c_str());
    webkit_web_view_call_async_javascript_function(
        impl_->view, "if (window.__MONTAVO__) window.__MONTAVO__.dispatch(event, payload);", -1,
        g_variant_dict_end(&dict), nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

support::Result<void> App::try_emit(std::string_view event, std::string payload_json) {
  if (impl_->view_gone.load()) return support::error("the window is closed");
  emit(event, std::move(payload_json));
  return {};
}

void App::hide_main_window() {
  post_to_main([this] { hide_window(); });
}

void App::request_exit() {
  post_to_main([this] { impl_->handle_exit(std::nullopt); });
}

void App::exit(int code) {
  post_to_main([this, code] { impl_->handle_exit(code); });
}

void App::restart() {
  post_to_main([this] {
    // An exit already under way (a close, the watchdog) ends the process as asked.
    if (impl_->exiting) return;
    impl_->restarting = true;
    impl_->handle_exit(0);
  });
}

void App::hide_window() {
  if (impl_->window) gtk_widget_hide(impl_->window);
}

void App::show_window() {
  if (impl_->window) gtk_window_present(GTK_WINDOW(impl_->window));
}

void App::set_menu(Menu menu) {
  impl_->menu = std::move(menu);
  impl_->render_menu();
}

// ------------------------------------------------------------------ menu

namespace {
struct MenuAction {
  App::Impl* impl;
  MenuItem item;
};

void activate_predefined(App::Impl& impl, MenuItem::Predefined which) {
  using P = MenuItem::Predefined;
  auto edit = [&](const char* command) {
    webkit_web_view_execute_editing_command(impl.view, command);
  };
  switch (which) {
    case P::quit:
      impl.handle_exit(std::nullopt);
      break;
    case P::close_window:
      impl.close_requested();
      break;
    case P::undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case P::redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case P::cut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case P::copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case P::paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case P::select_all:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case P::minimize:
      gtk_window_iconify(GTK_WINDOW(impl.window));
      break;
    case P::fullscreen: {
      GdkWindow* w = gtk_widget_get_window(impl.window);
      if (w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN))
        gtk_window_unfullscreen(GTK_WINDOW(impl.window));
      else
        gtk_window_fullscreen(GTK_WINDOW(impl.window));
      break;
    }
    case P::about:
      gtk_show_about_dialog(GTK_WINDOW(impl.window), "program-name",
                            impl.config.product_name.c_str(), "version",
                            impl.config.version.c_str(), nullptr);
      break;
    case P::none:
      break;
  }
}

GtkWidget* build_menu_item(App::Impl& impl, const MenuItem& item) {
  if (item.kind == MenuItem::Kind::separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
  if (item.kind == MenuItem::Kind::submenu) {
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(sub), impl.accel);
    for (const auto& child : item.items)
      gtk_menu_shell_append(GTK_MENU_SHELL(sub), build_menu_item(impl, child));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
    return widget;
  }
  gtk_widget_set_sensitive(widget, item.enabled);
  std::string accel = item.accelerator;
  if (accel.empty() && item.kind == MenuItem::Kind::predefined) {
    // Editing keys stay with the page; only window-level actions get keys.
    if (item.predefined == MenuItem::Predefined::quit) accel = "CmdOrCtrl+Q";
    if (item.predefined == MenuItem::Predefined::close_window) accel = "CmdOrCtrl+W";
  }
  if (auto gtk = gtk_accelerator(accel); !gtk.empty()) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(gtk.c_str(), &key, &mods);
    if (key)
      gtk_widget_add_accelerator(widget, "activate", impl.accel, key, mods, GTK_ACCEL_VISIBLE);
  }
  auto* action = new MenuAction{&impl, item};
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto* a = static_cast<MenuAction*>(data);
        if (a->item.kind == MenuItem::Kind::predefined)
          return activate_predefined(*a->impl, a->item.predefined);
        for (auto& fn : a->impl->on_menu) fn(*a->impl->self, a->item.id);
      }),
      action, +[](gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); },
      GConnectFlags{});
  return widget;
}
}  // namespace

void App::Impl::render_menu() {
  if (!box) return;
  if (menubar) gtk_widget_destroy(menubar);
  if (accel) {
    gtk_window_remove_accel_group(GTK_WINDOW(window), accel);
    g_object_unref(accel);
  }
  accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), accel);
  menubar = gtk_menu_bar_new();
  for (const auto& item : menu)
    gtk_menu_shell_append(GTK_MENU_SHELL(menubar), build_menu_item(*this, item));
  gtk_box_pack_start(GTK_BOX(box), menubar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(box), menubar, 0);
  gtk_widget_show_all(menubar);
}

// ------------------------------------------------------------------ webview

namespace {

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request)
                         ? webkit_uri_scheme_request_get_path(request)
                         : "";
  auto decoded = percent_decode(path);
  auto asset = decoded ? resolve_asset(*decoded) : std::nullopt;
  std::optional<std::string> bytes = asset ? assets::decompress(*asset->entry) : std::nullopt;
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* owned = new std::string(std::move(*bytes));
  GBytes* data = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->content_type).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

}  // namespace

bool is_dev_page(std::string_view uri, std::string_view dev_url) {
  struct Origin {
    std::string scheme, host;
    int port = -1;
  };
  auto lower = [](const char* text) {
    gchar* down = g_ascii_strdown(text, -1);
    std::string out(down);
    g_free(down);
    return out;
  };
  auto origin = [&](std::string_view text) -> std::optional<Origin> {
    GUri* parsed = g_uri_parse(std::string(text).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return std::nullopt;
    std::optional<Origin> o;
    const char* host = g_uri_get_host(parsed);
    if (!g_uri_get_userinfo(parsed) && host && *host) {
      o.emplace();
      o->scheme = lower(g_uri_get_scheme(parsed));
      o->host = lower(host);
      o->port = g_uri_get_port(parsed);
      if (o->port < 0) o->port = o->scheme == "https" ? 443 : o->scheme == "http" ? 80 : -1;
    }
    g_uri_unref(parsed);
    return o;
  };
  if (dev_url.empty()) return false;
  auto page = origin(uri), dev = origin(dev_url);
  return page && dev && page->scheme == dev->scheme && page->host == dev->host &&
         page->port == dev->port;
}

namespace {

bool is_app_uri(const char* uri) {
  const std::string prefix = std::string(app_origin) + "/";
  return uri && (std::string_view(uri).starts_with(prefix) || std::string_view(uri) == app_origin);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool top = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
  if (top && (is_app_uri(uri) || (uri && is_dev_page(uri, impl->config.dev_url)))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (uri && std::string_view(uri) == "about:blank") {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Links out of the app go to the system's browser or mail program; nothing
  // else (dropped files, file: URLs) ever replaces the page.
  if (uri && webkit_navigation_action_is_user_gesture(action)) {
    std::string_view u(uri);
    if (u.starts_with("https://") || u.starts_with("http://") || u.starts_with("mailto:")) {
      if (auto r = plugins::open_with_system(uri); !r)
        support::log::warn(log_target, support::fmt("Couldn't open {}: {}", uri, r.error()));
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The microphone only, and only for the app's own page; camera and screen never.
gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  const char* page = webkit_web_view_get_uri(view);
  const bool own = is_app_uri(page) || (page && is_dev_page(page, impl->config.dev_url));
  if (own && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_audio_device(media) &&
        !webkit_user_media_permission_is_for_video_device(media)) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  // Only pages of the app itself may call native code.
  const char* uri = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
  const bool dev = uri && is_dev_page(uri, impl->config.dev_url);
  if (!is_app_uri(uri) && !dev) {
    webkit_script_message_reply_return_error_message(
        reply, "calls are only accepted from the app's own pages");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "the call is not a JSON text");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  webkit_script_message_reply_ref(reply);
  impl->handle_message({text, reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  g_free(text);
  return TRUE;
}

// Drag and drop: files dropped on the window become events with their
// absolute paths; WebKit never sees them, so a drop cannot navigate the view.
void emit_drag(App::Impl& impl, const char* type, int x, int y) {
  nlohmann::json payload{
      {"type", type}, {"paths", impl.drag_paths}, {"position", {{"x", x}, {"y", y}}}};
  impl.self->emit("montavo://drag-drop",
                  payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::vector<std::string> uri_list_paths(GtkSelectionData* data) {
  std::vector<std::string> out;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      out.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return out;
}

// Only files dragged in from outside are taken over; drags inside the page stay
// the page's own (HTML drag and drop).
bool external_file_drag(GdkDragContext* ctx) {
  if (gtk_drag_get_source_widget(ctx)) return false;
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

void connect_drag_and_drop(App::Impl& impl) {
  GtkWidget* w = GTK_WIDGET(impl.view);
  g_signal_connect(w, "drag-motion",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* ctx, gint x, gint y,
                                  guint time, gpointer data) -> gboolean {
                     auto* impl = static_cast<App::Impl*>(data);
                     if (!external_file_drag(ctx)) return FALSE;
                     if (!impl->drag_inside) {
                       impl->drag_inside = true;
                       impl->drag_paths.clear();
                       impl->drop_x = x;
                       impl->drop_y = y;
                       gtk_drag_get_data(widget, ctx,
                                         gdk_atom_intern_static_string("text/uri-list"), time);
                     } else {
                       emit_drag(*impl, "over", x, y);
                     }
                     gdk_drag_status(ctx, GDK_ACTION_COPY, time);
                     return TRUE;
                   }),
                   &impl);
  g_signal_connect(w, "drag-leave",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer data) {
                     auto* impl = static_cast<App::Impl*>(data);
                     // GTK sends a leave right before a drop as well; the drop
                     // handler resets the state itself.
                     g_idle_add(
                         +[](gpointer d) -> gboolean {
                           auto* impl = static_cast<App::Impl*>(d);
                           if (impl->drag_inside && !impl->drop_pending) {
                             impl->drag_inside = false;
                             emit_drag(*impl, "leave", impl->drop_x, impl->drop_y);
                           }
                           return G_SOURCE_REMOVE;
                         },
                         impl);
                   }),
                   &impl);
  g_signal_connect(w, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* ctx, gint x, gint y,
                                  guint time, gpointer data) -> gboolean {
                     auto* impl = static_cast<App::Impl*>(data);
                     if (!external_file_drag(ctx)) return FALSE;
                     impl->drop_pending = true;
                     impl->drop_x = x;
                     impl->drop_y = y;
                     gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"),
                                       time);
                     return TRUE;
                   }),
                   &impl);
  g_signal_connect(w, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* ctx, gint x, gint y,
                                  GtkSelectionData* sel, guint, guint time, gpointer data) {
                     auto* impl = static_cast<App::Impl*>(data);
                     if (!external_file_drag(ctx)) return;
                     g_signal_stop_emission_by_name(widget, "drag-data-received");
                     impl->drag_paths = uri_list_paths(sel);
                     if (impl->drop_pending) {
                       emit_drag(*impl, "drop", x, y);
                       impl->drop_pending = false;
                       impl->drag_inside = false;
                       impl->drag_paths.clear();
                       gtk_drag_finish(ctx, TRUE, FALSE, time);
                     } else {
                       emit_drag(*impl, "enter", x, y);
                     }
                   }),
                   &impl);
}

}  // namespace

// ------------------------------------------------------------------ Builder

App::Builder::Builder(Config config) : config_(std::move(config)) {}
App::Builder& App::Builder::plugin(Plugin p) {
  plugins_.push_back(std::move(p));
  return *this;
}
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
  m.config = config_;
  m.executable = exe;
#if MONTAVO_TEST_BUILD
  if (std::find(arguments.begin(), arguments.end(), "--automation") != arguments.end())
    m.config.automation = true;
#else
  m.config.automation = false;
#endif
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
  m.state = state_;
  m.invoke = invoke_;
  m.setup = setup_;
  m.on_menu = on_menu_;
  m.on_window = on_window_;
  m.on_exit_requested = on_exit_requested_;
  m.on_exit = on_exit_;
  Plugin application{
      "app",
      {{"name", [](App& a, const support::json::Value&,
                   Responder r) { r(nlohmann::json(a.config().product_name).dump()); }},
       {"version", [](App& a, const support::json::Value&, Responder r) {
          r(nlohmann::json(a.config().version).dump());
        }}}};
  plugins_.insert(plugins_.begin(), std::move(application));
  for (auto& p : plugins_)
    for (auto& c : p.commands) m.plugin_commands[p.name + ":" + c.operation] = c.run;
  // Kept to the end of the process: plug-in work on the pools (an update check or
  // download in flight at exit) may still reach the application after run().
  static App* retained = nullptr;
  retained = new App(std::move(impl));
  App& app = *retained;

  std::error_code ec;
  std::filesystem::create_directories(m.config.app_data_dir, ec);
  for (const auto& pattern : m.config.asset_scope)
    if (auto p = replace_variables(pattern); !p.empty())
      m.asset_scope->allow(Pattern::glob(p.string()));
  // The application data folder is hidden (~/.local/share) yet holds the
  // project covers and thumbnails the page shows.
  m.asset_scope->allow(Pattern::directory(m.config.app_data_dir, true));
  for (const auto& pattern : m.config.fs_scope)
    if (auto p = replace_variables(pattern); !p.empty())
      m.fs_scope.allow(Pattern::glob(p.string()));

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
  m.context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_set_cache_model(m.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(m.context, std::string(scheme).c_str(), serve_app_scheme,
                                         nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(scheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "montavo",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::montavo", G_CALLBACK(on_message),
                   &m);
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
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, m.config.automation);

  m.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", m.context, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", m.config.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  GdkRGBA background{0.043, 0.043, 0.047, 1.0};  // #0b0b0c before the first paint
  webkit_web_view_set_background_color(m.view, &background);
  g_signal_connect(m.view, "decide-policy", G_CALLBACK(on_decide_policy), &m);
  g_signal_connect(m.view, "permission-request", G_CALLBACK(on_permission), &m);
  // The page cannot close the window; only the automation driver's close of its
  // browsing context ends the app.
  if (m.config.automation)
    g_signal_connect(m.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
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
  gtk_box_pack_end(GTK_BOX(m.box), GTK_WIDGET(m.view), TRUE, TRUE, 0);
  g_signal_connect(m.window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->close_requested();
                     return TRUE;
                   }),
                   &m);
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
  m.render_menu();
  // The configured inner size is the page's; the menu bar comes on top of it.
  int bar = 0;
  gtk_widget_get_preferred_height(m.menubar, nullptr, &bar);
  gtk_window_set_default_size(GTK_WINDOW(m.window), m.config.window.width,
                              m.config.window.height + bar);
  GdkGeometry hints{};
  hints.min_width = m.config.window.min_width;
  hints.min_height = m.config.window.min_height + bar;
  gtk_window_set_geometry_hints(GTK_WINDOW(m.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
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
          static_cast<Impl*>(data)->handle_exit(std::nullopt);
          return G_SOURCE_CONTINUE;
        },
        &m);

  m.loop = g_main_loop_new(nullptr, FALSE);
  // Setup runs once the loop is ready; calls that arrived meanwhile wait for it.
  struct SetupStep {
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
            step->failed = true;
            step->error = r.error();
            g_main_loop_quit(m.loop);
            return G_SOURCE_REMOVE;
          }
        }
        m.setup_done = true;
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
  gtk_widget_destroy(m.window);
  m.window = m.box = m.menubar = nullptr;
  m.view = nullptr;
  g_object_unref(m.context);
  m.context = nullptr;
  for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i)
    g_main_context_iteration(nullptr, FALSE);
  if (step.failed) {
    std::fprintf(stderr, "Montavo: %s\n", step.error.c_str());
    return 1;
  }
  if (m.restarting) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    m.files.reset();
    ::execv(exe.c_str(), argv.data());
    // The installed path is gone: start what is running now.
    ::execv("/proc/self/exe", argv.data());
    std::perror("Montavo: restart failed");
    return 1;
  }
  return m.exit_code;
}

}  // namespace desktop
