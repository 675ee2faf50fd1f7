/*
 * Turns text layers into ASS subtitle scripts and manages the temporary folder that holds scripts,
 * pictures and fonts for a render. OverlayJob::prepare must come first: it makes the folder and
 * fills its fonts subfolder. The write methods then add files and answer names relative to the
 * folder, until cleanup() removes it all. write_captions builds on them: it stores each caption
 * frame as a PNG, lets concat time the pictures to the clip's trim, and records the resulting list
 * by section and clip.
 */
#include "ffmpeg/overlay.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>

#include "ffmpeg/concat.hpp"
#include "support/base64.hpp"
#include "support/log.hpp"
#include "support/numbers.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/uuid.hpp"

namespace fs = std::filesystem;

namespace ffmpeg::overlay {

namespace {

constexpr std::string_view kLog = "ffmpeg::overlay";
// In ASS byte order, blue first. With border style 3 this outline colour is what fills the box
// behind the text.
constexpr std::string_view kOutline = "0C0B0B";

// Fixed decimals that keep the sign of a negative value that rounds to zero
// ("-0.00" for a rotation of 0, whose negation is -0.0), as subtitle authoring
// tools write it.
std::string dec(double v, int decimals) {
  std::string s = support::numbers::fixed(v, decimals);
  // signbit also catches -0.0, for which v < 0 is false. The look at s[0] prevents a second minus.
  if (std::signbit(v) && !s.empty() && s[0] != '-') s.insert(s.begin(), '-');
  return s;
}

// ASS alpha runs backwards: 00 is opaque and FF invisible. An opacity of 0.75 gives 255 * 0.25 =
// 63.75, rounded to 64, which is "40". Out-of-range opacities are clamped first, so the result
// always has two digits.
std::string alpha(double v) {
  v = std::clamp(v, 0.0, 1.0);
  long a = std::lround(255.0 * (1.0 - v));
  a = std::clamp(a, 0L, 255L);
  static constexpr char hex[] = "0123456789ABCDEF";
  return {hex[a >> 4], hex[a & 15]};
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// RRGGBB (with any leading "#") as the BBGGRR of ASS colours; white otherwise.
std::string ass_colour(std::string_view color) {
  std::string c(support::trim_ascii(color));
  std::size_t k = 0;
  while (k < c.size() && c[k] == '#') ++k;
  c.erase(0, k);
  // Short forms such as "#FFF" have the wrong length and also end up white.
  if (c.size() != 6 || !std::all_of(c.begin(), c.end(), is_hex)) return "FFFFFF";
  // The pairs are taken from the back: "#ff8000" becomes "0080ff", then "0080FF" after the loop.
  std::string out = c.substr(4, 2) + c.substr(2, 2) + c.substr(0, 2);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

// Makes text fit for one Dialogue line. Line breaks are unified first so that "\r\n" counts as one
// break; a raw newline would end the event, hence "\N". Braces are escaped because they would open
// an override block and hide the text inside. "a\r\nb{c}" becomes "a\Nb\{c\}".
std::string ass_text(std::string_view text) {
  std::string lf;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lf += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lf += text[i];
    }
  }
  std::string out;
  for (char c : lf) {
    if (c == '{')
      out += "\\{";
    else if (c == '}')
      out += "\\}";
    else if (c == '\n')
      out += "\\N";
    else
      out += c;
  }
  return out;
}

// The family name as the script refers to it, and the factor from a layer's pixel size to the ASS
// font size. The factor is needed because ASS sizes a font by its line height rather than its em
// square.
struct FontFace {
  std::string name;
  double line_factor;
};

FontFace font_face(const types::TextLayer& l) {
  switch (l.font) {
    case types::OverlayFont::grotesk:
      return {"Space Grotesk", 1.43};
    case types::OverlayFont::mono:
      return {"JetBrains Mono", 1.32};
    case types::OverlayFont::serif:
      return {"Lora", 1.49};
    case types::OverlayFont::sans:
      return {"Inter", 1.43};
    case types::OverlayFont::system:
      // A system layer without font details is drawn like grotesk, so a script never lacks a
      // family name for it.
      if (l.system_font) return {l.system_font->ass_family, l.system_font->scale};
      return {"Space Grotesk", 1.43};
  }
  return {"Space Grotesk", 1.43};
}

bool write_file(const fs::path& path, std::string_view bytes, std::string& error) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) {
    error = support::errno_text(errno);
    return false;
  }
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed by hand so that a failed flush, for instance on a full disk, shows in the stream state
  // before success is reported.
  f.close();
  if (!f) {
    // The stream can fail without setting errno; EIO then stands in so the message isn't one for
    // "no error".
    error = support::errno_text(errno ? errno : EIO);
    return false;
  }
  return true;
}


}  // namespace

