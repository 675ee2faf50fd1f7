/*
 * Connects a WebKit page to the commands and carries the application through closing and exit. A
 * call from the page goes through handle_message and dispatch_parsed to a plugin command or the
 * command table, and its Responder sends the answer back. An event given to deliver waits in
 * `held`, moves to `handing` while the page is asked to take it, and ends in `heard` until its
 * page goes. Work that may start on another thread is posted to the main loop, where these queues
 * are changed without locks.
 */
#include "desktop/app.hpp"

#include <algorithm>
#include <utility>

#include "desktop/app_impl.hpp"
#include "support/thread_pool.hpp"

namespace desktop {

namespace {
// Runs a std::function on the main loop.
void post_to_main(std::function<void()> fn) {
  // GLib takes a plain function pointer and one data pointer, hence the heap copy, which the
  // destroy callback deletes. On the thread that owns the default main context, fn runs before
  // this call returns; from another thread it is queued.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}
}  // namespace

App::Impl& impl_of(App& app) { return *app.impl_; }

std::string reply_json(const Reply& r) {
  if (r.ok()) {
    // Parsing without exceptions marks bad text as discarded. Good text is embedded as a value,
    // not as a string: a reply of "5" gives "value":5.
    auto value = nlohmann::json::parse(r.value(), nullptr, false);
    if (value.is_discarded())
      return nlohmann::json{{"ok", false}, {"error", "the reply is not JSON"}}.dump();
    return nlohmann::json{{"ok", true}, {"value", value}}.dump();
  }
  // By default dump throws on text that is not valid UTF-8, which an error quoting a file name may
  // contain; the replace handler substitutes those bytes instead.
  return nlohmann::json{{"ok", false}, {"error", r.error()}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* context) {
  struct Once {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::atomic<bool> used{false};
  };
  // Copies of the Responder share this one record, so the flag holds across threads: the first
  // answer wins and later ones do nothing. Without it a second answer would release the reply and
  // the context again.
  auto once = std::make_shared<Once>(reply, context, false);
  return [once](Reply r) {
    if (once->used.exchange(true)) return;
    // The JSON text is made on the answering thread; the JavaScriptCore and WebKit calls wait for
    // the main loop.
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
  // Missing or null args leave the empty object, so a body that needs a key reports that key as
  // missing.
  if (auto it = message.find("args"); it != message.end() && !it->is_null())
    args.value = std::move(*it);
  // Plugin commands are looked up first and so hide a table command of the same name.
  if (auto it = plugin_commands.find(cmd); it != plugin_commands.end())
    return it->second(*self, args.value, respond);
  // A false answer means that nobody has replied, so the reply is given here.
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
  // A short call skips the queue only while nothing is being read, or it would overtake an earlier
  // one. If a 300 KiB call is on the pool and a 1 KiB call arrives, the short one is parsed at
  // once but waits behind it.
  if (reading.empty() && call.text.size() < read_on_pool_from) return dispatch(std::move(call));
  auto entry = std::make_shared<Reading>(Reading{std::move(call), std::nullopt});
  reading.push_back(entry);
  if (entry->call.text.size() < read_on_pool_from) {
    entry->parsed = support::json::parse(entry->call.text);
    return dispatch_read();
  }
  // The pool thread only reads the text; the result is stored on the main loop, where
  // dispatch_read tests it.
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
  // Stops at the first entry still unread, even if later ones are ready. Each entry leaves the
  // queue before it is dispatched, so a nested call cannot dispatch it twice.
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
  // Hooks can prevent a request without a code; with a code they are told but cannot stop it.
  if (!code && request.prevented) return;
  // Set before the exit hooks run, so a hook that asks for an exit again returns at once.
  exiting = true;
  exit_code = code.value_or(0);
  for (auto& fn : on_exit) fn(*self);
  if (loop) g_main_loop_quit(loop);
}

void App::Impl::close_requested() {
  WindowEvent event{WindowEventKind::close_requested, config.window.label};
  for (auto& fn : on_window) fn(*self, event);
  if (event.close_prevented) return;
  // The window is hidden before the exit hooks are asked, so if one prevents the exit the
  // application runs on with its window hidden.
  gtk_widget_hide(window);
  // The last window is gone: that is an exit request like any other.
  handle_exit(std::nullopt);
}

// ------------------------------------------------------------------ App

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }
// Defined where Impl is a complete type, which unique_ptr needs to delete it.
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

GVariant* event_arguments(const std::string& event, const std::string& payload) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  // The keys become the script's variables `event` and `payload`, so neither text has to be quoted
  // into the script.
  g_variant_dict_insert(&dict, "event", "s", event.c_str());
  g_variant_dict_insert(&dict, "payload", "s", payload.c_str());
  return g_variant_dict_end(&dict);
}

void App::emit(std::string_view event, std::string payload_json) {
  post_to_main([this, event = std::string(event), payload = std::move(payload_json)] {
    if (!impl_->view) return;
    webkit_web_view_call_async_javascript_function(
        impl_->view, "if (window.__MONTAVO__) window.__MONTAVO__.dispatch(event, payload);", -1,
        event_arguments(event, payload), nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

namespace {
constexpr const char* window_closed = "the window is closed";
}  // namespace

support::Result<void> App::try_emit(std::string_view event, std::string payload_json) {
  // Success says only that the window was there at this moment; if it closes before the posted
  // emit runs, the event is dropped silently.
  if (impl_->view_gone.load()) return support::error(window_closed);
  emit(event, std::move(payload_json));
  return {};
}

support::Result<void> App::deliver(std::string_view event, std::string payload_json,
                                   std::weak_ptr<commands::Delivery> delivery) {
  if (impl_->view_gone.load()) return support::error(window_closed);
  post_to_main([this, held = Impl::Held{std::string(event), std::move(payload_json),
                                        std::move(delivery)}]() mutable {
    // The window may have closed since the check in deliver; the caller already has its success,
    // so the delivery gets the reason.
    if (!impl_->view) {
      if (auto d = held.delivery.lock()) d->unreachable(window_closed);
      return;
    }
    impl_->held.push_back(std::move(held));
    impl_->hand_over();
  });
  return {};
}

void App::Impl::hand_over() {
  // One event is in flight at a time. The next leaves once handed has settled this one, so an
  // unheard event can go back to the front without losing its place.
  if (handing || !view) return;
  // Nobody waits for these any more: a call that timed out is not run late.
  std::erase_if(held, [](const Held& h) { return h.delivery.expired(); });
  // The first one of an event the page listens for; the others of that event come after it.
  auto next = std::find_if(held.begin(), held.end(),
                           [&](const Held& h) { return listened.contains(h.event); });
  if (next == held.end()) return;
  handing = std::move(*next);
  held.erase(next);
  // The page number at sending time lets handed tell an answer of the current page from one of a
  // page already replaced.
  struct Sent {
    Impl* impl;
    std::uint64_t page;
  };
  webkit_web_view_call_async_javascript_function(
      view, "return !!(window.__MONTAVO__ && window.__MONTAVO__.dispatch(event, payload));", -1,
      event_arguments(handing->event, handing->payload), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        // A page that went away meanwhile answers with an error: not heard.
        const bool heard = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        sent->impl->handed(sent->page, heard);
      },
      new Sent{this, page});
}

void App::Impl::handed(std::uint64_t to_page, bool was_heard) {
  if (!handing) return;  // the window went away meanwhile
  Held h = std::move(*handing);
  handing.reset();
  // Say the event went to page 3. Heard with page 3 still current, its delivery is kept so that
  // page_gone can report it; heard with page 4 current, page_gone has already run without it, so
  // dropped is told here.
  if (was_heard && to_page == page) {
    std::erase_if(heard, [](const auto& d) { return d.expired(); });
    heard.push_back(std::move(h.delivery));
  } else if (was_heard) {
    if (auto d = h.delivery.lock()) d->dropped();
  } else {
    // Its listener is gone, or the page is: it waits for the next one to listen.
    if (to_page == page) listened.erase(h.event);
    // Goes ahead of later events of its name. The listener is forgotten only if the page is
    // unchanged, since after a reload the set belongs to the new page.
    held.push_front(std::move(h));
  }
  hand_over();
}

void App::Impl::page_listens(std::string event) {
  listened.insert(std::move(event));
  hand_over();
}

void App::Impl::page_gone() {
  ++page;
  listened.clear();
  // The list is emptied before the callbacks run, so each delivery is told once. Events in `held`
  // stay there for the next page.
  for (auto& d : std::exchange(heard, {}))
    if (auto delivery = d.lock()) delivery->dropped();
}

void App::Impl::window_gone() {
  page_gone();
  // An event in flight has no known outcome, so it joins the held ones and is told unreachable;
  // with `handing` empty, its late answer is ignored.
  if (handing) held.push_front(std::move(*handing));
  handing.reset();
  for (auto& h : std::exchange(held, {}))
    if (auto d = h.delivery.lock()) d->unreachable(window_closed);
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
    // Passing a code keeps exit hooks from preventing the restart.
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

}  // namespace desktop
