// Text overlays in the real app: the dialog from a clip and from a section, a
// dragged layer, an installed font, and renders whose frames carry the very
// pictures the window drew; reference layers drawn by the webview itself are
// compared with golden pictures.
#include <cmath>
#include <cstdlib>

#include "board_app.hpp"
#include "pictures.hpp"

namespace editor_test {
namespace {

class Overlays : public BoardApp {
 protected:
  // A project file with one black clip whose variants each hold one layer.
  fs::path project_file(const std::string& name, int width, int height, const fs::path& clip,
                        const Json& layers) {
    Json variants = Json::array();
    for (std::size_t i = 0; i < layers.size(); ++i)
      variants.push_back({{"id", "variant_ref" + std::to_string(i)},
                          {"name", "Ref " + std::to_string(i)},
                          {"layers", Json::array({layers[i]})}});
    const Json doc = {
        {"name", name},
        {"sections",
         Json::array({{{"id", "section_ref"},
                       {"name", "Hook"},
                       {"clips", Json::array({{{"id", "clip_ref"},
                                               {"path", clip.string()},
                                               {"display_name", clip.filename().string()},
                                               {"text_variants", variants}}})}}})},
        {"settings", {{"target_width", width}, {"target_height", height}}}};
    const fs::path file = dir / (name + ".vcproj");
    std::ofstream(file) << doc.dump(2);
    return file;
  }
};

Json layer(const Json& fields) {
  Json l = {{"id", "layer_ref"}, {"text", "Golden hour"},
            {"font", "grotesk"}, {"weight", 700},
            {"align", "center"}, {"size", 96},
            {"x", 50},           {"y", 30},
            {"rotation", 0},     {"color", "#FFFFFF"},
            {"opacity", 100},    {"tracking", -2},
            {"shadow", true},    {"stroke", false},
            {"box", false},      {"system_font", nullptr}};
  l.update(fields);
  return l;
}

TEST_F(Overlays, DialogFromClipAndSectionDrawsWhatTheRenderShows) {
  const fs::path clip = black_clip("320x180", "1");
  const fs::path out = dir / "renders";
  fs::create_directories(out);
  start();
  open_new_project();
  ASSERT_NO_FATAL_FAILURE(remove_section(2));
  ASSERT_NO_FATAL_FAILURE(remove_section(1));
  ASSERT_NO_FATAL_FAILURE(add_clips(0, {clip}));

  // The clip preview hands over to the clip's overlay editor.
  click("[data-testid=clip-card] div", "Preview and trim");
  click("button", "Text Overlays");
  ASSERT_TRUE(
      wait_for("return document.querySelector('[data-testid=overlay-dialog]')"
               "?.getAttribute('aria-label') == 'Text Overlays'",
               10s))
      << page_text();
  click("[data-testid=overlay-dialog] button", "Back");
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=overlay-dialog]')", 5s));

  // The clip's dialog: one variant, new text, dragged, in an installed face.
  click("button", "Text overlays");
  ASSERT_TRUE(
      wait_for("return document.querySelector('[data-testid=overlay-dialog]')"
               "?.getAttribute('aria-label') == 'Text Overlays'",
               5s))
      << page_text();
  EXPECT_TRUE(wait_for_text("No overlays · renders once, as-is"));
  click("button", "Add Text Variant");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=overlay-layer]')", 5s));
  const Json text = element("textarea", "Text");
  js("arguments[0].select()", Json::array({text}));
  session->send_keys(text, "SALE TODAY");
  ASSERT_TRUE(wait_for(
      "return document.querySelector('[data-testid=overlay-layer]').textContent == 'SALE TODAY'",
      5s));

  const Json stage =
      js("const r = document.querySelector('[data-testid=overlay-stage]').getBoundingClientRect();"
         "return [r.width, r.height]");
  ASSERT_GT(stage[0].get<double>(), 100) << stage;
  const auto [px, py] = centre("[data-testid=overlay-layer]");
  drag({{px, py}, {px + 30, py + 45}, {px + 60, py + 90}});

