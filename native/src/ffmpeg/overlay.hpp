#pragma once
// The overlay work folder of one render run: fonts for the subtitle filter,
// text overlays (ASS scripts or PNG pictures) and caption pictures with their
// ffconcat lists. ffmpeg runs inside it and finds everything by relative name.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"
#include "types/render_job.hpp"
#include "types/text_overlay.hpp"

namespace ffmpeg::overlay {

// Reduces a user-typed name to A-Z a-z 0-9 _ -; "Variant" when nothing is left.
std::string sanitize_variant_name(std::string_view name);

// The "fonts" folder among the application's resources when it exists, else
// the development folder fixed at build time.
std::filesystem::path resolve_fonts_dir(const std::optional<std::filesystem::path>& resource_dir);

// Installed font files named by the variants' system-font layers, first-seen order.
std::vector<std::string> referenced_system_font_files(
    const std::vector<types::TextVariant>& variants);

// Whether `path` is a regular file that starts like a TrueType/OpenType font or
// collection. Only such files are copied into a work folder.
bool is_font_file(const std::filesystem::path& path);

// The ASS (v4.00+) script of a text overlay over a width x height frame.
std::string ass_script(const std::vector<const types::TextLayer*>& layers, std::uint32_t width,
                       std::uint32_t height);

class OverlayJob {
 public:
  // A fresh private folder "montavo_overlays_{uuid}" in the system temp folder
  // (mode 0700) with the fonts of `fonts_dir` and the installed `font_files`
  // (as "sys{i}_{name}") in its "fonts" sub-folder.
  static support::Result<OverlayJob> prepare(const std::filesystem::path& fonts_dir,
                                             const std::vector<std::string>& font_files);
  // Same, but the folder is made inside `parent` (tests).
  static support::Result<OverlayJob> prepare_in(const std::filesystem::path& parent,
                                                const std::filesystem::path& fonts_dir,
                                                const std::vector<std::string>& font_files);

  const std::filesystem::path& dir() const { return dir_; }

  // "{key}.ass"
  support::Result<std::string> write_script(const std::string& key,
                                            const std::vector<const types::TextLayer*>& layers,
                                            std::uint32_t width, std::uint32_t height) const;
  // "{key}.png" from Base64 PNG data (white space around it allowed).
  support::Result<std::string> write_png(const std::string& key, std::string_view base64) const;
  support::Result<std::string> write_text(const std::string& name, std::string_view contents) const;
  // Removes the folder and everything in it; errors ignored.
  void cleanup() const;

 private:
  explicit OverlayJob(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

// Caption step: writes caption_blank.png, each frame picture of the tracks of
// the given (section, clip) pairs, and a "cap_{pair}.ffconcat" list for each
// clip with usable shots, entered in `table`.
using CaptionTable = std::map<std::pair<std::size_t, std::size_t>, std::string>;
support::Result<void> write_captions(const OverlayJob& job, std::string_view caption_blank,
                                     const std::vector<types::Section>& sections,
                                     const std::map<std::string, types::CaptionTrack>& tracks,
                                     const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                                     CaptionTable& table);

}  // namespace ffmpeg::overlay
