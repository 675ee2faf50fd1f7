/*
 * Turns the font files on disk into a list of families that a command hands out. scan gathers
 * paths from the root folders, sorts them, loads each file into memory and has FreeType open its
 * faces; face_info reduces a face to names, metrics, weight and style, or rejects it. Accepted
 * faces are merged by family name, and the best-scoring face supplies the subtitle name and the
 * scale. One FreeType library object serves a whole scan. The command keeps its result in a
 * process-wide cache guarded by a mutex.
 */
#include "commands/fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "commands/table.hpp"
#include "support/text.hpp"
#include "support/thread_pool.hpp"

namespace commands::fonts {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t max_file_size = 80u * 1024 * 1024;

// Reads without a bounds check: the caller must make sure that the four bytes from `at` lie within
// `d`.
std::uint32_t be32(std::span<const std::uint8_t> d, std::size_t at) {
  return (std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) |
         (std::uint32_t(d[at + 2]) << 8) | std::uint32_t(d[at + 3]);
}

// A big-endian u16 field of a raw table; 0 when the table is too short for it.
std::uint16_t field16(const std::vector<std::uint8_t>& table, std::size_t at) {
  if (table.size() < at + 2) return 0;
  return std::uint16_t((table[at] << 8) | table[at + 1]);
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Expects a code point that is not a surrogate, which decode_utf16be ensures. U+00E9 takes the
// two-byte branch and becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

struct Decoded {
  std::string text;
  bool blank = true;  // empty or only white space
};

// UTF-16BE name string; nullopt on an unpaired surrogate. A trailing odd byte
// is no code unit and is ignored.
std::optional<Decoded> decode_utf16be(const FT_Byte* s, FT_UInt len) {
  Decoded out;
  for (FT_UInt i = 0; i + 1 < len; i += 2) {
    char32_t u = char32_t((s[i] << 8) | s[i + 1]);
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= len) return std::nullopt;
      char32_t lo = char32_t((s[i + 2] << 8) | s[i + 3]);
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The
      // extra step of `i` below skips the low half, which would otherwise be rejected as unpaired.
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    }
    if (!is_white_space(u)) out.blank = false;
    append_utf8(out.text, u);
  }
  return out;
}

// The first record with `name_id` on a Unicode platform (0, or 3 with encoding
// 0 or 1) whose string decodes, in table order.
std::optional<Decoded> first_name(FT_Face face, FT_UShort name_id) {
  FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != name_id) continue;
    bool unicode = name.platform_id == TT_PLATFORM_APPLE_UNICODE ||
                   (name.platform_id == TT_PLATFORM_MICROSOFT && name.encoding_id <= 1);
    if (!unicode) continue;
    // A record that does not decode is passed over, so a later one with the same id can still
    // supply the name.
    if (auto d = decode_utf16be(name.string, name.string_len)) return d;
  }
  return std::nullopt;
}

// The first call passes no buffer and just asks for the length; the second one copies the bytes. A
// missing table gives nullopt, while a present but empty one gives an empty vector.
std::optional<std::vector<std::uint8_t>> raw_table(FT_Face face, FT_ULong tag) {
  FT_ULong len = 0;
  if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &len) != 0) return std::nullopt;
  std::vector<std::uint8_t> table(len);
  if (len > 0 && FT_Load_Sfnt_Table(face, tag, 0, table.data(), &len) != 0) return std::nullopt;
  return table;
}

std::optional<FaceInfo> face_info(FT_Face face) {
  auto ass = first_name(face, 1);
  // Without name 1 the subtitle renderer would have nothing to match, so the face is dropped even
  // if it has a typographic family.
  if (!ass || ass->blank) return std::nullopt;
  FaceInfo info;
  info.ass_family = ass->text;
  auto typographic = first_name(face, 16);
  info.family = typographic && !typographic->blank ? typographic->text : info.ass_family;
  if (info.family.starts_with('.') || info.ass_family.starts_with('.')) return std::nullopt;
  if (face->units_per_EM == 0) return std::nullopt;

  auto os2 = raw_table(face, TTAG_OS2);
  double ascent = 0, descent = 0;
  if (os2) {
    // This table holds the descent as a positive distance, so it is negated to match the signed
    // value of the other branch. With 1900 and 500 at 2000 units per em the ratio is (1900 + 500)
    // / 2000 = 1.2. A table too short for these fields reads as 0 and fails the range check below.
    ascent = std::int16_t(field16(*os2, 74));
    descent = std::int16_t(-std::int16_t(field16(*os2, 76)));  // negation wraps in 16 bits
  } else if (auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA))) {
    ascent = hhea->Ascender;
    descent = hhea->Descender;
  }
  info.ratio = (ascent - descent) / double(face->units_per_EM);
  if (!(info.ratio >= 0.5 && info.ratio <= 3.0)) return std::nullopt;

  info.weight = os2 ? field16(*os2, 4) : 400;
  // When the flag is clear or the table is too short, the slant angle of the post table decides
  // instead.
  if (os2 && os2->size() >= 64 && (field16(*os2, 62) & 1)) {
    info.italic = true;
  } else if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST))) {
    info.italic = post->italicAngle != 0;
  }
  return info;
}

struct FreeType {
  FT_Library lib = nullptr;
  FreeType() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~FreeType() {
    if (lib) FT_Done_FreeType(lib);
  }
  FreeType(const FreeType&) = delete;
  FreeType& operator=(const FreeType&) = delete;
};

