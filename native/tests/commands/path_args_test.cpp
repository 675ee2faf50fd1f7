// Paths with a NUL inside are refused where they are read, never cut short at
// the NUL (which would name another file).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/headless.hpp"
#include "commands/table.hpp"
#include "common/fixture.hpp"
#include "common/http_server.hpp"
#include "state.hpp"
#include "support/text.hpp"
#include "types/render_job.hpp"

namespace {

namespace fs = std::filesystem;

struct Case {
  std::string command, args, key;
};

// A render job with `nul` in the field named `where` and ordinary paths elsewhere.
std::string render_job(const std::string& where, const std::string& nul, const std::string& fine) {
  auto at = [&](const std::string& field) { return "\"" + (field == where ? nul : fine) + "\""; };
  return R"({"config":{"sections":[{"id":"s","name":"S","clips":[{"path":)" + at("clip") +
         R"(,"display_name":"c"}],"sounds":[{"path":)" + at("sound") +
         R"(,"offset_secs":0,"duration_secs":1}]}],"output_dir":)" + at("output") +
         R"(,"naming_pattern":"{index}","target_width":64,"target_height":64,"thumbnail_path":)" +
         at("thumbnail") +
         R"(,"audio_groups":[{"name":"m","first_section":0,"last_section":0,"tracks":[)" +
         at("music") + R"(],"music_volume":100,"clip_volume":100}]}})";
}

TEST(PathArguments, NulInsideAPathIsRefusedByEveryCommandThatTakesOne) {
  test_common::TempDir dir;
  commands::HeadlessApp app({.data_dir = dir / "data", .resource_dir = dir / "res"});
  const std::string cut = (dir / "cut").string();
  const std::string nul = cut + "\\u0000.mp4";  // as JSON text
  const std::string shown = "\"" + cut + "\\0.mp4\"";
  const std::string fine = (dir / "fine.mp4").string();
  const std::string p = "\"" + nul + "\"";
  std::vector<Case> cases = {
      {"get_clip_info", R"({"path":)" + p + "}", "path"},
      {"get_audio_info", R"({"path":)" + p + "}", "path"},
      {"measure_loudness", R"({"items":[{"path":)" + p + "}]}", "items"},
      {"export_csv", R"({"records":[],"outputPath":)" + p + "}", "outputPath"},
      {"generate_thumbnail", R"({"videoPath":)" + p + R"(,"outputPath":")" + fine + "\"}",
       "videoPath"},
      {"generate_thumbnail", R"({"videoPath":")" + fine + R"(","outputPath":)" + p + "}",
       "outputPath"},
      {"load_project", R"({"path":)" + p + "}", "path"},
      {"save_project", R"({"path":)" + p + R"(,"project":{"sections":[]}})", "path"},
      {"open_in_finder", R"({"path":)" + p + "}", "path"},
      {"import_project", R"({"path":)" + p + "}", "path"},
      {"set_project_cover", R"({"id":"a","source":)" + p + "}", "source"},
      {"transcribe_clip", R"({"path":)" + p + R"(,"model":"base"})", "path"},
      {"set_agent_folders", R"({"folders":[")" + fine + R"(",)" + p + "]}", "folders"},
      {"is_temp_output_dir", R"({"path":)" + p + "}", "path"},
  };
  for (const char* where : {"clip", "sound", "music", "output", "thumbnail"})
    cases.push_back({"generate_combinations", render_job(where, nul, fine), "config"});
  for (const auto& c : cases) {
    auto doc = support::json::parse(c.args);
    ASSERT_TRUE(doc) << c.args << ": " << doc.error();
    auto r = commands::call(commands::table(), app, c.command, std::move(*doc));
    ASSERT_FALSE(r) << c.command << " " << c.args;
    EXPECT_EQ(r.error(),
              support::fmt("invalid args `{}` for command `{}`: invalid value: string {}, expected "
                           "a path without NUL characters",
                           c.key, c.command, shown))
        << c.args;
  }
  // A file name joins the demo folder; the same rule holds for it.
  auto doc = support::json::parse(R"({"filename":"clip.mp4\u0000.txt"})");
  auto r = commands::call(commands::table(), app, "get_demo_clip_path", std::move(*doc));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `filename` for command `get_demo_clip_path`: invalid value: string "
            "\"clip.mp4\\0.txt\", expected a path without NUL characters");
  // Nothing was written under the name cut short at the NUL.
  EXPECT_FALSE(fs::exists(dir / "cut"));
}

