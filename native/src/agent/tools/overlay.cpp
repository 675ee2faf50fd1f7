// Text overlays against the footage: safe placement of set_text_variants and
// the overlay checks that lint_project adds to the window's own.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "agent/mod.hpp"
#include "agent/tools/native.hpp"
#include "support/numbers.hpp"

namespace agent::tools {

namespace {

using native::member;
using native::number_at;
using native::text_at;

// Finds heights where overlay text stays clear of faces and on-screen words, and warns about text
// that covers them. For placement, the variants are scanned for a `place` key, the target clips
// are looked up in the window's state, their free strips are intersected, and a `y` is written
// into each layer marked "safe" before the call is forwarded. Linting asks for the full state
// instead, estimates a box per layer and measures how much of it lies on detected areas. Both use
// the analysis of a clip's recording within its trim, but placement fails without detection data
// where linting skips the clip.
struct Preset {
  std::string_view name;
  double y;
  double size;
};
// `y` is the text's centre in percent of the frame height, `size` is in pixels of a frame whose
// shorter side is 1080. On 1080 x 1920, hook_top's 18 is therefore pixel 345.6 from the top.
constexpr Preset kPresets[] = {{"hook_top", 18, 84},
                               {"hook_box", 20, 72},
                               {"lower_third", 74, 52},
                               {"price_badge", 14, 72},
                               {"cta_bottom", 78, 64}};
constexpr Preset kNoPreset{"", 22, 84};

// A missing preset, one that is not text and an unknown name all end in kNoPreset, so callers get
// usable numbers in every case.
const Preset& preset_of(const Value& layer) {
  if (auto name = text_at(layer, "preset"))
    for (const Preset& p : kPresets)
      if (p.name == *name) return p;
  return kNoPreset;
}

// The shorter side, a NaN operand ignored (fmin).
double shorter(double w, double h) { return std::fmin(w, h); }

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes of non-ASCII names can be where char is signed.
bool same_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The layers a variant holds: its `layers` list, or the variant itself when it
// has no `layers` key; nothing when `layers` is not a list.
template <class V, class F>
void each_layer(V& variant, F&& f) {
  if (variant.is_object() && variant.contains("layers")) {
    // On a const variant, operator[] must not be used with a missing key, so the contains check
    // above has to stay in front of it.
    auto& layers = variant["layers"];
    if (!layers.is_array()) return;
    for (auto& layer : layers) f(layer);
    return;
  }
  f(variant);
}

// Characters (code points) of a UTF-8 text, and its first n of them.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. "é" is C3 A9: the first byte
  // counts, the second does not, giving one character.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stopping at the lead byte of character n + 1, not at byte n, keeps the continuation bytes
      // of the last character, so the cut never splits one. A shorter text is returned whole.
      if (count == n) break;
      ++count;
    }
    ++i;
  }
  return std::string(s.substr(0, i));
}

}  // namespace

namespace native {

// Width and height fall back separately, so a state with only a width of 720 gives 720 x 1920.
std::pair<double, double> output_size(const Value& state) {
  double w = 1080, h = 1920;
  if (const Value* output = member(state, "output")) {
    if (auto v = number_at(*output, "width")) w = *v;
    if (auto v = number_at(*output, "height")) h = *v;
  }
  return {w, h};
}

}  // namespace native

double preset_y(const Value& layer) {
  if (auto y = number_at(layer, "y")) return *y;
  return preset_of(layer).y;
}

// Half the height of the text block in percent of the frame height, plus 1 percent of margin. One
// line at size 84 on 1080 x 1920 gives 84 * 1.2 / 1920 * 100 * 0.5 + 1 = 3.625.
double layer_half(const Value& layer, std::string_view text, double width, double height) {
  const double m = shorter(width, height);
  // The frame is scaled until its shorter side is 1080, the scale the sizes are given in: 2160 x
  // 3840 becomes 1080 x 1920.
  const double ref_w = 1080 * width / m, ref_h = 1080 * height / m;
  double size = number_at(layer, "size").value_or(preset_of(layer).size);
  const Value* wrap = member(layer, "wrap");
  // Shrinking is for layers that leave the size open. A `size` key of whatever type turns it off,
  // and so does `wrap` set to false.
  const bool fit = !member(layer, "size") && !(wrap && wrap->is_boolean() && !wrap->get<bool>());
  auto lines = [&](double s) { return vision::fit_text(text, ref_w, s); };
  // Text that needs four or more lines steps down to 72, then 64, then 56, taking the first size
  // that gets below four lines; 56 is taken without a test. Among the presets only those with size
  // 84 can get here.
  if (fit && size > 72 && lines(size) >= 4) size = lines(72) < 4 ? 72 : lines(64) < 4 ? 64 : 56;
  // At least one line is counted, so that text without lines still reserves some height.
  const double n = static_cast<double>(std::max<std::uint64_t>(lines(size), 1));
  return n * size * 1.2 / ref_h * 100 * 0.5 + 1;
}

