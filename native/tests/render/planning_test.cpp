// Planning of the videos of a job and their file names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands/generate.hpp"
#include "support/json.hpp"

using namespace commands::generate;
using types::TransitionKind;

namespace {

// Checks how a job turns into a list of videos and their file names. Sections are expanded into
// render options, the options are combined into one pick per section, and each combination becomes
// a plan that validate_plan either refuses or brings into range. The naming tests then fill
// patterns from such picks, confine the result to a single path component and make repeated names
// distinct. The small builders here take strings by value and move them, so a field that copies
// the string is filled before the one that takes it over.
types::TextVariant variant(std::string name) { return {"id-" + name, std::move(name), {}}; }

types::Clip clip(std::string display, std::vector<types::TextVariant> variants = {}) {
  types::Clip c;
  // Has to come before the move on the next line, which may leave display empty.
  c.path = "/clips/" + display;
  c.display_name = std::move(display);
  c.text_variants = std::move(variants);
  return c;
}

types::Section section(std::string name, std::vector<types::Clip> clips,
                       std::vector<types::TextVariant> variants = {}) {
  types::Section s;
  s.id = name;
  s.name = std::move(name);
  s.clips = std::move(clips);
  s.text_variants = std::move(variants);
  return s;
}

// Turns options into short readable keys. The section index is passed in because an option does
// not carry it; a test may give any number, as with 1 for the first list below.
std::vector<std::string> keys(const std::vector<RenderOption>& options, std::size_t section) {
  std::vector<std::string> out;
  for (const auto& o : options) out.push_back(RenderOption::key(o, section));
  return out;
}

}  // namespace

TEST(Planning, OptionsPerSectionInVariantClipVariantOrder) {
  auto plain = section("Body", {clip("a.mov"), clip("b.mov")});
  auto rich =
      section("Hook", {clip("a.mov", {variant("1"), variant("2"), variant("3")}), clip("b.mov")},
              {variant("s1"), variant("s2")});
  auto opts = section_options({plain, rich});
  ASSERT_EQ(opts.size(), 2u);
  EXPECT_EQ(keys(opts[0], 1), (std::vector<std::string>{"s1_c0_vx_svx", "s1_c1_vx_svx"}));
  // Section variants change slowest, then clips, then the clip's own variants. A clip without
  // variants still counts once, so this is 2 x (3 + 1) = 8 options.
  EXPECT_EQ(keys(opts[1], 0), (std::vector<std::string>{
                                  "s0_c0_v0_sv0", "s0_c0_v1_sv0", "s0_c0_v2_sv0", "s0_c1_vx_sv0",
                                  "s0_c0_v0_sv1", "s0_c0_v1_sv1", "s0_c0_v2_sv1", "s0_c1_vx_sv1"}));
  // The braces hold clip variant, section variant and clip, in that order, while the key prints
  // the clip first. An x marks a variant that is not set.
  EXPECT_EQ(RenderOption::key({std::nullopt, 1, 2}, 0), "s0_c2_vx_sv1");
  EXPECT_EQ(RenderOption::key({4, std::nullopt, 0}, 3), "s3_c0_v4_svx");
}

TEST(Planning, ProductFirstSectionMostSignificant) {
  std::vector<std::vector<RenderOption>> lists{
      {{std::nullopt, std::nullopt, 0}, {std::nullopt, std::nullopt, 1}},
      {{std::nullopt, std::nullopt, 0}},
      {{std::nullopt, std::nullopt, 0},
       {std::nullopt, std::nullopt, 1},
       {std::nullopt, std::nullopt, 2}}};
  // One option per section, with the last section changing fastest: 2 x 1 x 3 = 6.
  auto product = cartesian_product(lists);
  ASSERT_EQ(product.size(), 6u);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> firsts_lasts;
  for (const auto& c : product) firsts_lasts.push_back({c[0].clip, c[2].clip});
  EXPECT_EQ(firsts_lasts, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                              {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}));
  // A section without options leaves nothing to combine, so the product is empty. No sections at
  // all is different: it gives one empty combination.
  lists.push_back({});
  EXPECT_TRUE(cartesian_product(lists).empty());
  auto none = cartesian_product({});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].empty());
}