// Keeps ASCII letters, digits, "_" and "-" and drops every other byte, including all bytes of a
// multi-byte UTF-8 character: "Été 1" becomes "t1". Different names can therefore give the same
// result.
std::string sanitize_variant_name(std::string_view name) {
  std::string out;
  for (char c : name)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-')
      out += c;
  return out.empty() ? "Variant" : out;
}

fs::path resolve_fonts_dir(const std::optional<fs::path>& resource_dir) {
  if (resource_dir) {
    std::error_code ec;
    fs::path p = *resource_dir / "fonts";
    // The error_code form doesn't throw: a folder that can't be examined counts as absent and the
    // fallback is used.
    if (fs::exists(p, ec)) return p;
  }
#ifdef MONTAVO_DEV_FONTS_DIR
  return fs::path(MONTAVO_DEV_FONTS_DIR);
#else
  return fs::path("fonts");
#endif
}

// Lists each file once, in the order first met, so a font shared by several layers is copied into
// the job only once.
std::vector<std::string> referenced_system_font_files(
    const std::vector<types::TextVariant>& variants) {
  std::vector<std::string> out;
  for (const auto& v : variants)
    for (const auto& l : v.layers)
      if (l.font == types::OverlayFont::system && l.system_font)
        for (const auto& f : l.system_font->files)
          if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  return out;
}

bool is_font_file(const fs::path& path) {
  std::error_code ec;
  // Folders and pipes are turned away before opening, since opening a pipe without a writer would
  // block.
  if (!fs::is_regular_file(path, ec)) return false;
  std::ifstream f(path, std::ios::binary);
  std::array<char, 4> head{};
  if (!f.read(head.data(), 4)) return false;
  const std::string_view h(head.data(), 4);
  // The known opening tags of TrueType, OpenType, collection and Type 1 files. The first needs its
  // explicit length because it contains zero bytes, which would otherwise end the string early.
  return h == std::string_view("\x00\x01\x00\x00", 4) || h == "OTTO" || h == "true" ||
         h == "ttcf" || h == "typ1";
}

// Layer i gets its own style "Li" and up to two events: the shadow on ASS layer 2i and the text on
// 2i + 1. A shadow thus lies under its own text but above all earlier layers, and the order of
// `layers` is the stacking order.
std::string ass_script(const std::vector<const types::TextLayer*>& layers, std::uint32_t width,
                       std::uint32_t height) {
  const double w = width, h = height;
  // Sizes refer to a picture whose shorter side is 1080. At 720x1280 the scale is 0.667, so a size
  // of 60 becomes 40 pixels.
  const double s = std::min(w, h) / 1080.0;
  std::string styles, events;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const types::TextLayer& l = *layers[i];
    const double p = std::max(l.size, 1.0) * s;
    const FontFace face = font_face(l);
    const double font_size = face.line_factor * p;
    // Positions are percentages of the picture: x = 50 at a width of 1080 is pixel 540.
    const double px = w * l.x / 100.0, py = h * l.y / 100.0;
    // 4, 5 and 6 are the middle row of the ASS numpad alignment, so \pos names the vertical centre
    // of the text and its left edge, centre or right edge.
    const int an = l.align == types::OverlayAlign::left    ? 4
                   : l.align == types::OverlayAlign::right ? 6
                                                           : 5;
    const std::uint32_t weight = std::clamp<std::uint32_t>(l.weight, 100, 900);
    // The style's Bold field is only on (-1) or off (0); the exact weight follows in the \b tag of
    // each event.
    const int bold = weight >= 700 ? -1 : 0;
    const double o = std::clamp(l.opacity / 100.0, 0.0, 1.0);
    int border = 1;
    double outline = 0;
    std::string outline_alpha = "FF";
    // A box takes precedence over a stroke. Border style 3 draws an opaque box, with the outline
    // width as its padding; at full opacity its alpha is "47". With neither, the outline has zero
    // width and is invisible.
    if (l.box) {
      border = 3;
      outline = 0.2 * p;
      outline_alpha = alpha(0.72 * o);
    } else if (l.stroke) {
      outline = 0.04 * p;
      outline_alpha = alpha(o);
    }
    const std::string style = support::fmt("L{}", i);
    const std::string text = ass_text(l.text);
    // \frz turns counter-clockwise, so the negated angle makes a positive rotation turn clockwise.
    // Shadow and text share these tags, which keeps them the same shape.
    const std::string tags =
        support::fmt("\\an{}\\frz{}\\b{}\\fs{}\\fsp{}", an, dec(-l.rotation, 2), weight,
                     dec(font_size, 1), dec(l.tracking * s, 2));
    styles += support::fmt(
        "Style: "
        "{},{},{},&H00FFFFFF,&H000000FF,&H00{},&H00{},{},0,0,0,100,100,0,0,{},{},0,{},0,0,0,1\n",
        style, face.name, dec(font_size, 1), kOutline, kOutline, bold, border, dec(outline, 2), an);
    // The soft shadow is a black copy of the text with its own blur, which as a separate event
    // leaves the text itself sharp. At p = 100 it sits 3 pixels lower with a blur of 12.
    if (l.shadow && !l.box)
      events += support::fmt(
          "Dialogue: "
          "{},0:00:00.00,9:59:59.99,{},,0,0,0,,{\\pos({},{}){}\\1c&H000000&\\1a&H{}&"
          "\\bord0\\shad0\\blur{}}{}\n",
          2 * i, style, dec(px, 1), dec(py + 0.03 * p, 1), tags, alpha(0.75 * o), dec(0.12 * p, 2),
          text);
    events += support::fmt(
        "Dialogue: "
        "{},0:00:00.00,9:59:59.99,{},,0,0,0,,{\\pos({},{}){}\\1c&H{}&\\1a&H{}&\\3c&H{}&\\3a&H{}&"
        "\\4c&H{}&\\4a&H{}&\\bord{}\\shad0}{}\n",
        2 * i + 1, style, dec(px, 1), dec(py, 1), tags, ass_colour(l.color), alpha(o), kOutline,
        outline_alpha, "000000", "FF", dec(outline, 2), text);
  }
  std::string out = "[Script Info]\nScriptType: v4.00+\n";
  // The script's resolution equals the output size, so the positions and sizes computed above are
  // output pixels.
  out += support::fmt("PlayResX: {}\nPlayResY: {}\n", width, height);
  // Wrap style 2 turns automatic wrapping off: lines break only at "\N", however wide the text is.
  out += "WrapStyle: 2\nScaledBorderAndShadow: yes\n\n[V4+ Styles]\n";
  // Names the fields in the order the Style lines above fill them; a change to one needs the same
  // change in the other.
  out +=
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
      "BackColour, "
      "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
      "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n";
  out += styles;
  out +=
      "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
      "Text\n";
  out += events;
  return out;
}

