// Recipes resolved against planted maps and applied through the window
// stand-in: clip forms, sizes, dry runs, voiceovers, music and labelled errors.
#include <gtest/gtest.h>

#include "agent/text_range.hpp"
#include "agent/tools/tools.hpp"
#include "tools/maps.hpp"

namespace {

using namespace tools_test;
namespace tools = agent::tools;
using support::json::write_value;

struct RecipeApp : ToolApp {
  // The talk, seen with a face across the middle (free strips 6–40 and 60–82).
  fs::path talk = [this] {
    auto map = talk_map();
    map.faces = std::vector<vision::FaceSpan>{{{0.3, 0.42, 0.7, 0.58}, 0, 12}};
    map.screen_text = std::vector<vision::TextSpan>{};
    return plant(*this, work / "talk.mp4", map);
  }();
  // A file that is never analysed: the programs are gone, so an analysis fails.
  fs::path raw = [this] {
    test_common::write_file(work / "raw.mp4", "raw");
    return fs::canonical(work / "raw.mp4");
  }();
  fs::path song = [this] {
    test_common::write_file(work / "song.mp3", "song");
    return fs::canonical(work / "song.mp3");
  }();
  Value project = parse(R"({"id":"0b7f2a10-7c1e-4e55-9a3c-2f1d5b6c7a88"})");
  RecipeApp() {
    programs().ffmpeg_path = work / "no-ffmpeg";
    programs().ffprobe_path = work / "no-ffprobe";
    window.set_script([this](const std::string& tool, const Value& a) {
      if (tool == "get_state") {
        Value state = parse(R"({"output":{"width":1080,"height":1920}})");
        state["project"] = project;
        return Answer{true, state};
      }
      Value v = Value::object();
      v["applied"] = true;
      v["got"] = a;
      return Answer{true, v};
    });
  }
  support::Result<tools::ToolOutput> apply(const std::string& recipe,
                                           const std::string& extra = "") {
    return tools::call(handle, "apply_recipe",
                       parse(R"({"recipe":)" + recipe + extra + "}"));
  }
  // The recipe the window received in the last call.
  Value sent() {
    auto calls = window.calls();
    EXPECT_FALSE(calls.empty());
    if (calls.empty()) return nullptr;
    EXPECT_EQ(calls.back().first, "apply_recipe");
    return calls.back().second;
  }
  std::size_t count(const std::string& tool) {
    std::size_t n = 0;
    for (const auto& c : window.calls()) n += c.first == tool;
    return n;
  }
  std::string s(const fs::path& p) { return p.string(); }
};

TEST(Recipe, ArgumentsSizesAndTheForwardedCall) {
  RecipeApp app;
  EXPECT_EQ(tools::call(app.handle, "apply_recipe", parse(R"({"mode":"merge"})")).error(),
            "Missing `recipe`.");
  for (const char* bad : {"{}", R"({"sections":{}})", "5", "null"})
    EXPECT_EQ(app.apply(bad).error(), "`recipe.sections` must be a list.") << bad;
  EXPECT_EQ(app.count("get_state"), 4u);  // no size given: one state call each

  // A size with a lower-case x, parsed or not, needs no state.
  for (const char* size : {"720x1280", "wide x tall"}) {
    auto out = app.apply(support::fmt(R"({"output":{"size":"{}"},"sections":[]})", size));
    ASSERT_TRUE(out.ok()) << out.error();
  }
  EXPECT_EQ(app.count("get_state"), 4u);
  ASSERT_TRUE(app.apply(R"({"output":{"size":"1080X1920"},"sections":[]})").ok());
  EXPECT_EQ(app.count("get_state"), 5u);

  // mode copied whatever it is (replace when absent); dry_run only as true.
  struct Case {
    const char* extra;
    const char* mode;
    bool dry;
  } cases[] = {{"", R"("replace")", false},
               {R"(,"mode":7,"dry_run":"true")", "7", false},
               {R"(,"mode":"MERGE","dry_run":true)", R"("MERGE")", true}};
  for (const auto& c : cases) {
    auto out = app.apply(R"({"output":{"size":"1x1"},"sections":[],"name":"Ads"})", c.extra);
    ASSERT_TRUE(out.ok()) << out.error();
    const Value got = app.sent();
    EXPECT_EQ(write_value(got),
              support::fmt(R"({"dry_run":{},"mode":{},"recipe":{"name":"Ads","output":{"size":"1x1"},"sections":[]}})",
                           c.dry, c.mode));
    EXPECT_EQ(out->value["got"], got);  // the window's answer is the value
  }

  // Without a window the state call fails before the sections are looked at.
  app.window.set_script([](const std::string&, const Value&) {
    return Answer{false, Value("The window is closed.")};
  });
  EXPECT_EQ(app.apply("{}").error(), "The window is closed.");
  EXPECT_EQ(app.apply(R"({"output":{"size":"1x1"},"sections":[]})").error(),
            "The window is closed.");
}

TEST(Recipe, ClipForms) {
  RecipeApp app;
  const auto map = talk_map();
  auto bounds = [&](std::uint64_t a, std::uint64_t b) {
    return agent::text_range::padded_bounds(*map.words, a, b, 12, 25);
  };
  auto out = app.apply(support::fmt(R"({"output":{"size":"1080x1920"},"sections":[
      {"name":"Hook","clips":[
        {"path":"{}","name":"Raw","overlay":null,"variants":[],"text_mode":"shuffle"},
        {"path":"{}","end":5},
        {"path":"{}","take":"t2"},
        {"path":"{}","take":"t4","sentences":["nope"],"best_of_group":"yes"},
        {"path":"{}","start":2.0,"end":5},
        {"path":"{}","start":10.5,"end":11}]},
      {"name":"Tail","overlays":{"per_clip":"first_sentence"},"clips":[{"path":"{}"}]}]})",
                                    app.s(app.raw), app.s(app.raw), app.s(app.talk),
                                    app.s(app.talk), app.s(app.talk), app.s(app.talk),
                                    app.s(app.talk)));
  ASSERT_TRUE(out.ok()) << out.error();
  const Value sections = app.sent()["recipe"]["sections"];
  const Value& clips = sections[0]["clips"];
  ASSERT_EQ(clips.size(), 6u);
  // Path only, and end alone: the whole file, not analysed; the clip entry's own keys copied.
  EXPECT_EQ(write_value(clips[0]),
            support::fmt(R"({"end":null,"name":"Raw","overlay":null,"path":"{}","start":null,"text":null,"text_mode":"shuffle","variants":[]})",
                         app.s(app.raw)));
  EXPECT_EQ(write_value(clips[1]),
            support::fmt(R"({"end":null,"path":"{}","start":null,"text":null})", app.s(app.raw)));
  // A take: its bounds and its text; a take beside sentences wins.
  EXPECT_EQ(clips[2]["start"], bounds(5, 10).first);
  EXPECT_EQ(clips[2]["end"], bounds(5, 10).second);
  EXPECT_EQ(clips[2]["text"], "Today we test the new camera");
  EXPECT_EQ(clips[3]["text"], "Buy it now");
  // Seconds: the first sentence starting from 0.05 s before the start.
  EXPECT_EQ(clips[4]["start"], 2.0);
  EXPECT_EQ(clips[4]["text"], "Today we test the new camera");
  EXPECT_TRUE(clips[5]["text"].is_null());  // no sentence starts in 10.5–11
  // First sentence: the file as a whole with the first thing said.
  EXPECT_EQ(write_value(sections[1]["clips"][0]),
            support::fmt(R"({"end":null,"path":"{}","start":null,"text":"Welcome back to the channel"})",
                         app.s(app.talk)));
  EXPECT_EQ(sections[1]["overlays"], parse(R"({"per_clip":"first_sentence"})"));
}