// FreeType reads from `data` without copying it, so the bytes must stay in place until
// FT_Done_Face; FaceInfo owns its strings and may outlive them. A null library yields no faces.
std::vector<FaceInfo> read_faces_with(FT_Library lib, std::span<const std::uint8_t> data) {
  std::vector<FaceInfo> faces;
  if (!lib) return faces;
  std::uint32_t count = 1;
  // A collection starts with this tag and states its number of faces at offset 8; the length check
  // covers that read.
  if (data.size() >= 12 && data[0] == 't' && data[1] == 't' && data[2] == 'c' && data[3] == 'f')
    count = be32(data, 8);
  for (std::uint32_t index = 0; index < count; ++index) {
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(lib, data.data(), FT_Long(data.size()), FT_Long(index), &face) != 0)
      continue;
    if (auto info = face_info(face)) faces.push_back(std::move(*info));
    FT_Done_Face(face);
  }
  return faces;
}

bool is_font_file(const fs::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() != 4) return false;  // ".ttf", ".otf", ".ttc"
  std::string lower;
  for (std::size_t i = 1; i < ext.size(); ++i) {
    char c = ext[i];
    lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  return lower == "ttf" || lower == "otf" || lower == "ttc";
}

// The face that represents a family; a lower score wins. The score is the distance from weight
// 400, plus 1000 for italics: upright 700 scores 300 and beats italic 400 with 1000.
struct Best {
  std::string ass_family;
  std::uint32_t score;
  double ratio;
};

struct FamilyAcc {
  std::vector<std::string> files;
  std::vector<std::uint16_t> weights;
  std::optional<Best> best;
};

std::mutex cache_mutex;
std::optional<std::vector<types::SystemFontFamily>> cache;

}  // namespace

std::vector<fs::path> default_roots() {
  std::vector<fs::path> roots{"/usr/share/fonts", "/usr/local/share/fonts"};
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  if (home) {
    roots.push_back(fs::path(home) / ".local/share/fonts");
    roots.push_back(fs::path(home) / ".fonts");
  }
  return roots;
}

void collect_files(const fs::path& folder, unsigned depth, std::vector<fs::path>& found) {
  // A root has depth 0, so folders at depth 3 are still read. The limit also ends the recursion
  // when a symbolic link points back to a parent folder.
  if (depth > 3) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::error_code kind_ec;
    if (fs::is_directory(path, kind_ec)) {  // follows symbolic links
      collect_files(path, depth + 1, found);
    } else if (is_font_file(path)) {
      found.push_back(path);
    }
  }
}

std::vector<FaceInfo> read_faces(std::span<const std::uint8_t> data) {
  FreeType ft;
  return read_faces_with(ft.lib, data);
}

std::vector<types::SystemFontFamily> scan(const std::vector<fs::path>& roots) {
  std::vector<fs::path> paths;
  for (const auto& root : roots) collect_files(root, 0, paths);
  // Component-wise, byte-wise order; a folder met as a root and below another
  // root yields its files twice, kept once.
  std::stable_sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  FreeType ft;
  std::map<std::string, FamilyAcc> families;
  std::vector<std::uint8_t> data;
  for (const auto& path : paths) {
    std::string text = support::path_text(path);
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec || size > max_file_size) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    data.resize(size);
    if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), std::streamsize(size))) continue;

    for (const FaceInfo& face : read_faces_with(ft.lib, data)) {
      FamilyAcc& acc = families[face.family];
      // Several faces of one collection can belong to the same family, and its path is listed
      // once.
      if (std::find(acc.files.begin(), acc.files.end(), text) == acc.files.end())
        acc.files.push_back(text);
      // Weights come from upright faces, so a family with nothing but italics ends up with an
      // empty list.
      if (!face.italic &&
          std::find(acc.weights.begin(), acc.weights.end(), face.weight) == acc.weights.end())
        acc.weights.push_back(face.weight);
      std::uint32_t score =
          std::uint32_t(std::abs(int(face.weight) - 400)) + (face.italic ? 1000u : 0u);
      // The strict comparison keeps the earlier face on a tie, which makes the sorted path order
      // decide.
      if (!acc.best || score < acc.best->score) acc.best = Best{face.ass_family, score, face.ratio};
    }
  }

  std::vector<types::SystemFontFamily> out;
  out.reserve(families.size());
  for (auto& [name, acc] : families) {
    types::SystemFontFamily f;
    f.family = name;
    // `best` is set whenever a family entry is created, because both happen for the same face.
    f.ass_family = acc.best->ass_family;
    f.files = std::move(acc.files);
    std::sort(acc.weights.begin(), acc.weights.end());
    f.weights = std::move(acc.weights);
    f.scale = std::round(acc.best->ratio * 1000.0) / 1000.0;
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<types::SystemFontFamily> scan_all() { return scan(default_roots()); }

void bind(CommandTable& table) {
  table.add("list_system_fonts", Runs::task, [](const Invocation&) -> Reply {
    {
      // The lock is released before the scan, so calls that overlap the first scan do not wait for
      // it but run their own.
      std::lock_guard lock(cache_mutex);
      if (cache) return reply(*cache);
    }
    std::vector<types::SystemFontFamily> families;
    try {
      families = support::blocking_pool().submit([] { return scan_all(); }).get();
    } catch (const std::exception& e) {
      // A failed scan leaves the cache empty, and the next call tries again.
      return support::error(support::fmt("Font scan failed: {}", e.what()));
    }
    std::lock_guard lock(cache_mutex);
    if (!cache) cache = families;  // the first completed scan stays
    return reply(families);
  });
}

}  // namespace commands::fonts