support::Result<OverlayJob> OverlayJob::prepare(const fs::path& fonts_dir,
                                                const std::vector<std::string>& font_files) {
  return prepare_in(support::paths::temp_dir(), fonts_dir, font_files);
}

support::Result<OverlayJob> OverlayJob::prepare_in(const fs::path& parent,
                                                   const fs::path& fonts_dir,
                                                   const std::vector<std::string>& font_files) {
  // A fresh name made with an exclusive mkdir: never an existing folder, never
  // one another user prepared, readable by this user only.
  fs::path dir;
  for (int attempt = 0;; ++attempt) {
    dir = parent / ("montavo_overlays_" + support::uuid::new_v4());
    if (::mkdir(dir.c_str(), 0700) == 0) break;
    // Saved at once, because later calls may overwrite errno.
    const int err = errno;
    // Only a name already taken is worth another try, up to nine in all; other errors end the loop
    // at once.
    if (err != EEXIST || attempt >= 8)
      return support::error(
          support::fmt("Failed to create overlay work dir: {}", support::errno_text(err)));
  }
  const OverlayJob job(dir);
  const fs::path fonts = dir / "fonts";
  if (::mkdir(fonts.c_str(), 0700) != 0) {
    const int err = errno;
    job.cleanup();
    return support::error(
        support::fmt("Failed to create overlay work dir: {}", support::errno_text(err)));
  }

  // System fonts are optional: one that is missing or can't be copied is logged and skipped. The
  // index in the new name keeps "/a/X.ttf" and "/b/X.ttf" apart as "sys0_X.ttf" and "sys1_X.ttf".
  for (std::size_t i = 0; i < font_files.size(); ++i) {
    const fs::path src(font_files[i]);
    if (!src.has_filename()) continue;
    if (!is_font_file(src)) {
      support::log::debug(kLog, support::fmt("Not a font file, passed over: {}", font_files[i]));
      continue;
    }
    const fs::path dst =
        fonts / support::fmt("sys{}_{}", i, support::utf8_lossy(src.filename().string()));
    std::error_code ec;
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
    if (ec)
      support::log::debug(
          kLog, support::fmt("Failed to copy font {}: {}", font_files[i], support::error_text(ec)));
  }

  // The bundled fonts, unlike the system ones, are required: an unreadable folder, a failed copy
  // or no usable font at all fails the job and removes its folder.
  std::error_code ec;
  fs::directory_iterator it(fonts_dir, ec);
  if (ec) {
    job.cleanup();
    return support::error(
        support::fmt("Overlay fonts not found at {}: {}", fonts_dir, support::error_text(ec)));
  }
  std::size_t copied = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path src = it->path();
    const std::string ext = src.extension().string();
    // Passes over names without an extension or with a bare dot, so there is something left after
    // the dot is cut off.
    if (ext.size() < 2 || !support::is_utf8(ext)) continue;
    const std::string_view e = std::string_view(ext).substr(1);
    if (!support::ascii_iequals(e, "ttf") && !support::ascii_iequals(e, "otf")) continue;
    if (!is_font_file(src)) continue;
    std::error_code cec;
    fs::copy_file(src, fonts / src.filename(), fs::copy_options::overwrite_existing, cec);
    if (cec) {
      job.cleanup();
      return support::error(
          support::fmt("Failed to copy font {}: {}", src, support::error_text(cec)));
    }
    ++copied;
  }
  if (copied == 0) {
    job.cleanup();
    return support::error(support::fmt("No overlay fonts found in {}", fonts_dir));
  }
  return job;
}

