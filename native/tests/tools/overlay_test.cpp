// Safe overlay placement (set_text_variants) and the overlay checks of
// lint_project, over planted maps with faces and on-screen text.
#include <gtest/gtest.h>

#include "agent/tools/tools.hpp"
#include "tools/maps.hpp"

namespace {

using namespace tools_test;
namespace tools = agent::tools;
using support::json::write_value;

media_map::MediaMap seen(std::vector<vision::FaceSpan> faces, std::vector<vision::TextSpan> texts,
                         double duration = 10) {
  media_map::MediaMap map;
  map.duration = duration;
  map.fps = 25;
  map.faces = std::move(faces);
  map.screen_text = std::move(texts);
  return map;
}

TEST(LayerHalf, SizesAndLines) {
  struct Case {
    const char* layer;
    const char* text;
    double half;
  } cases[] = {
      // One line at the default 84: 84 · 1.2 / 1920 · 50 + 1.
      {"{}", "Best shortcuts", 3.625},
      {"{}", "", 3.625},  // an empty text counts as one line
      // Six words wrap to two lines at 84 (19 characters a line).
      {R"({"preset":"hook_top"})", "Never miss an update from Jenny", 6.25},
      // Ten 5-letter words: 4 lines at 84, 3 at 72, so 72 is used.
      {"{}", "aaaaa aaaaa aaaaa aaaaa aaaaa aaaaa aaaaa aaaaa aaaaa aaaaa", 7.75},
      // Explicit lines do not depend on the size: straight to 56.
      {"{}", "a\nb\nc\nd", 8},
      // A given size is kept, and wrap false keeps the default size.
      {R"({"size":100})", "a\nb\nc\nd\ne", 16.625},
      {R"({"wrap":false})", "a\nb\nc\nd", 11.5},
      {R"({"wrap":"no"})", "a\nb\nc\nd", 8},
      {R"({"size":null})", "a\nb\nc\nd", 11.5},  // a size key of any value stops the fitting
      {R"({"preset":"lower_third"})", "Hi", 52 * 1.2 / 1920 * 50 + 1},
      {R"({"preset":"Lower_third"})", "Hi", 3.625},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(tools::layer_half(parse(c.layer), c.text, 1080, 1920), c.half)
        << c.layer << " " << c.text;
  // Landscape: the reference height is the shorter side.
  EXPECT_DOUBLE_EQ(tools::layer_half(parse("{}"), "Hi", 1920, 1080), 84 * 1.2 / 1080 * 50 + 1);

  EXPECT_EQ(tools::preset_y(parse(R"({"y":40,"preset":"cta_bottom"})")), 40);
  EXPECT_EQ(tools::preset_y(parse(R"({"preset":"cta_bottom"})")), 78);
  EXPECT_EQ(tools::preset_y(parse(R"({"preset":"price_badge","y":"10"})")), 14);
  EXPECT_EQ(tools::preset_y(parse(R"({"preset":7})")), 22);
}

// A board of two sections: "Intro" with clip c1 (a face across the middle:
// free strips 6–40 and 60–82) and "Body" with c2 (burned-in text at 14–30)
// and c3 (text at 24–38), and a clip named like c1 in "Body".
struct Board : ToolApp {
  fs::path face = plant(*this, work / "face.mp4",
                        seen({{{0.3, 0.42, 0.7, 0.58}, 0, 10}}, {}));
  fs::path caption = plant(*this, work / "caption.mp4",
                           seen({}, {{"SALE", {0.1, 0.16, 0.9, 0.28}, 0, 10}}));
  fs::path label = plant(*this, work / "label.mp4",
                         seen({}, {{"LIVE", {0.1, 0.26, 0.9, 0.36}, 0, 10}}));
  fs::path blind = [this] {
    auto map = seen({}, {});
    map.faces.reset();
    return plant(*this, work / "blind.mp4", map);
  }();
  Value sections;
  Board() {
    sections = parse(support::fmt(
        R"([{"id":"s1","name":"Intro","clips":[
              {"id":"c1","name":"Face","path":"{}","trim_start":null,"trim_end":null}]},
            {"id":"s2","name":"Body","clips":[
              {"id":"c2","name":"Caption","path":"{}","trim_start":1,"trim_end":null},
              {"id":"c3","name":"Face","path":"{}","trim_start":null,"trim_end":9}]},
            {"id":"s3","name":"Blind","clips":[
              {"id":"c4","name":"Blind","path":"{}","trim_start":null,"trim_end":null}]},
            {"id":"s4","name":"Pathless","clips":[{"id":"c5","name":"Nowhere"}]},
            {"id":"s5","name":"Odd","clips":{}}])",
        face.string(), caption.string(), label.string(), blind.string()));
    window.set_script([this](const std::string& tool, const Value& a) {
      if (tool == "get_state") {
        Value state = Value::object();
        state["output"] = parse(R"({"width":1080,"height":1920})");
        state["sections"] = sections;
        return Answer{true, state};
      }
      Value v = Value::object();
      v["target"] = a.contains("clip") ? a["clip"] : a["section"];
      v["variants"] = a["variants"];
      return Answer{true, v};
    });
  }
  // The variants the window received in the last set_text_variants.
  Value sent() {
    auto calls = window.calls();
    EXPECT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().first, "set_text_variants");
    return calls.back().second;
  }
};