support::Result<std::vector<vision::Band>> clip_bands(commands::AppHandle& app, const Value& clip) {
  auto path = text_at(clip, "path");
  if (!path) return support::error("A clip has no path.");
  auto map = MONTAVO_TRY(analyze(app, *path));
  if (!map.screen_text || !map.faces)
    return support::error("Safe placement needs on-screen text and face detection (macOS).");
  // A trim that is missing or null means the whole recording, from 0 to its duration.
  // Resolver::place relies on this for untrimmed clips.
  const double start = number_at(clip, "trim_start").value_or(0);
  const double end = number_at(clip, "trim_end").value_or(map.duration);
  return vision::safe_bands(*map.screen_text, *map.faces, start, end);
}

// Changes `args` in place and may have set some layers before it fails, so callers should pass a
// copy, as set_text_variants does.
support::Result<void> place_safe_layers(commands::AppHandle& app, Value& args) {
  Value* variants = args.is_object() && args.contains("variants") ? &args["variants"] : nullptr;
  if (!variants || !variants->is_array() || variants->empty()) return {};
  bool marked = false;
  for (const Value& variant : *variants) {
    // A `place` key with a value other than "safe" counts too, because the second pass below also
    // has to take it out of the layers.
    if (member(variant, "place")) marked = true;
    each_layer(variant, [&](const Value& layer) {
      if (member(layer, "place")) marked = true;
    });
  }
  // Without a mark the window is not asked for its state and no recording is analyzed.
  if (!marked) return {};

  auto state = MONTAVO_TRY(agent::forward(app, "get_state", Value::object()));
  // Plain variables: a lambda below uses them, and Clang 14 refuses captured bindings.
  const auto output = native::output_size(state);
  const double w = output.first, h = output.second;
  const Value* sections_v = member(state, "sections");
  // `targets` holds pointers into this copy, so it must outlive them and stay unchanged.
  const Value sections = sections_v && sections_v->is_array() ? *sections_v : Value::array();

  std::vector<const Value*> targets;
  // `clip` wins over `section` when both are given. Clips match by exact id or name, and the first
  // match in project order is the only target.
  if (auto clip = text_at(args, "clip")) {
    for (const Value& section : sections) {
      const Value* clips = member(section, "clips");
      if (!clips || !clips->is_array()) continue;
      for (const Value& c : *clips) {
        if (text_at(c, "id") == *clip || text_at(c, "name") == *clip) {
          targets.push_back(&c);
          break;
        }
      }
      if (!targets.empty()) break;
    }
  } else if (auto wanted = text_at(args, "section")) {
    for (const Value& section : sections) {
      auto id = text_at(section, "id");
      auto name = text_at(section, "name");
      // The id must match exactly, the name only up to ASCII case. The search ends at the first
      // matching section, even if that one has no clips.
      if (id != *wanted && !(name && same_ascii_case(*name, *wanted))) continue;
      const Value* clips = member(section, "clips");
      if (clips && clips->is_array())
        for (const Value& c : *clips) targets.push_back(&c);
      break;
    }
  }
  if (targets.empty())
    return support::error("place: \"safe\" needs a clip, or a section with clips.");

  std::vector<vision::Band> bands;
  // The text will be shown over each target clip, so a strip must be free in all of them. The
  // first clip gives the starting strips and each later one narrows them.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto own = MONTAVO_TRY(clip_bands(app, *targets[i]));
    if (i == 0) {
      bands = std::move(own);
      continue;
    }
    std::vector<vision::Band> both;
    for (const auto& a : bands)
      for (const auto& b : own) {
        const double lo = std::max(a.y0, b.y0), hi = std::min(a.y1, b.y1);
        // Overlaps under 8 percent of the height are dropped as too thin. Strips 10–40 and 30–60
        // leave 30–40, while 10–35 and 30–60 share only 5 and leave nothing.
        if (hi - lo >= 8) both.push_back({lo, hi});
      }
    bands = std::move(both);
  }

  // The lambda below cannot return from this function, so it records the first error here and the
  // checks on `failed` stop further work.
  support::Result<void> failed;
  for (Value& variant : *variants) {
    if (!failed.ok()) break;
    each_layer(variant, [&](Value& layer) {
      if (!failed.ok() || !layer.is_object()) return;
      const Value* place = member(layer, "place");
      if (place && place->is_string() && place->get_ref<const std::string&>() == "safe") {
        const std::string text = text_at(layer, "text").value_or("");
        const double half = layer_half(layer, text, w, h);
        // The preset's height, or the layer's own `y`, is the wish passed to pick_y; the result
        // then overwrites `y`.
        auto y = vision::pick_y(bands, preset_y(layer), half);
        if (!y) {
          failed = support::error(
              "No strip of the frame is free of faces and on-screen text there; set y yourself "
              "or use a smaller size.");
          return;
        }
        layer["y"] = *y;
      }
      layer.erase("place");
    });
  }
  return failed;
}

