// Media maps through the tools: the speech model choice, analyze_media in its
// forms, and the script argument applied to a map's takes.
#include <gtest/gtest.h>

#include "agent/media_map.hpp"
#include "agent/tools/tools.hpp"
#include "tools/window.hpp"

namespace {

using namespace tools_test;
namespace tools = agent::tools;
namespace media_map = agent::media_map;
using support::json::write_value;

// Works through one folder step by step, and each answer depends on what the earlier steps left
// there. The choice is made anew on every call, since the answer changes with the files.
TEST(SpeechModel, BaseBeforeSmallAndOnlyRegularFiles) {
  ToolApp app;
  const fs::path models = app.root.path() / "data" / "models";
  // Not even the models folder exists yet; that means no model and is not an error.
  EXPECT_FALSE(tools::speech_model(app.handle));
  fs::create_directories(models / "ggml-base.en-q5_1.bin");  // a folder is no model
  EXPECT_FALSE(tools::speech_model(app.handle));
  // The content is not a real model: the choice goes by name and kind of file, so a few letters
  // are enough. The base entry is still a folder here and must be passed over.
  test_common::write_file(models / "ggml-small.en-q5_1.bin", "small");
  EXPECT_EQ(tools::speech_model(app.handle), models / "ggml-small.en-q5_1.bin");
  // The folder has to go first, because a file cannot be written under a name that a folder holds.
  fs::remove(models / "ggml-base.en-q5_1.bin");
  test_common::write_file(models / "ggml-base.en-q5_1.bin", "base");
  EXPECT_EQ(tools::speech_model(app.handle), models / "ggml-base.en-q5_1.bin");
}

// The clip is made while the app is constructed; the ToolApp base is built first, so the work
// folder is there to hold it. Four seconds of picture with a mono tone, made anew for each test,
// so no test finds a map that another one cached.
struct MapApp : ToolApp {
  fs::path clip =
      test_common::make_lavfi(work / "talk.mp4", "testsrc=size=320x180:rate=25:duration=4",
                              "sine=frequency=300:duration=4", {"-ac", "1"});
};

TEST(AnalyzeMedia, SummaryAndFullWithAndWithoutTheSheet) {
  MapApp app;
  // With no detail and no sheet given, the defaults apply: the summary with the contact sheet.
  auto summary = tools::call(app.handle, "analyze_media", args({{"path", app.clip.string()}}));
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_FALSE(summary->value.contains("words"));
  EXPECT_FALSE(summary->value.contains("silences"));
  EXPECT_EQ(summary->value["path"], app.clip.string());
  EXPECT_EQ(summary->value["width"], 320);
  ASSERT_EQ(summary->images.size(), 1u);  // the contact sheet
  ASSERT_TRUE(summary->note);
  EXPECT_NE(summary->note->find("talk.mp4"), std::string::npos);
  // 18 keys here and 20 in the full form; the two more are words and silences. A field added to
  // the map's answer changes both counts.
  EXPECT_EQ(summary->value.size(), 18u);
  // Note and JSON are copied before the result is moved from below. The client sees them as one
  // text: the note, an empty line, then the JSON.
  const std::string note = *summary->note;
  const std::string json = support::json::write_pretty(summary->value);
  EXPECT_EQ(std::move(*summary).into_result()["content"][0]["text"], note + "\n\n" + json);

  auto full =
      tools::call(app.handle, "analyze_media",
                  args({{"path", app.clip.string()}, {"detail", "full"}, {"sheet", false}}));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_TRUE(full->value.contains("words"));
  EXPECT_TRUE(full->value.contains("silences"));
  EXPECT_EQ(full->value.size(), 20u);
  EXPECT_TRUE(full->images.empty());

  // A second call reads the cached map: no program runs.
  app.programs().ffmpeg_path = app.work / "no-ffmpeg";
  // Both paths lead to nothing, so a call that tried to analyse again would fail instead of
  // answering.
  app.programs().ffprobe_path = app.work / "no-ffprobe";

  // Only the boolean false leaves the sheet out; "full" only as that exact text.
  for (Value sheet : {Value("no"), Value(nullptr), Value(0), Value(true)}) {
    auto out =
        tools::call(app.handle, "analyze_media",
                    args({{"path", app.clip.string()}, {"sheet", sheet}, {"detail", "FULL"}}));
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->images.size(), 1u) << write_value(sheet);
    EXPECT_FALSE(out->value.contains("words"));
  }
}

TEST(AnalyzeMedia, AMapWithoutSheetAnswersNoPicture) {
  MapApp app;
  // This call is needed for what it leaves behind: the cached map that the next lines edit.
  ASSERT_TRUE(tools::call(app.handle, "analyze_media", args({{"path", app.clip.string()}})).ok());
  // Take the sheet out of the cached map: the map is reused as it is.
  auto key = media_map::file_key(app.clip);
  ASSERT_TRUE(key.ok()) << key.error();
  // Repeats the layout of the cache, one folder per file key, so a change there has to be made
  // here as well.
  const fs::path file = app.root.path() / "data" / "maps" / *key / "map.json";
  auto map = media_map::read_map(test_common::read_file(file));
  ASSERT_TRUE(map.ok()) << map.error();
  map->sheet.reset();
  test_common::write_file(file, media_map::write_map(*map));
  auto out = tools::call(app.handle, "analyze_media", args({{"path", app.clip.string()}}));
  ASSERT_TRUE(out.ok()) << out.error();
  // The call did not ask to leave the sheet out, so the missing picture comes from the map alone;
  // the sheet is not made again.
  EXPECT_TRUE(out->images.empty());
  EXPECT_TRUE(out->value["sheet"].is_null());
}