// A key of the split-part form whose value is null selects no form, as the
// export writes an untrimmed clip. `raw` cannot be analysed, so a row on it
// that picked the split-part form would fail.
TEST(Recipe, NullKeysSelectNoForm) {
  RecipeApp app;
  const std::string raw = app.s(app.raw), talk = app.s(app.talk);
  const std::string whole =
      support::fmt(R"({"end":null,"path":"{}","start":null,"text":null})", raw);
  struct Case {
    std::string path, overlays, clip, resolved;  // resolved empty: the take t2
  } cases[] = {
      {raw, "{}", R"({"start":null,"end":null})", whole},
      {raw, "{}", R"({"start":null,"end":5})", whole},
      {raw, "{}", R"({"start":null,"take":null,"sentences":null,"from_text":null,"end":null})",
       whole},
      {raw, "{}", R"({"start":null,"end":null,"name":"Raw"})",
       support::fmt(R"({"end":null,"name":"Raw","path":"{}","start":null,"text":null})", raw)},
      // In a first-sentence section the whole file gets the first thing said.
      {talk, R"({"per_clip":"first_sentence"})", R"({"start":null,"end":null})",
       support::fmt(R"({"end":null,"path":"{}","start":null,"text":"Welcome back to the channel"})",
                    talk)},
      // Beside null keys, a form that is given still counts.
      {talk, "{}", R"({"start":null,"end":null,"take":"t2"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    Value spec = parse(c.clip);
    spec["path"] = c.path;
    Value recipe = parse(R"({"output":{"size":"1080x1920"},"sections":[{"name":"Hook"}]})");
    recipe["sections"][0]["overlays"] = parse(c.overlays);
    recipe["sections"][0]["clips"] = Value::array({spec});
    auto out = app.apply(write_value(recipe));
    if (!out.ok()) {
      ADD_FAILURE() << out.error();
      continue;
    }
    const Value clips = app.sent()["recipe"]["sections"][0]["clips"];
    ASSERT_EQ(clips.size(), 1u);
    if (c.resolved.empty()) {
      EXPECT_EQ(clips[0]["text"], "Today we test the new camera");
      EXPECT_TRUE(clips[0]["start"].is_number());
    } else {
      EXPECT_EQ(write_value(clips[0]), c.resolved);
    }
  }
}

TEST(Recipe, ScriptWordingAndBestOfGroup) {
  RecipeApp app;
  auto out = app.apply(support::fmt(R"({"output":{"size":"1080x1920"},
      "script":["Welcome back everyone to the channel!","Buy it now, today!"],
      "sections":[{"name":"All","clips":[{"path":"{}","best_of_group":true},
                                          {"path":"{}","take":"t4"}]}]})",
                                    app.s(app.talk), app.s(app.talk)));
  ASSERT_TRUE(out.ok()) << out.error();
  const Value clips = app.sent()["recipe"]["sections"][0]["clips"];
  // t1 and t3 say line 0 and form one group whose best is t3 (0.9): its clip
  // carries the script's wording, not the take's own "Welcome back everyone".
  std::vector<std::string> texts;
  for (const Value& c : clips) texts.push_back(c["text"]);
  ASSERT_EQ(texts.size(), 5u);  // four groups, then the take
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Welcome back everyone to the channel!"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Welcome back everyone"), 0);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Welcome back to the channel"), 0);
  EXPECT_EQ(texts.back(), "Buy it now, today!");  // a take's text in the script's wording

  // Without a script a best take keeps its own text, even when the cached map
  // holds a script line from elsewhere.
  auto lined = talk_map();
  for (auto& t : lined.takes) t.script_line = 7;
  lined.faces.reset();
  const fs::path other = plant(app, app.work / "lined.mp4", lined);
  auto plain = app.apply(support::fmt(R"({"output":{"size":"1080x1920"},
      "sections":[{"name":"All","clips":[{"path":"{}","best_of_group":true}]}]})",
                                      app.s(other)));
  ASSERT_TRUE(plain.ok()) << plain.error();
  const Value best = app.sent()["recipe"]["sections"][0]["clips"];
  ASSERT_EQ(best.size(), 4u);  // t2..t5 are marked best
  EXPECT_EQ(best[1]["text"], "Welcome back everyone");

  // No best take: no clip at all. No words: the labelled notes.
  auto none = talk_map();
  for (auto& t : none.takes) t.best_in_group = false;
  const fs::path nobest = plant(app, app.work / "nobest.mp4", none);
  auto silent = talk_map();
  silent.words.reset();
  silent.takes.clear();
  silent.sentences.clear();
  silent.notes = {"No sound."};
  const fs::path mute = plant(app, app.work / "mute.mp4", silent);
  ASSERT_TRUE(app.apply(support::fmt(R"({"output":{"size":"1x1"},"sections":[{"name":"A",
      "clips":[{"path":"{}","best_of_group":true}]}]})",
                                     app.s(nobest)))
                  .ok());
  EXPECT_EQ(app.sent()["recipe"]["sections"][0]["clips"], Value::array());
  EXPECT_EQ(app.apply(support::fmt(R"({"output":{"size":"1x1"},"sections":[{"name":"A",
      "clips":[{"path":"{}","best_of_group":true}]}]})",
                                   app.s(mute)))
                .error(),
            "sections[0].clips[0]: no words for this recording. No sound.");
}

