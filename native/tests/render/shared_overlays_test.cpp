// The window draws the overlay pictures and names them; the render looks them up
// by key, draws any it misses with the same fonts, and reads the job the window
// builds. Both sides test this one table.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "commands/generate.hpp"
#include "common/fixture.hpp"
#include "ffmpeg/overlay.hpp"
#include "support/json.hpp"
#include "types.hpp"

namespace {

namespace fs = std::filesystem;
using support::json::Value;

// Checks the render's overlay code against one shared JSON table: the keys made for section and
// clip text variants, the font files and line factors used to draw text, and the field names of a
// serialised GenerateConfig. Each test loads the table anew through table(), which records a
// failure and returns an empty object when the JSON does not parse. The key test gets its input
// from variants(), which makes numbered variants.
Value table() {
  auto doc = support::json::parse(
      test_common::read_file(fs::path(MONTAVO_SOURCE_DIR) / "native/tests/data/overlay_keys.json"));
  EXPECT_TRUE(doc.ok()) << doc.error();
  return doc.ok() ? doc->value : Value::object();
}

// Id and name are both "v" plus the index, so n = 2 gives v0 and v1, and n = 0 gives an empty
// list.
std::vector<types::TextVariant> variants(std::uint64_t n) {
  std::vector<types::TextVariant> out(n);
  for (std::uint64_t i = 0; i < n; ++i) out[i].id = out[i].name = "v" + std::to_string(i);
  return out;
}

TEST(SharedOverlays, DriverKeysAreTheKeysTheWindowDraws) {
  const Value t = table();
  ASSERT_FALSE(t["keys"].empty());
  for (const auto& c : t["keys"]) {
    std::vector<types::Section> sections;
    for (const auto& s : c["sections"]) {
      types::Section sec;
      sec.text_variants = variants(s["variants"].get<std::uint64_t>());
      for (const auto& n : s["clips"]) {
        types::Clip clip;
        clip.text_variants = variants(n.get<std::uint64_t>());
        sec.clips.push_back(clip);
      }
      sections.push_back(sec);
    }
    // Keys are gathered section by section in option order and compared as a list, so a changed
    // order fails as well as a missing key. Options with neither variant set are left out.
    std::vector<std::string> keys;
    const auto options = commands::generate::section_options(sections);
    for (std::size_t i = 0; i < options.size(); ++i)
      for (const auto& o : options[i])
        if (o.variant || o.section_variant)
          keys.push_back(commands::generate::RenderOption::key(o, i));
    EXPECT_EQ(keys, c["keys"].get<std::vector<std::string>>()) << c["what"].get<std::string>();
  }
}

TEST(SharedOverlays, RenderDrawsWithTheWindowsFontFilesAndLineFactors) {
  const Value t = table();
  ASSERT_EQ(t["fonts"].size(), 4u);
  const fs::path fonts = ffmpeg::overlay::resolve_fonts_dir(std::nullopt);
  for (const auto& f : t["fonts"]) {
    const std::string id = f["id"].get<std::string>();
    for (const auto& file : f["files"])
      EXPECT_TRUE(ffmpeg::overlay::is_font_file(fonts / file.get<std::string>()))
          << id << ": " << file.get<std::string>();
    types::TextLayer l;
    l.text = "A";
    l.size = 100;
    l.weight = 700;
    l.color = "#FFFFFF";
    l.font = *support::json::enum_from_name<types::OverlayFont>(id);
    // At the 1080 reference the subtitle font size is the line pitch: size x line factor.
    char pitch[32];
    // One decimal is printed because the value is matched as text: a line factor of 1.25 gives
    // "125.0".
    std::snprintf(pitch, sizeof pitch, "%.1f", 100 * f["line_factor"].get<double>());
    // The comma after the pitch closes that field, so "125.0" cannot match the start of a longer
    // number.
    const std::string style =
        support::fmt("Style: L0,{},{},", f["render_family"].get<std::string>(), pitch);
    EXPECT_NE(ffmpeg::overlay::ass_script({&l}, 1080, 1920).find(style), std::string::npos)
        << id << " lacks " << style;
  }
}

TEST(SharedOverlays, JobFieldsAreTheRenderJobsFields) {
  const Value t = table();
  std::set<std::string> expected;
  for (const auto& k : t["job_fields"]["sent"]) expected.insert(k.get<std::string>());
  for (const auto& k : t["job_fields"]["optional"]) expected.insert(k.get<std::string>());
  std::set<std::string> fields;
  // A default config is serialised just to list its field names, so a field left out of the JSON
  // when unset would make the sets differ.
  const Value job = support::json::to_value(types::GenerateConfig{});
  for (const auto& [k, v] : job.items()) fields.insert(k);
  EXPECT_EQ(fields, expected);
}

}  // namespace
