/*
 * Fills one AppConfig from constants and build macros and hands it out through app() as a single
 * read-only object for the life of the process. build() assigns in a fixed order, because the
 * window title and the capability's window are copied from fields filled earlier. The version,
 * update endpoint, update key and service origin pass through setting(), where a test build lets
 * an environment variable replace the compiled value. The service origin is cached apart from
 * AppConfig, and the two store strings come straight from their macros.
 */
#include "lib/config.hpp"

#include <cstdlib>
#include <string>

namespace lib::config {

namespace {

// The build's value; a test build lets the real-window tests point the version
// and the product's services at loopback stand-ins.
std::string setting(const char* test_variable, std::string value) {
#if MONTAVO_TEST_BUILD
  // A variable that is set but empty counts as unset, so the compiled value is returned instead.
  if (const char* v = std::getenv(test_variable); v && *v) return v;
#else
  (void)test_variable;
#endif
  return value;
}

AppConfig build() {
  AppConfig c;
  c.identity = {
      .product_name = "Montavo",
      .version = setting("MONTAVO_TEST_VERSION", MONTAVO_VERSION),
      .identifier = "com.quillwerk.montavo",
      .description = "Montavo — video editor for mass content production",
  };

  c.window.label = "main";
  c.window.url = "index.html";
  // Copied, not linked: identity has to be filled before this line, and a later change to the
  // product name would not reach the title.
  c.window.title = c.identity.product_name;
  c.window.width = 1200;
  c.window.height = 800;
  c.window.min_width = 900;
  c.window.min_height = 600;
  c.window.background_throttling = false;

  c.security.content_security_policy = "";
  c.security.asset_scope = {.allow = {"**"}, .deny = {}};

  // The grants below are tied to the window by its label, so both must stay the same string;
  // taking it from c.window keeps them equal.
  c.capability.window = c.window.label;
  c.capability.grants = {
      {"app",
       {"name", "version", "identifier", "bundle_type", "framework_version", "listen", "unlisten"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"new",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "is_checked",
        "set_checked",
        "set_accelerator",
        "set_icon",
        "popup",
        "set_as_app_menu",
        "set_as_window_menu",
        "set_as_help_menu"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_title", "set_tooltip",
        "set_visible", "set_show_menu_on_left_click"}},
      {"webview", {"webviews", "position", "size", "toggle_devtools"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "primary_monitor",
        "monitor_from_point",
        "cursor_position",
        "inner_position",
        "outer_position",
        "inner_size",
        "outer_size",
        "is_fullscreen",
        "is_minimized",
        "is_maximized",
        "is_focused",
        "is_decorated",
        "is_resizable",
        "is_maximizable",
        "is_minimizable",
        "is_closable",
        "is_visible",
        "scale_factor",
        "theme",
        "title",
        "internal_toggle_maximize"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"fs",
       {"exists", "mkdir", "read", "read_dir", "read_file", "read_text_file",
        "read_text_file_lines", "read_text_file_lines_next", "write"}},
      {"opener", {"open_url", "open_path", "execute"}},
      {"process", {"restart"}},
      {"updater", {"check", "download", "install", "download_and_install"}},
  };
  c.capability.fs_scope = {
      .allow = {"$HOME/**", "$DESKTOP/**", "$DOCUMENT/**", "$DOWNLOAD/**", "$VIDEO/**", "/tmp/**"},
      .deny = {},
  };
  c.capability.shell_programs = {};

  // The override replaces the whole URL, path included, while the compiled value is the host macro
  // with the manifest path appended.
  c.updater.endpoints = {setting("MONTAVO_TEST_UPDATE_ENDPOINT",
                                 std::string(MONTAVO_UPDATE_HOST) + "/updates/latest.json")};
  c.updater.pubkey = setting("MONTAVO_TEST_UPDATE_PUBKEY", MONTAVO_UPDATE_PUBKEY);

  c.bundle.frontend_dist = "../dist";
  c.bundle.dev_url = "http://127.0.0.1:5173";
  c.bundle.external_bins = {"binaries/ffmpeg", "binaries/ffprobe"};
  return c;
}

}  // namespace

const AppConfig& app() {
  // Built on the first call, and only once even if several threads arrive together. A test must
  // therefore set its variables before anything calls app(). The returned reference stays valid
  // until static objects are destroyed at exit.
  static const AppConfig config = build();
  return config;
}

std::string_view service_origin() {
  // The string is static because a view of it is returned; a view of a local string would dangle.
  // Like app(), it reads the environment on the first call only.
  static const std::string origin = setting("MONTAVO_TEST_SERVICE_ORIGIN", MONTAVO_SERVICE_ORIGIN);
  return origin;
}
std::string_view store_page_prefix() { return MONTAVO_STORE_PAGE_PREFIX; }
std::string_view store_product_id() { return MONTAVO_STORE_PRODUCT_ID; }

}  // namespace lib::config
