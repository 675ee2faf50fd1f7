#pragma once
// The application's configuration, compiled in: identity, the one window, the
// page's security settings and capability, the shipped helper programs and the
// self-update settings. Nothing of it is read from a file at run time; the
// desktop layer builds the window and its permissions from it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lib::config {

struct Identity {
  std::string product_name;  // also the window title
  std::string version;       // semantic version
  std::string identifier;    // bundle identifier; names the app data folder
  std::string description;
};

struct Window {
  std::string label;  // the only label the native code addresses
  std::string url;    // page of the embedded front end
  std::string title;
  int width = 0, height = 0;           // initial inner size, logical pixels
  int min_width = 0, min_height = 0;   // no maximum
  bool background_throttling = false;  // timers keep full speed when hidden
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, visible = true, focus = true, center = false;
  bool zoom_hotkeys = false;      // no keyboard zoom of the page
  bool private_browsing = false;  // local storage persists between runs
  bool native_file_drop = true;   // drops arrive as the framework's drag events
};

// A path pattern; "$HOME/**" style, with a leading path variable or absolute.
struct Scope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct Security {
  std::string content_security_policy;  // empty: none
  Scope asset_scope;                    // local-file URL scheme; the demo folder is added at setup
};

// Plug-in operations the page may call, by group; everything else is refused.
struct Grant {
  std::string group;
  std::vector<std::string> operations;
};

struct Capability {
  std::string window;  // applies to pages the application serves itself in this window
  std::vector<Grant> grants;
  Scope fs_scope;                           // every file-system operation
  std::vector<std::string> shell_programs;  // programs the opener may run: none
};

struct Updater {
  std::vector<std::string> endpoints;  // signed update manifest
  std::string pubkey;                  // Base64 of a minisign public-key file
};

struct Bundle {
  std::string frontend_dist;               // relative to the native source folder
  std::string dev_url;                     // development server of the editor
  std::vector<std::string> external_bins;  // shipped beside the executable
};

struct AppConfig {
  Identity identity;
  Window window;
  Security security;
  Capability capability;
  Updater updater;
  Bundle bundle;
};

const AppConfig& app();

// The product web service (notices, latest-version check): an HTTPS origin
// without a trailing slash.
std::string_view service_origin();
// Store path of the update check: page prefix and product id (capital letters and digits).
std::string_view store_page_prefix();
std::string_view store_product_id();

// The platform name the product web service knows this build by.
inline constexpr std::string_view platform = "linux";

}  // namespace lib::config