TEST(Recipe, LabelledErrors) {
  RecipeApp app;
  const std::string talk = app.s(app.talk);
  struct Case {
    std::string recipe;
    std::string error;
  } cases[] = {
      {R"({"sections":[{"clips":[]},{"clips":[{"path":"x"},{"path":5}]}]})",
       "sections[1].clips[0]: "},  // a relative path is refused by the path check
      {R"({"sections":[{"clips":[]},{"clips":[{"name":"no path"}]}]})",
       "sections[1].clips[0]: missing `path`."},
      {R"({"sections":[{"name":"A","clips":[{"path":")" + talk + R"(","take":"t9"}]}]})",
       "sections[0].clips[0]: No take t9."},
      {R"({"sections":[{"name":"A","clips":[{"path":")" + talk + R"(","start":2}]}]})",
       "sections[0].clips[0]: Give start+end, take, sentences or from_text."},
      {R"({"sections":[{"name":"A","clips":[{"path":")" + talk +
           R"(","from_text":"welcome back"}]}]})",
       "sections[0].clips[0]: \"welcome back\" is said 2 times; add nth (1-2): 0.30 s \"Welcome "
       "back\"; 5.80 s \"Welcome back\""},
      {R"({"sections":[{"overlays":{"layer":"big"},"clips":[]}]})",
       "sections[0].overlays.layer must be an object."},
      {R"({"sections":[{},{"overlays":{"layer":[1]}}]})",
       "sections[1].overlays.layer must be an object."},
      {R"({"sections":[{"sounds":[{"path":")" + app.s(app.song) + R"("},{"volume":3}]}]})",
       "sections[0].sounds[1]: give `path` or `voiceover`."},
      {R"({"sections":[{"sounds":[{"path":"/etc/passwd"}]}]})", "sections[0].sounds[0]: "},
      {R"({"sections":[],"music":[{"tracks":[")" + app.s(app.song) + R"("]},{"tracks":[5]}]})",
       "music[1]: "},
      {R"({"sections":[],"output":{"dir":"/etc/montavo"}})", "output.dir: "},
      {R"({"script":"one line","sections":[]})",
       "`script` must be a list of lines or {section: [lines]}."},
  };
  for (const auto& c : cases) {
    auto r = app.apply(c.recipe);
    ASSERT_FALSE(r.ok()) << c.recipe;
    // Texts ending in ": " are followed by the reason of the service called.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
      EXPECT_GT(r.error().size(), c.error.size()) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_EQ(app.count("apply_recipe"), 0u);  // nothing reaches the window after an error

  // A null layer is an empty one; a section without clips keeps its value.
  auto ok = app.apply(support::fmt(R"({"sections":[{"overlays":{"layer":null},"clips":"later",
      "sounds":[{"path":"{}"}]}],"music":[{"name":"no tracks"}],"output":{"dir":"{}/out"}})",
                                   app.s(app.song), app.s(app.work)));
  ASSERT_TRUE(ok.ok()) << ok.error();
  const Value section = app.sent()["recipe"]["sections"][0];
  EXPECT_EQ(section["clips"], "later");
  EXPECT_EQ(section["sounds"][0]["path"], app.s(app.song));  // as written, not rewritten
}

