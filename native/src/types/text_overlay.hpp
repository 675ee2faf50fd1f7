#pragma once
// Text overlays of a render job: named variants of styled text layers, and the
// installed font family a layer may use (also the element of the font list).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace types {

enum class OverlayFont { grotesk, mono, serif, sans, system };
MONTAVO_ENUM(OverlayFont, "grotesk", "mono", "serif", "sans", "system")

enum class OverlayAlign { left, center, right };
MONTAVO_ENUM(OverlayAlign, "left", "center", "right")

struct SystemFontFamily {
  std::string family;      // shown to the user; the key faces are grouped by
  std::string ass_family;  // the name the subtitle renderer finds the font by
  std::vector<std::string> files;
  std::vector<std::uint16_t> weights;  // distinct weights of the upright faces
  double scale = 1.0;                  // line height as a multiple of the font size
  bool operator==(const SystemFontFamily&) const = default;
};
MONTAVO_RECORD(SystemFontFamily, (family, required), (ass_family, required), (files, required),
               (weights, required), (scale, required))

// Sizes and tracking are pixels of a frame whose shorter side is 1080; x, y and
// opacity are percentages.
struct TextLayer {
  std::string id;
  std::string text;
  OverlayFont font = OverlayFont::grotesk;
  std::uint32_t weight = 400;
  OverlayAlign align = OverlayAlign::center;
  double size = 0;
  double x = 0;
  double y = 0;
  double rotation = 0;  // degrees, clockwise
  std::string color;    // RRGGBB, optionally with "#"
  double opacity = 100;
  double tracking = 0;
  bool shadow = false;
  bool stroke = false;
  bool box = false;
  std::optional<SystemFontFamily> system_font;  // used when font is system
  bool operator==(const TextLayer&) const = default;
};
MONTAVO_RECORD(TextLayer, (id, required), (text, required), (font, required), (weight, required),
               (align, required), (size, required), (x, required), (y, required),
               (rotation, required), (color, required), (opacity, required), (tracking, required),
               (shadow, required), (stroke, required), (box, required), (system_font, optional))

struct TextVariant {
  std::string id;
  std::string name;  // used in file names and render records
  std::vector<TextLayer> layers;
  bool operator==(const TextVariant&) const = default;
};
MONTAVO_RECORD(TextVariant, (id, required), (name, required), (layers, required))

}  // namespace types