// The wordings are compared whole because they are what the agent gets to read. A script that is
// neither list nor object and a section that is no list have different messages.
TEST(AnalyzeMedia, ErrorsPassOnUnchanged) {
  MapApp app;
  EXPECT_EQ(tools::call(app.handle, "analyze_media", Value::object()).error(), "Missing `path`.");
  EXPECT_EQ(tools::call(app.handle, "analyze_media",
                        args({{"path", app.clip.string()}, {"script", "one line"}}))
                .error(),
            "`script` must be a list of lines or {section: [lines]}.");
  EXPECT_EQ(tools::call(app.handle, "analyze_media",
                        args({{"path", app.clip.string()}, {"script", args({{"Hook", 5}})}}))
                .error(),
            "`script` sections must be lists of lines.");
  const fs::path text = app.work / "notes.txt";
  test_common::write_file(text, "not a video");
  auto bad = tools::call(app.handle, "analyze_media", args({{"path", text.string()}}));
  // Only the failure is checked here, not its wording.
  EXPECT_FALSE(bad.ok());
}

// Fills just the fields these tests need; the rest of the take keeps its defaults.
media_map::Take take(std::string id, std::string text, double score, std::string group) {
  media_map::Take t;
  t.id = std::move(id);
  t.text = std::move(text);
  t.score = score;
  t.group = std::move(group);
  return t;
}

TEST(ScriptArgument, MatchesTakesInMemoryOnly) {
  media_map::MediaMap map;
  // Each take starts in a group of its own. The second and third both hold "buy it now", so a
  // script line can bring them together.
  map.takes = {take("t1", "so the hook is right here", 0.9, "g1"),
               take("t2", "buy it now today", 0.5, "g2"), take("t3", "buy it now", 0.8, "g3")};
  // The whole map as text, so any change to any written field shows in the comparisons below.
  const std::string analysed = write_value(media_map::to_value(map));

  // No script, or an empty one: the map stays as analysed.
  for (const char* a : {"{}", R"({"script":[]})", R"({"script":{}})"}) {
    ASSERT_TRUE(tools::apply_script_arg(map, parse(a)).ok()) << a;
    EXPECT_EQ(write_value(media_map::to_value(map)), analysed) << a;
  }
  // A bad script changes nothing either.
  EXPECT_EQ(tools::apply_script_arg(map, parse(R"({"script":null})")).error(),
            "`script` must be a list of lines or {section: [lines]}.");
  // A script that is present but null is refused, unlike one that is absent, and the refusal
  // leaves the map as it was.
  EXPECT_EQ(write_value(media_map::to_value(map)), analysed);

  // Grouped form: CTA sorts before Hook, so "buy it now" is line 0.
  ASSERT_TRUE(
      tools::apply_script_arg(
          map, parse(R"({"script":{"Hook":["The hook is right here."],"CTA":["Buy it now!"]}})"))
          .ok());
  // Lines are numbered through all sections in key order: the one CTA line is 0, so the Hook line
  // is 1 although it was written first.
  EXPECT_EQ(map.takes[0].script_line, 1u);
  EXPECT_EQ(map.takes[0].section_hint, "Hook");
  EXPECT_EQ(map.takes[1].script_line, 0u);
  EXPECT_EQ(map.takes[2].script_line, 0u);
  // Matching the same line joins the takes from g2 and g3 in one group, and that group has one
  // best take: the third, with 0.8 against 0.5.
  EXPECT_EQ(map.takes[1].group, map.takes[2].group);
  EXPECT_TRUE(map.takes[2].best_in_group);
  EXPECT_FALSE(map.takes[1].best_in_group);

  // A line given in two sections: the take goes to the later one in key order.
  media_map::MediaMap twice;
  twice.takes = {take("t1", "same words here", 0.7, "g1")};
  ASSERT_TRUE(
      tools::apply_script_arg(
          twice, parse(R"({"script":{"Zed":["Same words here"],"Alpha":["Same words here"]}})"))
          .ok());
  EXPECT_EQ(twice.takes[0].script_line, 1u);
  EXPECT_EQ(twice.takes[0].section_hint, "Zed");
}

TEST(ScriptArgument, WordingOfASpokenText) {
  using tools::ScriptLine;
  // The first line has no section and keeps its outer spaces, to show that the wording comes back
  // exactly as the script has it.
  const std::vector<ScriptLine> lines = {
      {std::nullopt, "  Welcome to the show!  "}, {"Hook", "Buy it now"}, {"Tail", "Buy it now"}};
  // An empty wording means that no line is close enough. Case, punctuation and extra words do not
  // prevent a match: the second text holds all four words of the first line among three others. A
  // single word of the four is too little.
  struct Case {
    const char* text;
    std::optional<std::string> wording;
  } cases[] = {
      {"welcome to the show", "  Welcome to the show!  "},
      {"uh welcome everyone to the big show", "  Welcome to the show!  "},
      {"buy it now", "Buy it now"},
      {"welcome", std::nullopt},  // a quarter of the line
      {"something else entirely", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::script_wording(lines, c.text), c.wording) << c.text;
  // Without script lines there is nothing to match, whatever was spoken.
  EXPECT_EQ(tools::script_wording({}, "welcome to the show"), std::nullopt);
}

}  // namespace