// A name that ffmpeg or ffprobe would read as a protocol never reaches them, and
// a local playlist cannot send them to the network either: the server sees no
// request.
TEST(PathArguments, MediaToolsOpenOnlyLocalFiles) {
  test_common::TempDir dir;
  test_common::HttpServer server([](const test_common::HttpRequest&) {
    return test_common::HttpAnswer{.body = "x", .content_type = "video/mp4"};
  });
  commands::HeadlessApp app({.data_dir = dir / "data", .resource_dir = dir / "res"});
  auto& programs = app.state().get<state::AppState>();
  programs.ffmpeg_path = test_common::ffmpeg_bin();
  programs.ffprobe_path = test_common::ffprobe_bin();
  // Any model file will do: the clip is refused before the model is loaded.
  fs::create_directories(dir / "data" / "models");
  test_common::write_file(dir / "data" / "models" / "ggml-base.en-q5_1.bin", "x");
  const std::string url = server.origin() + "/clip.mp4";
  const std::string playlist = (dir / "list.m3u8").string();
  test_common::write_file(
      playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + url + "\n#EXT-X-ENDLIST\n");
  const std::string thumb = R"(,"outputPath":")" + (dir / "t.jpg").string() + "\"}";
  struct Case {
    std::string command, args, refused;  // refused: the name in the error, if any
  };
  const std::vector<Case> cases = {
      {"get_clip_info", R"({"path":")" + url + "\"}", url},
      {"get_audio_info", R"({"path":")" + url + "\"}", url},
      {"generate_thumbnail", R"({"videoPath":")" + url + "\"" + thumb, url},
      {"transcribe_clip", R"({"path":")" + url + R"(","model":"standard"})", url},
      {"get_clip_info", R"({"path":"concat:)" + playlist + "\"}", "concat:" + playlist},
      {"get_clip_info", R"({"path":"clip.mp4"})", "clip.mp4"},
      {"generate_combinations", render_job("clip", url, (dir / "out").string()), ""},
      {"measure_loudness", R"({"items":[{"path":")" + url + R"(","start":0}]})", ""},
      {"get_clip_info", R"({"path":")" + playlist + "\"}", ""},
      {"generate_thumbnail", R"({"videoPath":")" + playlist + "\"" + thumb, ""},
  };
  for (const auto& c : cases) {
    auto doc = support::json::parse(c.args);
    ASSERT_TRUE(doc) << c.args << ": " << doc.error();
    auto r = commands::call(commands::table(), app, c.command, std::move(*doc));
    if (!c.refused.empty()) {
      ASSERT_FALSE(r) << c.command << " " << c.args;
      EXPECT_NE(r.error().find("Use an absolute path: " + c.refused), std::string::npos)
          << r.error();
    }
    EXPECT_TRUE(server.requests().empty()) << c.command << " " << c.args;
  }
}

// The same render job without a NUL gets past the arguments: the table above
// fails on the NUL, not on the job's shape.
TEST(PathArguments, TheRenderJobOfTheTableIsReadWithoutTheNul) {
  const std::string fine = "/media/fine.mp4";
  auto doc = support::json::parse(render_job("", "", fine));
  ASSERT_TRUE(doc) << doc.error();
  auto job = support::json::read<types::GenerateConfig>(doc->value["config"]);
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->sections.at(0).clips.at(0).path, fine);
  EXPECT_EQ(job->sections.at(0).sounds.at(0).path, fine);
  EXPECT_EQ(job->audio_groups.at(0).tracks.at(0), fine);
  EXPECT_EQ(job->output_dir, fine);
  EXPECT_EQ(job->thumbnail_path, fine);
  // Paths are written back as the texts they are.
  auto again = support::json::read_text<types::GenerateConfig>(support::json::write(*job));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *job);
  EXPECT_EQ(support::json::to_value(*job)["output_dir"], fine);
}

}  // namespace
