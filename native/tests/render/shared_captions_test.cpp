// The window names each clip's caption track "s{i}_c{j}"; the render finds the
// track of the clip at that position. Both sides test this one table.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/fixture.hpp"
#include "ffmpeg/overlay.hpp"
#include "render_fixtures.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"
#include "types.hpp"

namespace {

namespace fs = std::filesystem;
using support::json::Value;

// Reads a JSON table and, for each case, builds sections of empty clips from nested booleans,
// loads the listed keys as caption tracks of one picture each, and runs write_captions on a
// prepared overlay job. The (section, clip) pairs that end up in the caption table must equal the
// pairs whose boolean is true. One temporary root with a dummy font serves every case, while the
// job and the table are new for each.
TEST(SharedCaptions, DriverFindsEveryTrackTheWindowNames) {
  auto doc = support::json::parse(
      test_common::read_file(fs::path(MONTAVO_SOURCE_DIR) / "native/tests/data/caption_keys.json"));
  ASSERT_TRUE(doc.ok()) << doc.error();
  const Value& cases = doc->value["cases"];
  ASSERT_FALSE(cases.empty());
  const std::string png = support::base64::encode(render_test::tiny_png());
  test_common::TempDir root;
  fs::create_directories(root.path() / "fonts");
  // The explicit length keeps the leading NUL byte, at which a plain C string would already end.
  test_common::write_file(root.path() / "fonts" / "f.ttf",
                          std::string("\x00\x01\x00\x00", 4) + "glyphs");
  for (const auto& c : cases) {
    const std::string what = c["what"].get<std::string>();
    std::vector<types::Section> sections;
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    std::vector<std::pair<std::size_t, std::size_t>> speaking;
    for (const auto& s : c["sections"]) {
      types::Section sec;
      for (const auto& speaks : s) {
        // Taken before either vector grows, so the two sizes are the indices this section and clip
        // are about to get: after one finished section and two clips, the pair is (1, 2).
        pairs.emplace_back(sections.size(), sec.clips.size());
        if (speaks.get<bool>()) speaking.push_back(pairs.back());
        sec.clips.emplace_back();
      }
      sections.push_back(sec);
    }
    std::map<std::string, types::CaptionTrack> tracks;
    for (const auto& k : c["keys"]) tracks[k.get<std::string>()] = {{{png, 0, 1}}};
    auto job = ffmpeg::overlay::OverlayJob::prepare_in(root.path(), root.path() / "fonts", {});
    ASSERT_TRUE(job.ok()) << job.error();
    ffmpeg::overlay::CaptionTable table;
    auto r = ffmpeg::overlay::write_captions(*job, png, sections, tracks, pairs, table);
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (const auto& [pair, list] : table) found.push_back(pair);
    EXPECT_EQ(found, speaking) << what;
    job->cleanup();
  }
}

}  // namespace