support::Result<std::string> OverlayJob::write_script(
    const std::string& key, const std::vector<const types::TextLayer*>& layers, std::uint32_t width,
    std::uint32_t height) const {
  const std::string name = key + ".ass";
  std::string err;
  if (!write_file(dir_ / name, ass_script(layers, width, height), err))
    return support::error(support::fmt("Failed to write overlay script: {}", err));
  return name;
}

support::Result<std::string> OverlayJob::write_png(const std::string& key,
                                                   std::string_view base64) const {
  auto bytes = support::base64::decode(support::trim_ascii(base64));
  if (!bytes)
    return support::error(support::fmt("Invalid overlay image for {}: {}", key, bytes.error()));
  // Valid base64 may still hold another kind of picture, such as a JPEG, which must not be stored
  // under a .png name.
  if (bytes->size() < 4 || std::string_view(*bytes).substr(0, 4) != "\x89PNG")
    return support::error(support::fmt("Overlay image for {} is not a PNG", key));
  const std::string name = key + ".png";
  std::string err;
  if (!write_file(dir_ / name, *bytes, err))
    return support::error(support::fmt("Failed to write overlay image: {}", err));
  return name;
}

support::Result<std::string> OverlayJob::write_text(const std::string& name,
                                                    std::string_view contents) const {
  std::string err;
  if (!write_file(dir_ / name, contents, err))
    return support::error(support::fmt("Failed to write {}: {}", name, err));
  return name;
}

void OverlayJob::cleanup() const {
  // Errors are dropped, so a second call on a folder already gone does no harm.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// Handles just the clips in `pairs`, looking up tracks by keys such as "s0_c2"; a clip without a
// track gets no table entry. The first failed write ends the work and leaves the entries made so
// far in `table`.
support::Result<void> write_captions(const OverlayJob& job, std::string_view caption_blank,
                                     const std::vector<types::Section>& sections,
                                     const std::map<std::string, types::CaptionTrack>& tracks,
                                     const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                                     CaptionTable& table) {
  // Written once and shared by the lists of all clips.
  const std::string blank = MONTAVO_TRY(job.write_png("caption_blank", caption_blank));
  for (const auto& [s, c] : pairs) {
    const std::string key = support::fmt("s{}_c{}", s, c);
    auto track = tracks.find(key);
    if (track == tracks.end()) continue;
    std::vector<concat::CaptionShot> shots;
    for (std::size_t k = 0; k < track->second.frames.size(); ++k) {
      const auto& frame = track->second.frames[k];
      std::string file = MONTAVO_TRY(job.write_png(support::fmt("cap_{}_{}", key, k), frame.png));
      shots.push_back({std::move(file), frame.start, frame.end});
    }
    if (s >= sections.size() || c >= sections[s].clips.size()) continue;
    const types::Clip& clip = sections[s].clips[c];
    // Negative trims count as 0. A trim from 2 to 7 gives t0 = 2 and a length of 5; without an end
    // the length stays open.
    const double t0 = clip.trim_start_secs ? std::max(*clip.trim_start_secs, 0.0) : 0.0;
    const double length = clip.trim_end_secs ? std::max(*clip.trim_end_secs, 0.0) - t0
                                             : std::numeric_limits<double>::infinity();
    auto list = concat::caption_concat_script(std::move(shots), blank, t0, length);
    if (!list) continue;
    const std::string name =
        MONTAVO_TRY(job.write_text(support::fmt("cap_{}.ffconcat", key), *list));
    table[{s, c}] = name;
  }
  return {};
}

}  // namespace ffmpeg::overlay
