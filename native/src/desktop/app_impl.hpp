#pragma once
// Internals shared by the application and its plug-ins.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/app.hpp"
#include "desktop/file_server.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace desktop {

struct App::Impl {
  App* self = nullptr;
  Config config;
  std::shared_ptr<support::ManagedState> state;
  std::map<std::string, PluginCommand::Run, std::less<>> plugin_commands;  // "dialog:open"
  InvokeHandler invoke;
  std::function<support::Result<void>(App&)> setup;
  std::vector<std::function<void(App&, const std::string&)>> on_menu;
  std::vector<std::function<void(App&, WindowEvent&)>> on_window;
  std::vector<std::function<void(App&, ExitRequest&)>> on_exit_requested;
  std::vector<std::function<void(App&)>> on_exit;

  std::shared_ptr<Scope> asset_scope = std::make_shared<Scope>();
  Scope fs_scope;
  std::unique_ptr<FileServer> files;
  Menu menu;
  std::filesystem::path executable;

  GMainLoop* loop = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  GtkAccelGroup* accel = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;

  bool setup_done = false;
  struct Call {
    std::string text;
    WebKitScriptMessageReply* reply;
    JSCContext* context;  // owned reference
  };
  std::deque<Call> queued_calls;
  // Calls after setup whose text is being read, in the order they came: a large
  // text is read on the task pool so that the main loop keeps drawing, and the
  // calls behind it wait for it, so every call is still dispatched in order.
  struct Reading {
    Call call;
    std::optional<support::Result<support::json::Document>> parsed;
  };
  std::deque<std::shared_ptr<Reading>> reading;
  // Events handed over with deliver (main thread): held until the page says
  // it listens for them, then given to it one at a time in the order they came.
  struct Held {
    std::string event;
    std::string payload;
    std::weak_ptr<commands::Delivery> delivery;
  };
  std::deque<Held> held;
  std::optional<Held> handing;  // with the page, which has yet to say whether it heard it
  std::set<std::string, std::less<>> listened;           // by the current page
  std::vector<std::weak_ptr<commands::Delivery>> heard;  // by the current page
  std::uint64_t page = 0;  // counts the pages gone, so that a late answer is told apart

  bool exiting = false;
  std::atomic<bool> view_gone{false};  // read by try_emit and deliver on any thread
  bool restarting = false;
  int exit_code = 0;

  // Drag and drop: paths of the drag in progress.
  bool drag_inside = false;
  std::vector<std::string> drag_paths;
  bool drop_pending = false;
  int drop_x = 0, drop_y = 0;

#if MONTAVO_TEST_BUILD
  std::deque<nlohmann::json> scripted_answers;
#endif
  // The update on offer since the last check (updater plug-in).
  std::mutex update_mutex;
  std::optional<nlohmann::json> offered_update;

  void handle_message(Call call);
  void dispatch(Call call);
  void dispatch_parsed(Call call, support::Result<support::json::Document> parsed);
  void dispatch_read();
  void hand_over();
  void handed(std::uint64_t to_page, bool was_heard);
  void page_listens(std::string event);
  void page_gone();    // a new page load committed, or the web process ended
  void window_gone();  // the view is destroyed
  void handle_exit(std::optional<int> code);
  void close_requested();
  void render_menu();
};

// The arguments {event, payload} of the page's dispatch function.
GVariant* event_arguments(const std::string& event, const std::string& payload);

// Replies on the main thread, exactly once.
// Takes over the references of reply and context.
Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* context);
std::string reply_json(const Reply& r);
App::Impl& impl_of(App& app);

// The webview's handlers (webview.cpp) and the drag and drop of files onto the
// window (drag_drop.cpp), connected by the builder.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data);
gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data);
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data);
void connect_drag_and_drop(App::Impl& impl);

}  // namespace desktop
