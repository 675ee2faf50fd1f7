#pragma once
// Installed font families for text layers: walks the font folders, reads every
// TrueType/OpenType face with FreeType and groups the faces into families. The
// first completed scan is cached for the rest of the run.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "types/text_overlay.hpp"

namespace commands {
class CommandTable;
}

namespace commands::fonts {

// One parsed face, before grouping.
struct FaceInfo {
  std::string family;      // typographic family (name 16), else name 1
  std::string ass_family;  // name 1: what the subtitle renderer matches
  double ratio = 0;        // (ascent - descent) / unitsPerEm
  std::uint16_t weight = 400;
  bool italic = false;
};

// The folders scanned on this platform, in order: the system and local font
// folders, then the user's (HOME, else USERPROFILE; none when neither is set).
std::vector<std::filesystem::path> default_roots();

// Appends the font files (.ttf, .otf, .ttc, any case) of `folder` and of up to
// three folder levels below it. Unreadable folders and entries add nothing.
void collect_files(const std::filesystem::path& folder, unsigned depth,
                   std::vector<std::filesystem::path>& found);

// The faces of one font file's bytes, in face-index order; faces that do not
// parse or lack a usable name or sane metrics are left out.
std::vector<FaceInfo> read_faces(std::span<const std::uint8_t> data);

// The families of every font file under `roots`, ordered by family name (bytes).
// Never fails: whatever cannot be read is left out.
std::vector<types::SystemFontFamily> scan(const std::vector<std::filesystem::path>& roots);
std::vector<types::SystemFontFamily> scan_all();  // scan(default_roots())

void bind(CommandTable& table);

}  // namespace commands::fonts