TEST(Recipe, SafePlacementOfClipOverlays) {
  RecipeApp app;
  auto out = app.apply(support::fmt(R"({"output":{"size":"1080x1920"},"sections":[
      {"name":"A","overlays":{"layer":{"place":"safe"}},
       "clips":[{"path":"{}","take":"t1"},{"path":"{}","take":"t2","overlay":"Big news"}]},
      {"name":"B","overlays":{"place":"safe","preset":"lower_third"},
       "clips":[{"path":"{}","take":"t4"}]},
      {"name":"C","overlays":{"place":"safe","layer":{"size":400}},
       "clips":[{"path":"{}","take":"t4"}]},
      {"name":"D","overlays":{"layer":{"y":50}},"clips":[{"path":"{}","take":"t4"}]}]})",
                                    app.s(app.talk), app.s(app.talk), app.s(app.talk),
                                    app.s(app.talk), app.s(app.talk)));
  ASSERT_TRUE(out.ok()) << out.error();
  const Value sections = app.sent()["recipe"]["sections"];
  // hook_top by default: want 18, inside the free strip 6–40.
  EXPECT_EQ(sections[0]["clips"][0]["overlay_y"], 18.0);
  EXPECT_EQ(sections[0]["clips"][1]["overlay_y"], 18.0);
  EXPECT_EQ(sections[0]["overlays"], parse(R"({"layer":{"place":"safe"}})"));  // unchanged
  // The section's preset: lower_third wants 74, in the strip 60–82.
  EXPECT_EQ(sections[1]["clips"][0]["overlay_y"], 74.0);
  // Fits nowhere: no position, and no error.
  EXPECT_FALSE(sections[2]["clips"][0].contains("overlay_y"));
  // No safe flag: nothing placed.
  EXPECT_FALSE(sections[3]["clips"][0].contains("overlay_y"));

  // A map without face detection cannot place.
  auto blind = talk_map();
  const fs::path unseen = plant(app, app.work / "unseen.mp4", blind);
  EXPECT_EQ(app.apply(support::fmt(R"({"output":{"size":"1x1"},"sections":[
      {"overlays":{"place":"safe"},"clips":[{"path":"{}","take":"t1"}]}]})",
                                   app.s(unseen)))
                .error(),
            "Safe placement needs on-screen text and face detection (macOS).");
}

