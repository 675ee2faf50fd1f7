// Text overlays in the real app: the dialog from a clip and from a section, a
// dragged layer, an installed font, and renders whose frames carry the very
// pictures the window drew; reference layers drawn by the webview itself are
// compared with golden pictures.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "board_app.hpp"
#include "support/base64.hpp"

namespace editor_test {
namespace {

// A decoded picture: `channels` bytes a pixel, rows top to bottom.
struct Pixels {
  int width = 0, height = 0, channels = 0;
  std::string bytes;
  int at(int x, int y, int c) const {
    return static_cast<unsigned char>(
        bytes[(static_cast<std::size_t>(y) * width + x) * channels + c]);
  }
};

// Any picture or video frame ffmpeg reads, as raw RGBA or RGB at its own size;
// the raw file is written into `scratch`.
Pixels decode(const fs::path& input, const fs::path& scratch, int width, int height, bool alpha,
              const std::string& at = {}) {
  static int decoded = 0;
  const fs::path raw =
      scratch / ("decoded_" + std::to_string(++decoded) + (alpha ? ".rgba" : ".rgb"));
  std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
  if (!at.empty()) argv.insert(argv.end(), {"-ss", at});
  argv.insert(argv.end(), {"-i", input.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                           alpha ? "rgba" : "rgb24", raw.string()});
  gui::Child job(argv);
  EXPECT_EQ(job.wait(30s), 0) << input;
  Pixels p{width, height, alpha ? 4 : 3, test_common::read_file(raw)};
  EXPECT_EQ(p.bytes.size(), static_cast<std::size_t>(width) * height * p.channels) << input;
  return p;
}

fs::path write_png(const fs::path& folder, const std::string& name, const std::string& base64) {
  auto bytes = support::base64::decode(base64);
  EXPECT_TRUE(bytes.ok()) << name;
  fs::create_directories(folder);
  const fs::path file = folder / (name + ".png");
  std::ofstream(file, std::ios::binary) << (bytes.ok() ? *bytes : std::string());
  return file;
}

struct Box {
  int x0, y0, x1, y1;  // inclusive
  bool empty() const { return x1 < x0; }
};

// The pixels the overlay covers, widened a little for soft edges.
Box covered(const Pixels& overlay, int pad = 4) {
  Box b{overlay.width, overlay.height, -1, -1};
  for (int y = 0; y < overlay.height; ++y)
    for (int x = 0; x < overlay.width; ++x)
      if (overlay.at(x, y, 3) > 16) {
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
      }
  if (b.empty()) return b;
  return {std::max(0, b.x0 - pad), std::max(0, b.y0 - pad), std::min(overlay.width - 1, b.x1 + pad),
          std::min(overlay.height - 1, b.y1 + pad)};
}

// Mean difference per channel (0-255) between the overlay laid over black and a
// frame, over the overlay's box, the overlay shifted by (dx, dy).
double frame_error(const Pixels& overlay, const Pixels& frame, const Box& box, int dx = 0,
                   int dy = 0) {
  double sum = 0;
  long n = 0;
  for (int y = box.y0; y <= box.y1; ++y)
    for (int x = box.x0; x <= box.x1; ++x) {
      const int ox = x - dx, oy = y - dy;
      const bool inside = ox >= 0 && oy >= 0 && ox < overlay.width && oy < overlay.height;
      for (int c = 0; c < 3; ++c) {
        const double want = inside ? overlay.at(ox, oy, c) * overlay.at(ox, oy, 3) / 255.0 : 0;
        sum += std::abs(want - frame.at(x, y, c));
        ++n;
      }
    }
  return n ? sum / n : 1e9;
}

// Mean difference per RGBA channel between two pictures over the box of either.
double picture_error(const Pixels& a, const Pixels& b) {
  const Box ba = covered(a, 0), bb = covered(b, 0);
  if (ba.empty() || bb.empty()) return 1e9;
  const Box box{std::min(ba.x0, bb.x0), std::min(ba.y0, bb.y0), std::max(ba.x1, bb.x1),
                std::max(ba.y1, bb.y1)};
  double sum = 0;
  long n = 0;
  for (int y = box.y0; y <= box.y1; ++y)
    for (int x = box.x0; x <= box.x1; ++x)
      for (int c = 0; c < 4; ++c) {
        // Premultiplied, so that colour under full transparency does not count.
        const double pa = a.at(x, y, c) * (c < 3 ? a.at(x, y, 3) / 255.0 : 1);
        const double pb = b.at(x, y, c) * (c < 3 ? b.at(x, y, 3) / 255.0 : 1);
        sum += std::abs(pa - pb);
        ++n;
      }
  return sum / n;
}

class Overlays : public BoardApp {
 protected:
  // A black clip with sound, so that a frame of a render is the overlay over black.
  fs::path black_clip(const std::string& size, const std::string& secs) {
    fs::create_directories(dir / "clips");
    const fs::path clip = dir / "clips" / "black.mp4";
    gui::Child job({"ffmpeg",
                    "-v",
                    "error",
                    "-f",
                    "lavfi",
                    "-i",
                    "color=c=black:size=" + size + ":rate=25:duration=" + secs,
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=frequency=440:duration=" + secs,
                    "-c:v",
                    "libx264",
                    "-preset",
                    "ultrafast",
                    "-pix_fmt",
                    "yuv420p",
                    "-c:a",
                    "aac",
                    "-shortest",
                    clip.string()});
    EXPECT_EQ(job.wait(30s), 0);
    return clip;
  }
  std::vector<fs::path> videos_in(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".mp4") out.push_back(e.path());
    return out;
  }
  // Keeps every render job the page sends, as the page sent it. The bridge posts
  // through this handler object, so wrapping its postMessage sees every call.
  void capture_jobs() {
    js(R"JS(
      if (window.__jobs) return;
      window.__jobs = [];
      const h = window.webkit.messageHandlers.montavo;
      const post = h.postMessage.bind(h);
      h.postMessage = (m) => {
        try {
          const o = JSON.parse(m);
          if (o.cmd === 'generate_combinations') window.__jobs.push(o.args.config);
        } catch (e) {}
        return post(m);
      };
    )JS");
  }
  Json last_job() { return js("return window.__jobs.at(-1) ?? null"); }

  void generate_into(const fs::path& out, const std::string& chip) {
    answer_next_dialog(out.string());
    session->click("[data-testid=generate]");
    ASSERT_TRUE(
        wait_for("const c = document.querySelector('[data-testid=result-chip]');"
                 "return c && c.textContent",
                 120s))
        << page_text();
    EXPECT_EQ(js("return document.querySelector('[data-testid=result-chip]').textContent"), chip);
  }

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
  void open_project_file(const fs::path& file) {
    answer_next_dialog(file.string());
    click("button", "Open from file…");
    ASSERT_TRUE(wait_for(
        "return document.querySelectorAll('[data-testid=section-column]').length == 1", 20s))
        << page_text();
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

}  // namespace
}  // namespace editor_test