TEST(SafePlacement, TheWorkedExamples) {
  Board app;
  // Two words, hook_top: want 18, half 3.625 (so 4), first band 6–40 gives 18.
  auto two = tools::call(app.handle, "set_text_variants", parse(R"({"clip":"c1","variants":[
      {"name":"A","layers":[{"text":"Best shortcuts","preset":"hook_top","place":"safe"}]}]})"));
  ASSERT_TRUE(two.ok()) << two.error();
  EXPECT_EQ(write_value(app.sent()["variants"]),
            R"([{"layers":[{"preset":"hook_top","text":"Best shortcuts","y":18.0}],"name":"A"}])");
  EXPECT_EQ(two->value["target"], "c1");

  // Six words on the clip with text at 14–30: the strip 6–14 is too low for
  // half 6.25, so 30–82 gives 36.25, written 36.3.
  auto six = tools::call(app.handle, "set_text_variants", parse(R"({"clip":"c2","variants":[
      {"name":"B","layers":[{"text":"Never miss an update from Jenny","preset":"hook_top",
                             "place":"safe","color":"#fff"}]}]})"));
  ASSERT_TRUE(six.ok()) << six.error();
  const Value layer = app.sent()["variants"][0]["layers"][0];
  EXPECT_EQ(layer["y"], 36.3);
  EXPECT_EQ(layer["color"], "#fff");
  EXPECT_FALSE(layer.contains("place"));
}

TEST(SafePlacement, NoPlaceLeavesTheCallUntouched) {
  Board app;
  const Value a = parse(R"({"section":"nowhere","mode":"shuffle","variants":[
      {"name":"A","layers":[{"text":"Hi","y":30}]},{"name":"B"}]})");
  ASSERT_TRUE(tools::call(app.handle, "set_text_variants", a).ok());
  auto calls = app.window.calls();
  ASSERT_EQ(calls.size(), 1u);  // no get_state, no analysis
  EXPECT_EQ(calls[0].second, a);
  ASSERT_TRUE(
      tools::call(app.handle, "set_text_variants", parse(R"({"clip":"x","variants":[]})")).ok());
  EXPECT_EQ(app.window.calls().size(), 2u);
}

TEST(SafePlacement, TargetRules) {
  Board app;
  // Any place value starts the pass; only "safe" moves; every place goes.
  ASSERT_TRUE(tools::call(app.handle, "set_text_variants", parse(R"({"clip":"c1","variants":[
      {"name":"A","layers":[{"text":"Hi","y":50,"place":"top"},{"text":"Yo","y":30,"place":"safe"}]},
      {"name":"B","text":"Bare","place":"safe","y":70}]})"))
                  .ok());
  Value v = app.sent()["variants"];
  EXPECT_EQ(write_value(v[0]["layers"][0]), R"({"text":"Hi","y":50})");
  EXPECT_EQ(v[0]["layers"][1]["y"], 30.0);
  EXPECT_EQ(write_value(v[1]), R"({"name":"B","text":"Bare","y":70.0})");  // a bare layer

  // A display name shared by two clips names the first in board order (c1, a
  // face in the middle): y 50 moves up to the nearest free place, 36.
  ASSERT_TRUE(tools::call(app.handle, "set_text_variants",
                          parse(R"({"clip":"Face","variants":[{"layers":[
                              {"text":"Hi","y":50,"place":"safe"}]}]})"))
                  .ok());
  EXPECT_EQ(app.sent()["variants"][0]["layers"][0]["y"], 36.0);

  // A whole section, by name in any letter case or by id: the strips free in
  // both c2 (6–14, 30–82) and c3 (6–24, 38–82) are 6–14 and 38–82, so y 36,
  // which c2 alone would keep, comes down to 42.
  ASSERT_TRUE(tools::call(app.handle, "set_text_variants",
                          parse(R"({"section":"bODY","variants":[{"layers":[
                              {"text":"Hi","y":50,"place":"safe"}]}]})"))
                  .ok());
  EXPECT_EQ(app.sent()["variants"][0]["layers"][0]["y"], 50.0);
  ASSERT_TRUE(tools::call(app.handle, "set_text_variants",
                          parse(R"({"section":"s2","variants":[{"layers":[
                              {"text":"Hi","y":36,"place":"safe"}]}]})"))
                  .ok());
  EXPECT_EQ(app.sent()["variants"][0]["layers"][0]["y"], 42.0);  // 38–82 once both are seen
}