  click("button", "Choose a font installed on this computer");
  ASSERT_TRUE(
      wait_for("return !!document.querySelector('[data-testid=font-list] [role=option]')", 20s))
      << page_text();
  const Json search = element("input", "Search installed fonts…");
  session->send_keys(search, "DejaVu Sans\uE007");
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=font-list]')", 5s));
  EXPECT_EQ(js("return document.querySelector('[title=\"Choose a font installed on this "
               "computer\"]').textContent"),
            "DejaVu Sans");
  EXPECT_TRUE(wait_for_text("1 variant → 1 render"));
  // A second layer, lower and smaller, right aligned.
  click("button", "Add layer");
  ASSERT_TRUE(
      wait_for("return document.querySelectorAll('[data-testid=overlay-layer]').length == 2", 5s));
  click("button", "Align right");
  click("button", "Done");
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=overlay-dialog]')", 5s));
  EXPECT_TRUE(element("button", "Text overlays · 1 variant", 5s).is_object()) << page_text();

  // The section's dialog: a boxed line over every clip.
  click("button", "Section text overlays");
  ASSERT_TRUE(
      wait_for("return document.querySelector('[data-testid=overlay-dialog]')"
               "?.getAttribute('aria-label') == 'Section Text Overlays'",
               5s))
      << page_text();
  click("button", "Add Text Variant");
  click("[role=switch]", "Background box");
  ASSERT_TRUE(
      wait_for("return document.querySelector('[role=switch][aria-label=\"Drop shadow\"]')"
               ".closest('fieldset').disabled",
               5s));
  keep_screenshot("overlay-dialog-section");
  click("button", "Done");
  EXPECT_TRUE(element("button", "Section text overlays · 1 variant on every clip", 5s).is_object());

  capture_jobs();
  ASSERT_NO_FATAL_FAILURE(generate_into(out, "Generated 1 video"));
  const Json job = last_job();
  ASSERT_TRUE(job.is_object());
  const Json& clip_layer = job["sections"][0]["clips"][0]["text_variants"][0]["layers"][0];
  EXPECT_EQ(clip_layer["text"], "SALE TODAY");
  EXPECT_EQ(clip_layer["font"], "system");
  EXPECT_EQ(clip_layer["system_font"]["family"], "DejaVu Sans");
  const auto tenth = [](double v) { return std::round(v * 10) / 10; };
  EXPECT_NEAR(clip_layer["x"].get<double>(), tenth(50 + 60 / stage[0].get<double>() * 100), 0.15);
  EXPECT_NEAR(clip_layer["y"].get<double>(), tenth(22 + 90 / stage[1].get<double>() * 100), 0.15);
  const Json& added = job["sections"][0]["clips"][0]["text_variants"][0]["layers"][1];
  EXPECT_EQ(added["text"], "New text layer");
  EXPECT_EQ(added["align"], "right");
  EXPECT_EQ(added["y"], 60);
  EXPECT_EQ(job["sections"][0]["text_variants"][0]["layers"][0]["box"], true);
  ASSERT_EQ(job["overlay_images"].size(), 1u) << job["overlay_images"];
  ASSERT_TRUE(job["overlay_images"].contains("s0_c0_v0_sv0"));

  // The frame of the video is the window's picture laid over the black clip.
  const int W = job["target_width"], H = job["target_height"];
  const Pixels overlay = decode(
      write_png(dir, "s0_c0_v0_sv0", job["overlay_images"]["s0_c0_v0_sv0"]), dir, W, H, true);
  const Box box = covered(overlay);
  ASSERT_FALSE(box.empty());
  const auto videos = videos_in(out);
  ASSERT_EQ(videos.size(), 1u);
  const Pixels frame = decode(videos[0], dir, W, H, false, "0.5");
  const double error = frame_error(overlay, frame, box);
  // Video coding blurs colour edges; a picture drawn 12 pixels off is far worse.
  EXPECT_LT(error, 8.0) << "box " << box.x0 << "," << box.y0 << " - " << box.x1 << "," << box.y1;
  EXPECT_GT(frame_error(overlay, frame, box, 12, 0), 2 * error + 4);
}