// Estimates the box as left, top, right and bottom in fractions of the frame. Ten characters at
// size 72 on 1080 x 1920 are 10 * 72 * 0.56 / 1080 = 0.373 wide and 72 * 1.2 / 1920 = 0.045 high.
vision::Box layer_box(const Value& layer, double width, double height) {
  const double m = shorter(width, height);
  const std::string text = text_at(layer, "text").value_or("");
  std::size_t lines = 1, longest = 0, start = 0;
  // The loop runs one step past the text so that the last line, which has no line break after it,
  // is measured too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      longest = std::max(longest, chars(std::string_view(text).substr(start, i - start)));
      if (i < text.size()) ++lines;
      start = i + 1;
    }
  }
  const double size = number_at(layer, "size").value_or(72);
  const double x = number_at(layer, "x").value_or(50);
  const double y = number_at(layer, "y").value_or(50);
  // Only explicit line breaks make new lines here; a line too long for the frame is capped at the
  // full width.
  const double w = std::min(static_cast<double>(longest) * size * 0.56 / (1080 * width / m), 1.0);
  const auto align = text_at(layer, "align");
  double x0 = x / 100 - w / 2;
  if (align == "left") x0 = x / 100;
  if (align == "right") x0 = x / 100 - w;
  const double half =
      std::min(size * static_cast<double>(lines) * 1.2 / (1080 * height / m), 1.0) * 0.5;
  return {x0, y / 100 - half, x0 + w, y / 100 + half};
}

