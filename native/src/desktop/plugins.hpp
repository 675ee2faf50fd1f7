#pragma once
// The page-side facilities, one plug-in each. Page operations (argument keys as
// the page sends them):
//   dialog:open {directory?, multiple?, title?, defaultPath?, filters?[{name, extensions}]}
//       -> path | [paths] | null
//   dialog:save {title?, defaultPath?, filters?} -> path | null
//   dialog:message {text, title?, kind?: info|warning|error} -> null
//   dialog:ask {text, title?, kind?, okLabel?, cancelLabel?} -> bool
//   dialog:script {answers: [..]} (test builds only) -> null: the next dialogs
//       answer these values in order without showing
//   fs:exists {path} -> bool, or "forbidden path: {}" outside the fs scope
//   opener:open_url {url}, opener:open_path {path} -> null
//   process:restart -> (the process starts again)
//   updater:check -> {version, currentVersion, date?, body?} | null
//   updater:download_and_install {version, channel} -> null; progress events on
//       `channel`: {event: "Started", contentLength?} | {event: "Progress",
//       chunkLength} | {event: "Finished"}
// "app:name" and "app:version" are always there, and "app:listening {event}
// -> null", which the bridge script sends when an event gets its first listener.
#include <string>

#include "desktop/app.hpp"

namespace desktop::plugins {

Plugin dialog();
Plugin opener();
Plugin fs();
Plugin process();
// `endpoint`: the manifest URL; `public_key`: Base64 of the minisign public key.
// Without arguments: the build settings MONTAVO_UPDATE_ENDPOINT and
// MONTAVO_UPDATE_PUBKEY (CMake cache variables of the same names).
Plugin updater(std::string endpoint = MONTAVO_UPDATE_ENDPOINT,
               std::string public_key = MONTAVO_UPDATE_PUBKEY);

// Opens a URL or a path with the system (GIO, else xdg-open started directly).
support::Result<void> open_with_system(const std::string& url_or_path);

}  // namespace desktop::plugins
