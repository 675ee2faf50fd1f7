// The webview's side of the window: the app scheme, which pages may load or
// call native code, and permissions.
#include "desktop/app_impl.hpp"
#include "desktop/content.hpp"
#include "desktop/plugins.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace desktop {

namespace {
constexpr std::string_view log_target = "desktop::app";
}  // namespace

// The path is decoded, looked up and decompressed in turn; a failure at any of these steps leaves
// bytes empty, so they all end in the same not-found error.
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
  // WebKit may read the stream after this function has returned, so the bytes move into a heap
  // string. The GBytes free function deletes that string when the last reference goes.
  auto* owned = new std::string(std::move(*bytes));
  GBytes* data = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->content_type).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop just the local references: the response keeps the stream alive, and the stream
  // keeps the bytes.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// Compares scheme, host and port and ignores path and query. Scheme and host are lowercased first.
// An empty dev_url, or text on either side that does not parse, gives false.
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
    // Text before an "@" is user info, not the host. A URI that carries it, or that has no host,
    // gets no origin and so matches nothing.
    if (!g_uri_get_userinfo(parsed) && host && *host) {
      o.emplace();
      o->scheme = lower(g_uri_get_scheme(parsed));
      o->host = lower(host);
      o->port = g_uri_get_port(parsed);
      // GLib reports -1 when the URI names no port. Filling in the default makes http without a
      // port equal to http with port 80; for other schemes -1 stays and equals another missing
      // port.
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
  // The trailing slash stops a longer host that merely begins with the app origin from matching.
  // The bare origin is compared separately, and a null uri gives false.
  const std::string prefix = std::string(app_origin) + "/";
  return uri && (std::string_view(uri).starts_with(prefix) || std::string_view(uri) == app_origin);
}

}  // namespace

// TRUE tells WebKit that the decision has been made here; FALSE leaves it to WebKit's default
// handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  // Response decisions are of another class, so they must leave before the navigation cast below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // False for requests to open a new window, so even an app page is not loaded that way.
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
  // Also reached after a link went to the system, so the current page stays where it is.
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
    // A request for microphone and camera together is refused as a whole.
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
    // Each refusal answers the reply, so the caller's promise is rejected instead of staying
    // pending.
    webkit_script_message_reply_return_error_message(
        reply, "calls are only accepted from the app's own pages");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "the call is not a JSON text");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  // The signal lends the reply and the context, so each gets its own reference before being handed
  // on; an answer can then be sent after this handler returns. The text is freed right after the
  // call, so whatever outlives it needs a copy.
  webkit_script_message_reply_ref(reply);
  impl->handle_message({text, reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
  g_free(text);
  return TRUE;
}

}  // namespace desktop
