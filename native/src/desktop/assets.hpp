#pragma once
// The embedded front end: every file of the built editor, each one brotli stream.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::assets {

struct Entry {
  std::string_view path;  // "/index.html", "/assets/index-<hash>.js", ...
  std::string_view data;  // brotli-compressed bytes
  std::size_t original_size = 0;
};

// Sorted by path.
std::span<const Entry> table();

// Exact-path lookup; nullptr when absent.
const Entry* find(std::string_view path);

// The file's bytes; nullopt when the stream is damaged.
std::optional<std::string> decompress(const Entry& entry);

namespace detail {
std::vector<Entry> build_table();  // generated
}

}  // namespace desktop::assets
