#pragma once
// A small, independent reader and patcher of TrueType files for the font-scan
// tests: reads table fields straight from the bytes and derives variants of a
// real font (renamed, re-weighted, italic, other metrics, collections).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sfnt {

using Bytes = std::vector<std::uint8_t>;

inline Bytes load(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void save(const std::filesystem::path& p, const Bytes& b) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline std::uint32_t u32(const Bytes& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
         (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}
inline std::uint16_t u16(const Bytes& b, std::size_t at) {
  return std::uint16_t((b[at] << 8) | b[at + 1]);
}
inline void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = std::uint8_t(v >> 8);
  b[at + 1] = std::uint8_t(v);
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, std::uint16_t(v >> 16));
  put16(b, at + 2, std::uint16_t(v));
}

// Offset of a table in a single-font file (font starting at `base`).
inline std::size_t table(const Bytes& b, std::string_view tag, std::size_t base = 0) {
  std::uint16_t n = u16(b, base + 4);
  for (std::uint16_t i = 0; i < n; ++i) {
    std::size_t rec = base + 12 + 16u * i;
    if (std::string_view(reinterpret_cast<const char*>(&b[rec]), 4) == tag) return u32(b, rec + 8);
  }
  throw std::runtime_error("no table " + std::string(tag));
}

struct Metrics {
  std::uint16_t units_per_em, weight, fs_selection;
  std::int16_t win_ascent, win_descent;
};

inline Metrics metrics(const Bytes& b) {
  std::size_t head = table(b, "head"), os2 = table(b, "OS/2");
  return {u16(b, head + 18), u16(b, os2 + 4), u16(b, os2 + 62), std::int16_t(u16(b, os2 + 74)),
          std::int16_t(u16(b, os2 + 76))};
}

inline void set_weight(Bytes& b, std::uint16_t w) { put16(b, table(b, "OS/2") + 4, w); }
inline void set_italic(Bytes& b, bool italic) {
  std::size_t at = table(b, "OS/2") + 62;
  put16(b, at, std::uint16_t(italic ? (u16(b, at) | 1) : (u16(b, at) & ~1u)));
  put32(b, table(b, "post") + 4, italic ? 0xFFF40000u : 0);  // italicAngle -12.0
}
inline void set_win_metrics(Bytes& b, std::uint16_t ascent, std::uint16_t descent) {
  std::size_t os2 = table(b, "OS/2");
  put16(b, os2 + 74, ascent);
  put16(b, os2 + 76, descent);
}

// Replaces every Windows/Unicode string of `name_id` whose text is `from` by
// `to` of the same length (the tables keep their layout).
inline void rename(Bytes& b, std::uint16_t name_id, std::u16string_view from,
                   std::u16string_view to) {
  if (from.size() != to.size()) throw std::logic_error("names must have the same length");
  std::size_t name = table(b, "name");
  std::uint16_t count = u16(b, name + 2), strings = u16(b, name + 4);
  int done = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::size_t rec = name + 6 + 12u * i;
    std::uint16_t platform = u16(b, rec), id = u16(b, rec + 6), len = u16(b, rec + 8);
    if (id != name_id || (platform != 0 && platform != 3) || len != from.size() * 2) continue;
    std::size_t at = name + strings + u16(b, rec + 10);
    bool match = true;
    for (std::size_t k = 0; k < from.size() && match; ++k) match = u16(b, at + 2 * k) == from[k];
    if (!match) continue;
    for (std::size_t k = 0; k < to.size(); ++k) put16(b, at + 2 * k, to[k]);
    ++done;
  }
  if (!done) throw std::runtime_error("name not found");
}

// A collection ("ttcf" 1.0) of the given single fonts; `declared` overrides
// the face count in the header.
inline Bytes collection(const std::vector<Bytes>& fonts, long declared = -1) {
  Bytes out(12 + 4 * fonts.size(), 0);
  out[0] = 't', out[1] = 't', out[2] = 'c', out[3] = 'f';
  put32(out, 4, 0x00010000);
  put32(out, 8, declared < 0 ? std::uint32_t(fonts.size()) : std::uint32_t(declared));
  for (std::size_t k = 0; k < fonts.size(); ++k) {
    while (out.size() % 4) out.push_back(0);
    std::size_t base = out.size();
    put32(out, 12 + 4 * k, std::uint32_t(base));
    Bytes font = fonts[k];
    std::uint16_t n = u16(font, 4);
    for (std::uint16_t i = 0; i < n; ++i) {  // table offsets count from the file start
      std::size_t rec = 12 + 16u * i;
      put32(font, rec + 8, u32(font, rec + 8) + std::uint32_t(base));
    }
    out.insert(out.end(), font.begin(), font.end());
  }
  return out;
}

}  // namespace sfnt
