/*
 * Answers two lookups: a media type from a path's extension, and an embedded asset from a request
 * path. Both work on the path text alone and keep no state. resolve_asset labels its result with
 * the type of the candidate that matched, so a page found through a fallback is typed as the HTML
 * it is.
 */
#include "desktop/content.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace desktop {

std::string_view content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 32> types{{
      {"aac", "audio/aac"},         {"avi", "video/x-msvideo"},   {"bmp", "image/bmp"},
      {"css", "text/css"},          {"csv", "text/csv"},          {"flac", "audio/flac"},
      {"gif", "image/gif"},         {"htm", "text/html"},         {"html", "text/html"},
      {"ico", "image/x-icon"},      {"jpeg", "image/jpeg"},       {"jpg", "image/jpeg"},
      {"js", "text/javascript"},    {"json", "application/json"}, {"m4a", "audio/mp4"},
      {"m4v", "video/x-m4v"},       {"mjs", "text/javascript"},   {"mkv", "video/x-matroska"},
      {"mov", "video/quicktime"},   {"mp3", "audio/mpeg"},        {"mp4", "video/mp4"},
      {"ogg", "audio/ogg"},         {"otf", "font/otf"},          {"png", "image/png"},
      {"svg", "image/svg+xml"},     {"ttf", "font/ttf"},          {"txt", "text/plain"},
      {"wasm", "application/wasm"}, {"wav", "audio/wav"},         {"webm", "video/webm"},
      {"webp", "image/webp"},       {"woff2", "font/woff2"},
  }};
  const auto slash = path.find_last_of('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // A leading dot marks a hidden file, not an extension: "/a/.png" stays application/octet-stream.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // Lowercases ASCII letters only, so the result does not depend on the process locale.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  if (ext == "woff") return "font/woff";
  for (const auto& [e, type] : types)
    if (e == ext) return type;
  return "application/octet-stream";
}

std::optional<Asset> resolve_asset(std::string_view request_path) {
  std::string base(request_path);
  if (base.empty() || base == "/") base = "/index.html";
  if (base.front() != '/') base.insert(base.begin(), '/');
  // The trailing slash is checked so that "/docs/" does not become "/docs//index.html".
  std::string folder_index = base.back() == '/' ? base + "index.html" : base + "/index.html";
  // "/docs" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html"; the order decides
  // which entry wins when several exist. nullopt is left for a table without even the last one.
  for (const std::string& candidate :
       {base, base + ".html", folder_index, std::string("/index.html")}) {
    if (const auto* e = assets::find(candidate))
      return Asset{candidate, content_type(candidate), e};
  }
  return std::nullopt;
}

}  // namespace desktop
