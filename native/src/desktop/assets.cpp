/*
 * Finds embedded files by exact path and unpacks their brotli streams into strings.
 */
#include "desktop/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace desktop::assets {

std::span<const Entry> table() {
  // Built on the first call and kept until the process ends, so spans and Entry pointers stay
  // valid.
  static const std::vector<Entry> entries = detail::build_table();
  return entries;
}

const Entry* find(std::string_view path) {
  const auto t = table();
  // The binary search relies on the sort order; it yields the first entry not below `path`, hence
  // the equality check.
  auto it = std::lower_bound(t.begin(), t.end(), path,
                             [](const Entry& e, std::string_view p) { return e.path < p; });
  return it != t.end() && it->path == path ? &*it : nullptr;
}

std::optional<std::string> decompress(const Entry& entry) {
  // A stream that unpacks to more than original_size fails in the decoder, one that unpacks to
  // less fails the size check.
  std::string out(entry.original_size, '\0');
  size_t size = out.size();
  if (BrotliDecoderDecompress(entry.data.size(), reinterpret_cast<const uint8_t*>(entry.data.data()),
                              &size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != entry.original_size)
    return std::nullopt;
  return out;
}

}  // namespace desktop::assets