TEST(Recipe, VoiceoversDryAndSpoken) {
  RecipeApp app;
  // The programs are needed to speak.
  app.programs().ffmpeg_path = test_common::ffmpeg_bin();
  app.programs().ffprobe_path = test_common::ffprobe_bin();
  const std::string recipe = support::fmt(R"({"output":{"size":"1080x1920"},"sections":[
      {"name":"A","sounds":[{"voiceover":"Welcome back to the channel","path":"/elsewhere.m4a"},
                            {"voiceover":"Buy it now","name":"Closer","voice":"en"}]},
      {"name":"B","sounds":[{"voiceover":"Thanks for watching"}]}],
      "music":[{"tracks":["{}"]}]})",
                                          app.s(app.song));
  auto dry = app.apply(recipe, R"(,"dry_run":true)");
  ASSERT_TRUE(dry.ok()) << dry.error();
  EXPECT_EQ(app.count("get_state"), 0u);  // no project id in a dry run
  const Value dry_sounds = app.sent()["recipe"]["sections"][0]["sounds"];
  EXPECT_EQ(write_value(dry_sounds[0]),
            R"j({"path":"(voiceover, made when applied)","voiceover":"Welcome back to the channel"})j");
  EXPECT_EQ(app.sent()["dry_run"], true);

  auto applied = app.apply(recipe);
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(app.count("get_state"), 1u);  // fetched once, for the first voiceover
  const Value sections = app.sent()["recipe"]["sections"];
  const fs::path folder = app.root.path() / "data" / "projects" /
                          "0b7f2a10-7c1e-4e55-9a3c-2f1d5b6c7a88" / "recordings";
  const Value first = sections[0]["sounds"][0];
  EXPECT_EQ(fs::path(first["path"].get<std::string>()).parent_path(), folder);
  EXPECT_EQ(first["kind"], "recording");
  EXPECT_EQ(first["name"], "VO: Welcome back to the\u2026");
  EXPECT_EQ(first["voiceover"], "Welcome back to the channel");
  EXPECT_EQ(sections[0]["sounds"][1]["name"], "Closer");
  EXPECT_EQ(sections[0]["sounds"][1]["voice"], "en");
  EXPECT_EQ(sections[1]["sounds"][0]["name"], "VO: Thanks for watching");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);

  // A bad track is found after the voiceovers are spoken; they stay.
  std::string bad = recipe;
  bad.replace(bad.find(app.s(app.song)), app.s(app.song).size(), "/etc/passwd");
  auto refused = app.apply(bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("music[0]: ")) << refused.error();
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 6);

  // No project open: the first voiceover fails with the project message.
  app.project = nullptr;
  EXPECT_EQ(app.apply(recipe).error(),
            "No project is open. Call list_projects then open_project, or new_project.");
}

}  // namespace
