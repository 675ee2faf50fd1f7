#pragma once
// The natively run tool arms of the dispatcher and the small pieces they share.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent/tools/tools.hpp"

namespace agent::tools::native {

// The member `key` of an object, or null (for a missing key or a non-object).
inline const Value* member(const Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}
inline std::optional<double> number_at(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  if (m && m->is_number()) return m->get<double>();
  return std::nullopt;
}
inline std::optional<std::string> text_at(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

// The output size of the open project from a get_state answer (1080 x 1920
// for values that are missing or not numbers).
std::pair<double, double> output_size(const Value& state);

// The map's notes joined by single spaces.
std::string notes_text(const media_map::MediaMap& map);
// "No words for this recording. {notes}" for a map without words.
support::Result<void> need_words(const media_map::MediaMap& map);
// The padded bounds of a take's words, its indices checked against the map.
support::Result<std::pair<double, double>> take_bounds(const media_map::MediaMap& map,
                                                       const media_map::Take& take);

// A decimal number text (sign, digits, point, exponent) or an infinity;
// none for anything else, NaN and hexadecimal forms included.
std::optional<double> parse_decimal(std::string_view text);

support::Result<ToolOutput> propose_split(commands::AppHandle& app, const Value& args);
support::Result<ToolOutput> split_recording(commands::AppHandle& app, const Value& args);
support::Result<ToolOutput> synthesize_voiceover(commands::AppHandle& app, const Value& args);
support::Result<ToolOutput> render_preview_frame(commands::AppHandle& app, const Value& args);
support::Result<ToolOutput> set_text_variants(commands::AppHandle& app, const Value& args);
support::Result<ToolOutput> lint_project(commands::AppHandle& app, const Value& args);
support::Result<ToolOutput> apply_recipe(commands::AppHandle& app, const Value& args);

// The name of a preview frame file in the system temp folder, before the id.
inline constexpr std::string_view kFramePrefix = "montavo_agent_frame_";

}  // namespace agent::tools::native