support::Result<std::vector<Value>> vision_lint(commands::AppHandle& app) {
  Value detail = Value::object();
  // The full answer is needed for `sections_full`, whose clips name their trims `trim_start_secs`
  // and `trim_end_secs`, unlike the keys clip_bands reads.
  detail["detail"] = "full";
  auto state = MONTAVO_TRY(agent::forward(app, "get_state", std::move(detail)));
  const auto [w, h] = native::output_size(state);
  const Value* sections = member(state, "sections_full");
  std::vector<Value> issues;
  if (!sections || !sections->is_array()) return issues;

  using Pair = std::pair<std::string, Value>;
  auto pairs_of = [](const Value& owner, std::vector<Pair>& out) {
    const Value* variants = member(owner, "text_variants");
    if (!variants || !variants->is_array()) return;
    for (const Value& v : *variants) {
      const Value* layers = member(v, "layers");
      if (!layers || !layers->is_array()) continue;
      const std::string name = text_at(v, "name").value_or("");
      for (const Value& layer : *layers) out.emplace_back(name, layer);
    }
  };
  // The share is taken of the text box, not of the face or the footage text. A box of 0.4 x 0.05
  // with 0.1 x 0.05 of it over a face gives 0.25, above the 0.2 limit.
  auto covered = [](const vision::Box& a, const vision::Box& s, double area) {
    return std::max(0.0, std::min(a[2], s[2]) - std::max(a[0], s[0])) *
           std::max(0.0, std::min(a[3], s[3]) - std::max(a[1], s[1])) / area;
  };
  auto whole = [](double secs) { return support::numbers::fixed(secs, 0); };

  for (const Value& section : *sections) {
    std::vector<Pair> shared;
    pairs_of(section, shared);
    const Value* clips = member(section, "clips");
    if (!clips || !clips->is_array()) continue;
    for (const Value& clip : *clips) {
      std::vector<Pair> pairs;
      pairs_of(clip, pairs);
      // Section variants are checked against each clip of the section, next to the clip's own,
      // since the footage differs per clip.
      pairs.insert(pairs.end(), shared.begin(), shared.end());
      if (pairs.empty()) continue;
      auto path = text_at(clip, "path");
      if (!path) continue;
      auto map = analyze(app, *path);
      // A recording that cannot be analyzed, or has no detection data, is passed over so that the
      // other clips still get their checks.
      if (!map || !map->screen_text || !map->faces) continue;
      const double t0 = number_at(clip, "trim_start_secs").value_or(0);
      const double t1 = number_at(clip, "trim_end_secs").value_or(map->duration);
      const std::string clip_name = text_at(clip, "display_name").value_or(*path);
      const Value* id = member(clip, "id");
      const Value target = id ? *id : Value(nullptr);
      auto issue = [&](const char* rule, std::string message) {
        Value v = Value::object();
        v["rule"] = rule;
        v["severity"] = "warn";
        v["message"] = std::move(message);
        v["target"] = target;
        issues.push_back(std::move(v));
      };
      for (const auto& [variant, layer] : pairs) {
        const vision::Box box = layer_box(layer, w, h);
        // Empty text has a box without area; the small floor prevents a division by zero and the
        // share comes out as 0.
        const double area = std::max((box[2] - box[0]) * (box[3] - box[1]), 1e-9);
        std::string text = text_at(layer, "text").value_or("");
        std::replace(text.begin(), text.end(), '\n', ' ');
        text = first_chars(text, 30);
        for (const auto& face : *map->faces) {
          // Only detections inside the trimmed part count. One that ends exactly where the trim
          // starts does not overlap it.
          if (!(face.end > t0 && face.start < t1)) continue;
          if (covered(box, face.box, area) > 0.2) {
            issue("overlay_on_face",
                  support::fmt("{} \u00b7 {}: \"{}\" covers a face ({}\u2013{} s); try place: "
                               "\"safe\".",
                               clip_name, variant, text, whole(std::max(face.start, t0)),
                               whole(std::min(face.end, t1))));
            // One warning per layer and rule is enough; the same layer can still get one for
            // on-screen text below.
            break;
          }
        }
        for (const auto& span : *map->screen_text) {
          if (!(span.end > t0 && span.start < t1)) continue;
          if (covered(box, span.box, area) > 0.15) {
            issue("overlay_on_screen_text",
                  support::fmt("{} \u00b7 {}: \"{}\" sits on \"{}\" in the footage; try place: "
                               "\"safe\".",
                               clip_name, variant, text, first_chars(span.text, 30)));
            break;
          }
        }
      }
    }
  }
  return issues;
}

namespace native {

support::Result<ToolOutput> set_text_variants(commands::AppHandle& app, const Value& args) {
  Value call = args;
  MONTAVO_TRY_VOID(place_safe_layers(app, call));
  auto answer = MONTAVO_TRY(agent::forward(app, "set_text_variants", std::move(call)));
  return ToolOutput{{}, std::nullopt, std::move(answer)};
}

support::Result<ToolOutput> lint_project(commands::AppHandle& app, const Value&) {
  auto answer = MONTAVO_TRY(agent::forward(app, "lint_project", Value::object()));
  auto extra = MONTAVO_TRY(vision_lint(app));
  // The extra issues are added only if the window answered with an issue list; other answers pass
  // through unchanged.
  if (answer.is_object() && answer.contains("issues") && answer["issues"].is_array()) {
    Value& issues = answer["issues"];
    for (Value& issue : extra) issues.push_back(std::move(issue));
    bool ok = true;
    // `ok` is worked out again over the joined list. Only severity "error" clears it, so the
    // warnings from vision_lint leave it true.
    for (const Value& issue : issues)
      if (text_at(issue, "severity") == "error") ok = false;
    answer["ok"] = ok;
  }
  return ToolOutput{{}, std::nullopt, std::move(answer)};
}

}  // namespace native

}  // namespace agent::tools