// Reference layers as the webview draws them, compared with pictures kept in the
// source tree. MONTAVO_UPDATE_GOLDENS=1 writes them there instead.
TEST_F(Overlays, ReferenceLayersMatchTheirGoldenPictures) {
  const fs::path clip = black_clip("160x284", "0.4");
  const Json layers = Json::array({
      layer({{"text", "Soft shadow"}}),
      layer({{"text", "-50% OFF"},
             {"font", "mono"},
             {"color", "#FFD84D"},
             {"stroke", true},
             {"shadow", false},
             {"rotation", -12},
             {"y", 45}}),
      layer({{"text", "Boxed and\nright aligned"},
             {"font", "serif"},
             {"box", true},
             {"align", "right"},
             {"x", 90},
             {"y", 60},
             {"size", 64}}),
      layer({{"text", "Tight tracking"},
             {"font", "sans"},
             {"tracking", -8},
             {"align", "left"},
             {"x", 8},
             {"y", 80},
             {"opacity", 60},
             {"weight", 500}}),
  });
  const fs::path golden = fs::path(MONTAVO_SOURCE_DIR) / "native/tests/editor/golden";
  const bool update = std::getenv("MONTAVO_UPDATE_GOLDENS") != nullptr;
  start();
  capture_jobs();
  // Which canvas path draws here: the context's own letter spacing or the
  // cluster-by-cluster one, the font's bounding box or the 0.8/0.2 estimate.
  const Json canvas =
      js("const c = document.createElement('canvas').getContext('2d');"
         "return [typeof c.letterSpacing == 'string', "
         "typeof c.measureText('A').fontBoundingBoxAscent == 'number']");
  RecordProperty("canvas_letter_spacing", canvas[0].dump());
  RecordProperty("canvas_font_box", canvas[1].dump());
  for (const auto& [W, H] : std::vector<std::pair<int, int>>{{1080, 1920}, {720, 1280}}) {
    SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H));
    const std::string name = "ref_" + std::to_string(W) + "x" + std::to_string(H);
    ASSERT_NO_FATAL_FAILURE(open_project_file(project_file(name, W, H, clip, layers)));
    const fs::path out = dir / name;
    fs::create_directories(out);
    ASSERT_NO_FATAL_FAILURE(generate_into(out, "Generated 4 videos"));
    const Json job = last_job();
    ASSERT_EQ(job["target_width"], W);
    for (std::size_t k = 0; k < layers.size(); ++k) {
      const std::string key = "s0_c0_v" + std::to_string(k) + "_svx";
      ASSERT_TRUE(job["overlay_images"].contains(key)) << key;
      const std::string file =
          "overlay_" + std::to_string(W) + "x" + std::to_string(H) + "_" + std::to_string(k);
      const fs::path drawn = write_png(update ? golden : fs::path(MONTAVO_TEST_ARTIFACTS_DIR), file,
                                       job["overlay_images"][key]);
      if (update) continue;
      ASSERT_TRUE(fs::exists(golden / (file + ".png"))) << "no golden picture " << file;
      // Same webview, same fonts: only anti-aliasing may differ, a little.
      EXPECT_LT(picture_error(decode(drawn, dir, W, H, true),
                              decode(golden / (file + ".png"), dir, W, H, true)),
                1.5)
          << file;
    }
    click("header button", "Projects");
    ASSERT_TRUE(wait_for_text("Open from file…", 10s)) << page_text();
  }
}

// A large job carries many full-frame pictures in one call (here 25 MB); the bridge takes
// such a call whole.
TEST_F(Overlays, BridgeTakesACallOfTensOfMegabytes) {
  start();
  const Json reply = session->execute_async(
      "const done = arguments[0];"
      "const picture = 'A'.repeat(1536 * 1024);"
      "const images = {};"
      "for (let i = 0; i < 16; ++i) images['s' + i + '_c0_vx_sv0'] = picture;"
      "const t0 = performance.now();"
      "window.__MONTAVO__.invoke('get_ffmpeg_version', {images})"
      "  .then(v => done({ok: v, ms: performance.now() - t0}), e => done({err: String(e)}));");
  ASSERT_TRUE(reply.contains("ok")) << reply;
  RecordProperty("call_ms", std::to_string(reply["ms"].get<double>()));
  EXPECT_FALSE(reply["ok"].get<std::string>().empty());
}

// A large call is read off the main loop; the small one sent right after it
// still runs after it: the save dialog answers what the large call scripted.
TEST_F(Overlays, BridgeKeepsTheOrderOfCallsBehindALargeOne) {
  start();
  const Json reply = session->execute_async(
      "const done = arguments[0];"
      "const b = window.__MONTAVO__;"
      "const scripted = b.invoke('dialog:script', {answers: ['/tmp/after-the-large-call.csv'],"
      "  padding: 'A'.repeat(4 * 1024 * 1024)});"
      "const saved = b.invoke('dialog:save', {});"
      "Promise.all([scripted, saved]).then(r => done({ok: r[1]}), e => done({err: String(e)}));");
  EXPECT_EQ(reply, Json({{"ok", "/tmp/after-the-large-call.csv"}}));
}

}  // namespace
}  // namespace editor_test