TEST(SafePlacement, TheFourErrors) {
  Board app;
  const std::string no_target = "place: \"safe\" needs a clip, or a section with clips.";
  auto placed = [&](const std::string& target) {
    return tools::call(app.handle, "set_text_variants",
                       parse("{" + target + R"(,"variants":[{"layers":[
                           {"text":"Hi","place":"safe"}]}]})"));
  };
  EXPECT_EQ(placed(R"("clip":"c9")").error(), no_target);
  EXPECT_EQ(placed(R"("section":" Intro")").error(), no_target);  // no trimming
  EXPECT_EQ(placed(R"("section":"Odd")").error(), no_target);     // clips not a list
  EXPECT_EQ(placed(R"("clip":5,"section":7)").error(), no_target);
  EXPECT_EQ(placed(R"("clip":"c5")").error(), "A clip has no path.");
  EXPECT_EQ(placed(R"("clip":"c4")").error(),
            "Safe placement needs on-screen text and face detection (macOS).");
  auto big = tools::call(app.handle, "set_text_variants", parse(R"({"clip":"c1","variants":[
      {"layers":[{"text":"a\nb\nc\nd\ne\nf\ng\nh","size":200,"place":"safe"}]}]})"));
  EXPECT_EQ(big.error(),
            "No strip of the frame is free of faces and on-screen text there; set y yourself or "
            "use a smaller size.");
  for (const auto& [tool, _] : app.window.calls()) EXPECT_EQ(tool, "get_state");

  // No project: no sections at all.
  app.sections = Value::array();
  EXPECT_EQ(placed(R"("clip":"c1")").error(), no_target);
}

// ---------------------------------------------------------------- overlay checks

struct Linted : ToolApp {
  Value window_lint = parse(
      R"({"ok":false,"issues":[{"rule":"slow_hook","severity":"info","message":"Slow."}]})");
  Value full;
  Linted() {
    window.set_script([this](const std::string& tool, const Value&) {
      if (tool == "lint_project") return Answer{true, window_lint};
      return Answer{true, full};
    });
  }
  support::Result<tools::ToolOutput> lint() {
    return tools::call(handle, "lint_project", Value::object());
  }
};

TEST(OverlayChecks, LayerBox) {
  // One 20-character line at 72, centred at 50/50 on 1080 × 1920.
  auto box = tools::layer_box(parse(R"({"text":"abcdefghijklmnopqrst"})"), 1080, 1920);
  EXPECT_NEAR(box[0], 0.12667, 1e-5);
  EXPECT_NEAR(box[1], 0.4775, 1e-9);
  EXPECT_NEAR(box[2], 0.87333, 1e-5);
  EXPECT_NEAR(box[3], 0.5225, 1e-9);
  auto left = tools::layer_box(
      parse(R"({"text":"ab\nabcd","size":100,"x":10,"y":20,"align":"left"})"), 1080, 1920);
  EXPECT_DOUBLE_EQ(left[0], 0.1);
  EXPECT_NEAR(left[2], 0.1 + 4 * 100 * 0.56 / 1080, 1e-12);
  EXPECT_NEAR(left[3] - left[1], 2 * 100 * 1.2 / 1920, 1e-12);
  auto right = tools::layer_box(parse(R"({"text":"abcd","x":90,"align":"right"})"), 1080, 1920);
  EXPECT_DOUBLE_EQ(right[2], 0.9);
}