TEST(Planning, UntouchedPlanIsNeutralWithCuts) {
  auto p =
      untouched_plan({{1, std::nullopt, 2}, {std::nullopt, 0, 0}, {std::nullopt, std::nullopt, 1}});
  ASSERT_EQ(p.slots.size(), 3u);
  EXPECT_EQ(p.slots[0].clip_idx, 2u);
  EXPECT_EQ(p.slots[0].variant_idx, 1u);
  EXPECT_EQ(p.slots[1].section_variant_idx, 0u);
  EXPECT_TRUE(types::is_neutral(p.slots[2].treatment));
  // One transition per join, so three slots have two. The last check covers an empty combination,
  // where slots minus one must not wrap around.
  EXPECT_EQ(p.transitions, (std::vector<TransitionKind>(2, TransitionKind::cut)));
  EXPECT_TRUE(p.transition_secs.empty());
  EXPECT_TRUE(p.music.empty());
  EXPECT_TRUE(untouched_plan({}).transitions.empty());
}

TEST(Planning, ValidatePlanRefusesWholePlanWithPosition) {
  std::vector<types::Section> sections{
      section("A", {clip("a.mov", {variant("1"), variant("2"), variant("3")})}),
      section("B", {clip("b.mov")})};
  auto good = untouched_plan({{std::nullopt, std::nullopt, 0}, {std::nullopt, std::nullopt, 0}});
  struct Case {
    std::vector<types::PlannedCombination> plan;
    std::string error;
  };
  // Each broken plan differs from the good one in a single value. Indexes start at 0, so clip 1 is
  // just past the end of a one-clip section, and variant 3 just past three variants. Section
  // variant 0 fails because the section has none.
  auto short_one = good;
  short_one.slots.pop_back();
  auto bad_clip = good;
  bad_clip.slots[1].clip_idx = 1;
  auto bad_variant = good;
  bad_variant.slots[0].variant_idx = 3;
  auto bad_section_variant = good;
  bad_section_variant.slots[1].section_variant_idx = 0;
  std::vector<Case> cases{
      {{good, short_one}, "Invalid render plan (output 2): slot count does not match the sections"},
      {{bad_clip}, "Invalid render plan (output 1): unknown clip"},
      {{bad_variant, good}, "Invalid render plan (output 1): unknown text variant"},
      {{good, good, bad_section_variant}, "Invalid render plan (output 3): unknown text variant"},
  };
  for (const auto& c : cases) {
    // One bad plan refuses the lot, even with good ones before it. The message gives its position
    // counted from 1: with the bad plan third in the list it says output 3.
    auto r = validate_plan(sections, {}, c.plan);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(validate_plan(sections, {}, {good, good}).ok());
}

TEST(Planning, ValidatePlanBringsValuesIntoRange) {
  std::vector<types::Section> three{section("A", {clip("a")}), section("B", {clip("b")}),
                                    section("C", {clip("c")})};
  auto base = untouched_plan({{std::nullopt, std::nullopt, 0},
                              {std::nullopt, std::nullopt, 0},
                              {std::nullopt, std::nullopt, 0}});
  auto p = base;
  // One transition for two joins: the missing one is filled with a cut. The three durations are
  // cut to two, and 5 is lowered to 2.
  p.transitions = {TransitionKind::crossfade};
  p.transition_secs = {1, 5, 0.5};
  // Zoom values are clamped one by one: 2 to 1.5, 0.5 to 1.0 and -1 to 0, while 0.3 is in range
  // and stays.
  p.slots[0].treatment.zoom = types::ZoomTreatment{2, 0.5, -1, 0.3};
  p.slots[1].treatment.caption_scale = 2;
  p.slots[1].treatment.pitch_semitones = -12;
  // NaN compares false with any limit, so a plain clamp would not catch it; the result must be 0.
  p.slots[2].treatment.caption_offset_y = std::numeric_limits<double>::quiet_NaN();
  p.slots[2].treatment.mirror = true;
  auto q = base;
  q.transitions = {TransitionKind::blur, TransitionKind::push, TransitionKind::wipe};
  // Infinity becomes 0 and not the upper limit of 2: a value that is not finite is dropped, not
  // clamped. The third transition above is surplus and is cut off.
  q.transition_secs = {-1, std::numeric_limits<double>::infinity()};
  auto r = validate_plan(three, {}, {p, q});
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& a = (*r)[0];
  EXPECT_EQ(a.transitions,
            (std::vector<TransitionKind>{TransitionKind::crossfade, TransitionKind::cut}));
  EXPECT_EQ(a.transition_secs, (std::vector<double>{1, 2}));
  EXPECT_EQ(*a.slots[0].treatment.zoom, (types::ZoomTreatment{1.5, 1.0, 0, 0.3}));
  EXPECT_EQ(a.slots[1].treatment.caption_scale, 1.3);
  EXPECT_EQ(a.slots[1].treatment.pitch_semitones, -6);
  EXPECT_EQ(a.slots[2].treatment.caption_offset_y, 0);
  EXPECT_TRUE(a.slots[2].treatment.mirror);
  const auto& b = (*r)[1];
  EXPECT_EQ(b.transitions,
            (std::vector<TransitionKind>{TransitionKind::blur, TransitionKind::push}));
  EXPECT_EQ(b.transition_secs, (std::vector<double>{0, 0}));
}

TEST(Planning, ValidatePlanFiltersMusic) {
  std::vector<types::Section> two{section("A", {clip("a")}), section("B", {clip("b")})};
  types::AudioGroup g0;
  g0.name = "bed";
  g0.first_section = 0;
  g0.last_section = 1;
  g0.tracks = {"/m/one.mp3", "/m/two.mp3"};
  // Two sections have indexes 0 and 1, so this group reaches past the last one. The next group
  // starts after it ends.
  auto g_beyond = g0;
  g_beyond.last_section = 2;
  auto g_reversed = g0;
  g_reversed.first_section = 1;
  g_reversed.last_section = 0;
  std::vector<types::AudioGroup> groups{g0, g_beyond, g_reversed};
  auto base = untouched_plan({{std::nullopt, std::nullopt, 0}, {std::nullopt, std::nullopt, 0}});
  struct Case {
    std::vector<types::PlannedMusic> music;
    std::vector<types::PlannedMusic> kept;
  };
  // The first entry for a group decides: an unknown track is dropped, and the valid one after it
  // is not used instead. Entries for the two bad groups and for group 3, which does not exist, are
  // dropped too. The last value is clamped, 1.7 to 1.0, and NaN becomes 0.
  std::vector<Case> cases{
      {{{0, "/m/unknown.mp3", {}}, {0, "/m/one.mp3", {}}}, {}},
      {{{0, "/m/one.mp3", {}}, {0, "/m/two.mp3", {}}}, {{0, "/m/one.mp3", {}}}},
      {{{1, "/m/one.mp3", {}}, {2, "/m/one.mp3", {}}, {3, "/m/one.mp3", {}}}, {}},
      {{{0, "/m/two.mp3", 1.7}}, {{0, "/m/two.mp3", 1.0}}},
      {{{0, "/m/two.mp3", std::numeric_limits<double>::quiet_NaN()}}, {{0, "/m/two.mp3", 0.0}}},
  };
  for (const auto& c : cases) {
    auto p = base;
    p.music = c.music;
    auto r = validate_plan(two, groups, {p});
    // Bad music is left out without refusing the plan, unlike a bad clip or variant index.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)[0].music, c.kept);
  }
}

TEST(OutputNames, PatternTokens) {
  types::GenerateConfig job;
  job.sections = {section("Hook", {clip("a.mov", {variant("Big Title!")})}),
                  section("Body", {clip("b.mp4")})};
  const std::vector<RenderOption> with_variant{{0, std::nullopt, 0},
                                               {std::nullopt, std::nullopt, 0}};
  const std::vector<RenderOption> plain{{std::nullopt, std::nullopt, 0},
                                        {std::nullopt, std::nullopt, 0}};
  const std::vector<types::PlannedMusic> music{{0, "/m/Summer Beat.mp3", {}},
                                               {1, "/m/lo-fi_2.wav", {}}};
  struct Case {
    std::string pattern;
    const std::vector<RenderOption>* options;
    std::vector<types::PlannedMusic> music;
    std::size_t position;
    std::string name;
  };
  // The index is the position plus one, padded to four digits but never cut: 9999 gives 10000. The
  // .mp4 is added only when the name has no extension yet, and what follows a dot counts as one,
  // so "clip.0001" stays as it is. Slashes and backslashes become underscores, and a name made up
  // of just one or two dots has those replaced too.
  std::vector<Case> cases{
      {"{index}", &plain, {}, 0, "0001.mp4"},
      {"{index}", &plain, {}, 9999, "10000.mp4"},
      {"{track}_{index}", &plain, {}, 0, "none_0001.mp4"},
      {"{track}_{index}", &plain, music, 0, "SummerBeat_lo-fi_2_0001.mp4"},
      {"{sections}", &with_variant, {}, 0, "Hook-a-BigTitle_Body-b.mp4"},
      {"{variant}", &plain, {}, 0, "raw.mp4"},
      {"clip.{index}", &plain, {}, 0, "clip.0001"},
      {"out.mov", &plain, {}, 5, "out.mov"},
      {"{index}-{index}", &plain, {}, 2, "0003-0003.mp4"},
      // Confinement to the output folder.
      {"../{index}", &plain, {}, 0, ".._0001"},
      {"a/b\\c", &plain, {}, 0, "a_b_c.mp4"},
      {"..", &plain, {}, 0, "__.mp4"},
      {".", &plain, {}, 0, "_.mp4"},
  };
  for (const auto& c : cases) {
    job.naming_pattern = c.pattern;
    EXPECT_EQ(build_output_name(job, *c.options, c.music, c.position), c.name) << c.pattern;
  }

  types::GenerateConfig v;
  v.sections = {section("S", {clip("x.mov", {variant("\xC3\x84")})}, {variant("v 2")})};
  v.naming_pattern = "{variant}";
  // The clip variant comes first, then the section variant. Each is cleaned by itself, so the
  // first becomes the fallback name and "v 2" becomes "v2".
  EXPECT_EQ(build_output_name(v, {{0, 0, 0}}, {}, 0), "Variant_v2.mp4");

  // Section names and clip stems are not cleaned, so they are confined too.
  types::GenerateConfig evil;
  evil.sections = {section("../../etc", {clip("/x/../passwd.mov")})};
  evil.naming_pattern = "{sections}";
  const std::string name = build_output_name(evil, {{std::nullopt, std::nullopt, 0}}, {}, 0);
  // The slashes are turned into underscores, which leaves the dots harmless inside one file name.
  // Those dots also count as an extension, so no .mp4 follows.
  EXPECT_EQ(name, ".._.._etc-passwd");
  EXPECT_EQ(name.find('/'), std::string::npos);
}

TEST(OutputNames, DuplicatesInAPlanGetSuffixes) {
  // Names are compared without regard to case but keep their own spelling. The second one becomes
  // out_2.mp4, which then clashes with the third, so that one gets a further suffix.
  EXPECT_EQ(unique_names({"Out.MP4", "out.mp4", "OUT_2.mp4"}),
            (std::vector<std::string>{"Out.MP4", "out_2.mp4", "OUT_2_2.mp4"}));
  // Suffixes count up until a free name is found, and generated names count as taken: out_2.mov in
  // the input meets the one made earlier. The suffix goes before the extension, but ".mp4" is all
  // stem, so there it goes at the end.
  EXPECT_EQ(unique_names({"out.mov", "out.mov", "a.mp4", "out.mov", "out_2.mov", "clip.0001",
                          "clip.0001", ".mp4", ".mp4"}),
            (std::vector<std::string>{"out.mov", "out_2.mov", "a.mp4", "out_3.mov", "out_2_2.mov",
                                      "clip.0001", "clip_2.0001", ".mp4", ".mp4_2"}));
}

TEST(OutputNames, FileNameAndStem) {
  EXPECT_EQ(file_name("/music/track.mp3"), "track.mp3");
  // A path that ends in ".." has no file name, so the input comes back whole. A trailing slash, as
  // in the next line, is ignored.
  EXPECT_EQ(file_name("/music/.."), "/music/..");
  EXPECT_EQ(file_name("/music/dir/"), "dir");
  EXPECT_EQ(file_name(""), "");
  // Just the last extension is removed, and a leading dot does not start one.
  EXPECT_EQ(file_stem("clip.take2.mov"), "clip.take2");
  EXPECT_EQ(file_stem("/x/.hidden"), ".hidden");
  EXPECT_EQ(file_stem("/"), "");
  // A byte that is not valid UTF-8 is replaced by U+FFFD, which is the three bytes EF BF BD.
  EXPECT_EQ(file_name("/m/\xFF.mp3"), "\xEF\xBF\xBD.mp3");
}
