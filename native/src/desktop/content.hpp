#pragma once
// What the app scheme and the local-file server answer: content types by file
// extension, and the embedded page with its fallbacks.
#include <optional>
#include <string>
#include <string_view>

#include "desktop/assets.hpp"

namespace desktop {

// "video/mp4" for "/a/b.MP4"; "application/octet-stream" when unknown.
std::string_view content_type(std::string_view path);

struct Asset {
  std::string path;  // the table path actually served
  std::string_view content_type;
  const assets::Entry* entry = nullptr;
};

// The request path (query and fragment already removed) to the table entry:
// exact, then with ".html", then as a folder's "/index.html", last "/index.html".
std::optional<Asset> resolve_asset(std::string_view request_path);

}  // namespace desktop