TEST(OverlayChecks, FacesAndTextMergedIntoTheWindowsAnswer) {
  Linted app;
  const fs::path clip = plant(
      app, app.work / "talk.mp4",
      seen({{{0.3, 0.4, 0.7, 0.6}, 2.4, 9.6}, {{0.2, 0.4, 0.8, 0.6}, 0, 10}},
           {{"LIMITED TIME OFFER ON EVERY ITEM TODAY", {0.0, 0.45, 1.0, 0.55}, 0, 1}}));
  app.full = parse(support::fmt(R"({"output":{"width":1080,"height":1920},"sections_full":[
      {"text_variants":[{"name":"Shared","layers":[{"text":"section wide","y":20}]}],
       "clips":[
        {"id":"c1","path":"{}","display_name":"Talk","trim_start_secs":3.0,"trim_end_secs":8.0,
         "text_variants":[{"name":"Hook","layers":[{"text":"abcdefghij\nklmnopqrst","y":50}]},
                          {"layers":[{"text":"","y":50}]},
                          {"name":"Low","layers":[{"text":"abcdefghijklmnopqrst","y":20}]}]},
        {"id":7,"path":"{}","trim_start_secs":0,
         "text_variants":[{"name":"V","layers":[{"text":"twenty characters ok and then some more words","y":50}]}]},
        {"id":"c3","path":"{}/missing.mp4",
         "text_variants":[{"name":"V","layers":[{"text":"x","y":50}]}]}]}]})",
                                       clip.string(), clip.string(), app.work.string()));
  auto out = app.lint();
  ASSERT_TRUE(out.ok()) << out.error();
  const Value& issues = out->value["issues"];
  ASSERT_EQ(issues.size(), 4u) << issues.dump(2);
  EXPECT_EQ(issues[0]["rule"], "slow_hook");
  // The face from 2.4 to 9.6 s is reported within the trim, 3 to 8; the first
  // face in map order counts; the text span at 0–1 s is cut away by the trim.
  EXPECT_EQ(write_value(issues[1]),
            R"({"message":"Talk · Hook: \"abcdefghij klmnopqrst\" covers a face (3–8 s); try place: \"safe\".","rule":"overlay_on_face","severity":"warn","target":"c1"})");
  // Second clip: no display name (its path), the whole file, text cut to 30 characters.
  EXPECT_EQ(issues[2]["message"],
            clip.string() + " · V: \"twenty characters ok and then \" covers a face (2–10 s); try "
                            "place: \"safe\".");
  EXPECT_EQ(issues[2]["target"], 7);
  EXPECT_EQ(issues[3]["message"],
            clip.string() + " · V: \"twenty characters ok and then \" sits on \"LIMITED TIME OFFER "
                            "ON EVERY IT\" in the footage; try place: \"safe\".");
  EXPECT_EQ(issues[3]["rule"], "overlay_on_screen_text");
  // Only info and warnings: ok again.
  EXPECT_EQ(out->value["ok"], true);
  auto calls = app.window.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(write_value(calls[1].second), R"({"detail":"full"})");

  // An error of the window keeps ok false; an answer without issues comes back as it is.
  app.window_lint = parse(R"({"issues":[{"rule":"missing_file","severity":"error","message":"x"}]})");
  auto bad = app.lint();
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(bad->value["ok"], false);
  EXPECT_EQ(bad->value["issues"].size(), 4u);
  app.window_lint = parse(R"({"ok":"maybe"})");
  EXPECT_EQ(write_value(app.lint()->value), R"({"ok":"maybe"})");
}

TEST(OverlayChecks, SectionWideVariantsNameEachClip) {
  Linted app;
  const fs::path face = plant(app, app.work / "face.mp4", seen({{{0.3, 0.4, 0.7, 0.6}, 0, 10}}, {}));
  app.window_lint = parse(R"({"ok":true,"issues":[]})");
  auto board = [&](double y) {
    return parse(support::fmt(R"({"sections_full":[{"text_variants":[{"name":"All","layers":[
        {"text":"abcdefghijklmnopqrst","size":72,"x":50,"y":{}}]}],
        "clips":[{"id":"a","path":"{}","display_name":"One","text_variants":[]},
                 {"id":"b","path":"{}","display_name":"Two"}]}]})",
                              y, face.string(), face.string()));
  };
  app.full = board(50);
  auto out = app.lint();
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out->value["issues"].size(), 2u);
  EXPECT_EQ(out->value["issues"][0]["target"], "a");
  EXPECT_EQ(out->value["issues"][1]["target"], "b");
  EXPECT_TRUE(out->value["issues"][1]["message"].get<std::string>().starts_with("Two · All: "));
  app.full = board(20);  // the same face box no longer touches the layer
  EXPECT_TRUE(app.lint()->value["issues"].empty());
}

TEST(OverlayChecks, NoOverlaysNoAnalysisAndErrors) {
  Linted app;
  // Nothing to check: the programs are gone, and the clip was never analysed.
  app.programs().ffmpeg_path = app.work / "no-ffmpeg";
  app.full = parse(support::fmt(R"({"sections_full":[{"clips":[
      {"id":"a","path":"{}/never.mp4","text_variants":[{"name":"V","layers":[]}]}]}]})",
                                app.work.string()));
  auto out = app.lint();
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(write_value(out->value),
            R"({"issues":[{"message":"Slow.","rule":"slow_hook","severity":"info"}],"ok":true})");
  EXPECT_FALSE(fs::exists(app.root.path() / "data" / "maps"));

  app.window.set_script([](const std::string& tool, const Value&) {
    if (tool == "get_state") return Answer{false, Value("The state is gone.")};
    return Answer{true, parse(R"({"ok":true,"issues":[]})")};
  });
  EXPECT_EQ(app.lint().error(), "The state is gone.");
  app.window.set_script(
      [](const std::string&, const Value&) { return Answer{false, Value("No window.")}; });
  EXPECT_EQ(app.lint().error(), "No window.");
}

}  // namespace
