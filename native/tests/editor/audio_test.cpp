// Clip preview and trim, the level panel and the music lane in the real app, on
// clips and tracks made at test time with known sound.
#include <cmath>

#include "board_app.hpp"

namespace editor_test {
namespace {

// A clip's stored level; absent and null both mean 100 %.
Json level_of(const Json& clip) { return clip.value("clip_volume", Json()); }

// Fixture for a clip's own sound and for the music lane. The pointer helpers are stateful: bar_x
// measures the trim bar on the page at each call and leaves the bar's height in bar_y for the same
// drag point.
class Audio : public BoardApp {
 protected:
  // A new project with only its first section, holding these clips.
  void open_one_section(const std::vector<fs::path>& clips) {
    start();
    open_new_project();
    // The last column goes first, because columns are addressed by position: with column 1 removed
    // first, there would be no column 2 left. The macro is needed because an ASSERT inside a
    // helper only returns from that helper, and the caller would otherwise carry on.
    ASSERT_NO_FATAL_FAILURE(remove_section(2));
    ASSERT_NO_FATAL_FAILURE(remove_section(1));
    ASSERT_NO_FATAL_FAILURE(add_clips(0, clips));
  }
  // Texts come in document order, so an index matches the clip's position in its section. With no
  // match the vector is empty, and at() on it throws instead of reading past the end.
  std::vector<std::string> texts(const std::string& css) {
    return js("return [...document.querySelectorAll(arguments[0])].map(e => __e2e.text(e))", {css})
        .get<std::vector<std::string>>();
  }
  double video_time() {
    return js("return document.querySelector('[data-testid=preview-video]').currentTime")
        .get<double>();
  }
  // The bar's x for a time of the clip, in viewport pixels.
  int bar_x(double secs, double duration) {
    // The three numbers are the bar's left edge, its width and its vertical middle.
    const Json r =
        js("const b = document.querySelector('[data-testid=trim-bar]').getBoundingClientRect();"
           "return [b.left, b.width, b.top + b.height / 2]");
    // Set as a side effect. A braced point such as {bar_x(1.0, 4), bar_y} is evaluated left to
    // right, so its second half already sees this value; bar_x has to come first.
    bar_y = static_cast<int>(r[2].get<double>());
    // Linear along the bar: with a left edge of 100 and a width of 400, 1 s of a 4 s clip lies at
    // 100 + 400 * 1 / 4 = 200.
    return static_cast<int>(std::lround(r[0].get<double>() + r[1].get<double>() * secs / duration));
  }
  // Holds 0 until bar_x has run once.
  int bar_y = 0;
};

TEST_F(Audio, ThePreviewPlaysTheClipAndSavesTheTrimThatItsHandlesSet) {
  const auto clips = make_clips({ClipSpec{"talk", "sine=frequency=440", 4}});
  ASSERT_NO_FATAL_FAILURE(open_one_section(clips));
  click("[data-testid=clip-card] div", "Preview and trim");
  // readyState 1 means the metadata has loaded, so the length and position of the video are usable
  // from here on.
  ASSERT_TRUE(wait_for(
      "const v = document.querySelector('[data-testid=preview-video]');"
      "return v && v.readyState >= 1 && !!document.querySelector('[data-testid=trim-bar]')",
      10s))
      << page_text();
  // These follow from make_clips: a 160x284 test picture at 25 frames a second, encoded by
  // libx264, with a sound stream because the spec names a source.
  EXPECT_EQ(texts("[data-testid=preview-facts] span"),
            (std::vector<std::string>{"160x284", "25.0 fps", "h264", "4.0s", "Audio"}));
  EXPECT_EQ(js("return __e2e.text(document.querySelector('[data-testid=trim-texts]'))"),
            "0:00.0 4.0s trimmed 0:04.0");

  // It plays, at the clip's level of 100 %.
  EXPECT_EQ(session->execute_async("const done = arguments[0]; const v = "
                                   "document.querySelector('[data-testid=preview-video]');"
                                   "v.play().then(() => done(true), e => done(String(e)));"),
            true);
  // A resolved play() only says that playback began; the moving time shows that the clip really
  // runs.
  ASSERT_TRUE(
      wait_for("const v = document.querySelector('[data-testid=preview-video]');"
               "return !v.paused && v.currentTime > 0.3",
               10s));
  EXPECT_EQ(js("return document.querySelector('[data-testid=preview-video]').volume"), 1);
  // Stopped here so that the position read after the drags comes from the trim and not from
  // running playback.
  js("document.querySelector('[data-testid=preview-video]').pause()");

  // The handles, dragged with the mouse: start to 1 s, end to 2.5 s.
  const auto start_handle = centre("[data-testid=trim-start]");
  // Each drag passes through a point on the way, so the handle has to follow several moves and end
  // at the last one.
  drag({start_handle, {bar_x(0.6, 4), bar_y}, {bar_x(1.0, 4), bar_y}});
  const auto end_handle = centre("[data-testid=trim-end]");
  drag({end_handle, {bar_x(3, 4), bar_y}, {bar_x(2.5, 4), bar_y}});
  // Start, kept length and end: 2.5 - 1.0 leaves 1.5 s.
  EXPECT_EQ(js("return __e2e.text(document.querySelector('[data-testid=trim-texts]'))"),
            "0:01.0 1.5s trimmed 0:02.5");
  // Moving the end handle last still leaves the video at the kept start. The tolerance is a little
  // over one frame, which is 0.04 s at 25 frames a second.
  EXPECT_NEAR(video_time(), 1.0, 0.05);

  // Played on, it stops at the end of the kept part and rests at its start.
  js("document.querySelector('[data-testid=preview-video]').play().catch(() => {})");
  // The video is paused before play takes hold, so the wait for a pause below would pass at once
  // without first seeing the time move beyond the start.
  ASSERT_TRUE(
      wait_for("const v = document.querySelector('[data-testid=preview-video]');"
               "return v.currentTime > 1.3",
               5s));
  ASSERT_TRUE(wait_for("return document.querySelector('[data-testid=preview-video]').paused", 5s));
  EXPECT_NEAR(video_time(), 1.0, 0.05);
  ASSERT_TRUE(settled("[data-testid=clip-preview]"));
  keep_screenshot("clip-preview");

  click("[data-testid=clip-preview] button", "Save Trim");
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=clip-preview]')", 5s));
  // The card shows whole seconds, rounded down: 1.5 s reads 0:01.
  EXPECT_EQ(js("return __e2e.text(document.querySelector('[data-testid=clip-length]'))"), "✂ 0:01");
  // saved_document presses Ctrl+S and rereads the project file until the condition holds. After 10
  // s it returns whatever it read last, so the values still need their own checks.
  const Json doc = saved_document(
      [](const Json& d) { return d["sections"][0]["clips"][0].contains("trim_end_secs"); });
  const Json clip = doc["sections"][0]["clips"][0];
  EXPECT_NEAR(clip["trim_start_secs"].get<double>(), 1.0, 0.02);
  EXPECT_NEAR(clip["trim_end_secs"].get<double>(), 2.5, 0.02);

  // Reset and save again: an untrimmed clip carries neither key.
  click("[data-testid=clip-card] div", "Preview and trim");
  click("[data-testid=clip-preview] button", "Reset");
  click("[data-testid=clip-preview] button", "Save Trim");
  // The file on disk still holds the trim of the first save, so waiting for the key to vanish is
  // what tells the new save from the old one.
  const Json whole = saved_document(
      [](const Json& d) { return !d["sections"][0]["clips"][0].contains("trim_end_secs"); });
  EXPECT_FALSE(whole["sections"][0]["clips"][0].contains("trim_start_secs")) << whole.dump();
  EXPECT_FALSE(whole["sections"][0]["clips"][0].contains("trim_end_secs")) << whole.dump();
}

// Follows one set of levels through the panel, the stored document, undo and the menu command.
// Each saved_document call waits on the quiet clip, whose level switches between 200 and unset at
// each step.
TEST_F(Audio, TheLevelPanelMeasuresEvensOutAndUndoRestoresTheLevels) {
  // Same tone at three strengths: amplified, nearly inaudible, and with an empty source, for which
  // make_clips writes no sound stream at all.
  const auto clips = make_clips({ClipSpec{"loud", "sine=frequency=440", 1.5, "volume=4"},
                                 ClipSpec{"quiet", "sine=frequency=440", 1.5, "volume=0.02"},
                                 ClipSpec{"silent", "", 1.5}});
  ASSERT_NO_FATAL_FAILURE(open_one_section(clips));
  session->click(column(0) + " [data-testid=level-chip]");
  // Only the first two rows are awaited with a figure, since the third has no sound to measure.
  ASSERT_TRUE(
      wait_for("const t = [...document.querySelectorAll('[data-testid=level-lufs]')]"
               "  .map(e => e.textContent);"
               "return t.length == 3 && t[0].endsWith('LUFS') && t[1].endsWith('LUFS')",
               30s))
      << page_text();
  EXPECT_EQ(texts("[data-testid=level-lufs]").at(2), "no sound");

  // The panel shows what the native meter says of each clip's whole length.
  Json items = Json::array();
  for (int i = 0; i < 2; ++i)
    items.push_back({{"path", clips[i].string()}, {"start", 0}, {"end", nullptr}});
  const Json measured = invoke("measure_loudness", {{"items", items}});
  ASSERT_TRUE(measured.contains("ok")) << measured.dump();
  const double loud = measured["ok"][0].get<double>();
  const double quiet = measured["ok"][1].get<double>();
  // The page writes a true minus sign (U+2212), not a hyphen, so the sign is added by hand and the
  // number is printed without its own: -12.34 becomes "−12.3 LUFS".
  auto lufs_text = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%.1f LUFS", v < 0 ? "\u2212" : "", std::fabs(v));
    return std::string(buf);
  };
  EXPECT_EQ(texts("[data-testid=level-lufs]").at(0), lufs_text(loud));
  EXPECT_EQ(texts("[data-testid=level-lufs]").at(1), lufs_text(quiet));
  // 200 % adds about 6 dB, so a clip below -40 stays below about -34.
  ASSERT_LT(quiet, -40);  // too quiet to reach −16 LUFS within 200 %
  // Louder than the target, so this clip has to be turned down and its level does not meet the
  // maximum.
  ASSERT_GT(loud, -16);

  click("[data-testid=level-panel] button", "Even out");
  ASSERT_TRUE(wait_for_text("set · one clip hit the 200% max")) << page_text();
  // The gap to -16 in dB becomes an amplitude factor, then a percentage rounded to the nearest 5.
  // A clip at -10 needs -6 dB, a factor of 0.501, hence 50 %.
  const int loud_level =
      static_cast<int>(std::lround(std::round(100 * std::pow(10, (-16 - loud) / 20) / 5) * 5));
  EXPECT_EQ(texts("[data-testid=level-own]"),
            (std::vector<std::string>{std::to_string(loud_level) + "%", "200%", "100%"}));
  const Json evened =
      saved_document([](const Json& d) { return level_of(d["sections"][0]["clips"][1]) == 200; });
  const Json& c = evened["sections"][0]["clips"];
  EXPECT_EQ(level_of(c[0]), loud_level);
  // The silent clip is left without a level of its own, which the panel shows as 100%.
  EXPECT_TRUE(level_of(c[2]).is_null());
  // The document keeps the unrounded measurement, not the one decimal shown in the panel.
  EXPECT_NEAR(c[0]["loudness"]["lufs"].get<double>(), loud, 1e-9);
  EXPECT_TRUE(c[2]["loudness"]["lufs"].is_null());
  ASSERT_TRUE(settled("[data-testid=level-panel]"));
  keep_screenshot("level-panel");

  click("[data-testid=level-message] button", "Undo");
  EXPECT_EQ(texts("[data-testid=level-own]"), (std::vector<std::string>{"100%", "100%", "100%"}));
  // Undo takes the levels back to unset rather than storing 100.
  const Json undone = saved_document(
      [](const Json& d) { return level_of(d["sections"][0]["clips"][1]).is_null(); });
  for (const auto& clip : undone["sections"][0]["clips"])
    EXPECT_TRUE(level_of(clip).is_null()) << clip.dump();

  // The top bar's item evens out every section again, from the stored measurements.
  session->send_keys(js("return document.activeElement"), "\uE00C");
  // The key sent above is WebDriver's code for Escape, which closes the panel.
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=level-panel]')", 5s));
  click("header button", "Settings");
  click("[role=menuitem]", "Even out clip loudness");
  const Json again =
      saved_document([](const Json& d) { return level_of(d["sections"][0]["clips"][1]) == 200; });
  EXPECT_EQ(level_of(again["sections"][0]["clips"][0]), loud_level);

  // The section menu's slider moves by the keyboard inside the menu, and the chip follows.
  session->click(column(0) + " [data-testid=section-menu]");
  const Json slider = element("[role=menu] input[type=range]", "Clip sound");
  ASSERT_FALSE(slider.is_null()) << page_text();
  session->send_keys(slider, "\uE012\uE012");  // two steps left
  ASSERT_TRUE(wait_for("return __e2e.text(document.querySelector(arguments[0])) == '90%'", 5s,
                       {column(0) + " [data-testid=level-chip]"}))
      << page_text();
}

// Covers the lane from the editor to the rendered file. Sections are one second each, which is
// what the time windows of the loudness checks at the end rely on.
TEST_F(Audio, AMusicGroupIsAddedDraggedAndEditedAndItsVideoCarriesTheMusic) {
  // Silent clips, so that the only sound of a video is its music.
  const auto clips =
      make_clips({ClipSpec{"hook", "aevalsrc=0", 1}, ClipSpec{"body", "aevalsrc=0", 1},
                  ClipSpec{"cta", "aevalsrc=0", 1}});
  // The folder exists because make_clips has already created it; ffmpeg would not make it.
  const fs::path track = dir / "clips" / "theme.wav";
  gui::Child music(std::vector<std::string>{"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                            "sine=frequency=1000:duration=5", track.string()});
  ASSERT_EQ(music.wait(30s), 0);
  start();
  open_new_project();
  // One clip in each section leaves a single combination, so the render yields one video of about
  // 3 s.
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(add_clips(i, {clips[i]}));

  click("[data-testid=add-music]", "+ music");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=group-editor]')", 5s));
  // The answer is queued before the click that opens the dialog. It is an array here because this
  // dialog returns a list of files, while the folder and save dialogs take a plain string.
  answer_next_dialog(Json::array({track.string()}));
  click("[data-testid=group-editor] button", "+ Add tracks");
  // The length appears once the 5 s track has been read.
  ASSERT_TRUE(
      wait_for("return document.querySelector('[data-testid=group-editor]').innerText"
               "  .includes('0:05')",
               10s))
      << page_text();
  click("[data-testid=group-editor] button", "Off");
  session->send_keys(js("return document.activeElement"), "\uE00C");
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=group-editor]')", 5s));

  // Stretched over all three sections, then its end pulled back to Body.
  const std::string bar = "[data-testid=music-bar]";
  // Measured afresh at each call, because the handle moves with every drag and an old position
  // would miss it.
  auto end_of = [&] { return centre(bar + " [data-testid=music-end]"); };
  auto column_x = [&](int i) { return centre(column(i) + " header").first; };
  auto e = end_of();
  // The height stays that of the handle, and only x moves, from the middle of one column header to
  // the next.
  drag({e, {column_x(1), e.second}, {column_x(2), e.second}});
  EXPECT_EQ(js("return __e2e.text(document.querySelector(arguments[0]))", {bar}),
            "Music 1 Hook → CTA theme.wav");
  e = end_of();
  drag({e, {column_x(1), e.second}});
  EXPECT_EQ(js("return __e2e.text(document.querySelector(arguments[0]))", {bar}),
            "Music 1 Hook → Body theme.wav");
  ASSERT_TRUE(settled("[data-testid=audio-lane]"));
  keep_screenshot("music-lane");

  // The group refers to its sections by id, so the condition compares ids and not positions.
  const Json doc = saved_document([](const Json& d) {
    const Json& g = d["settings"]["audio_groups"];
    return g.size() == 1 && g[0]["last_section_id"] == d["sections"][1]["id"];
  });
  const Json& g = doc["settings"]["audio_groups"][0];
  EXPECT_EQ(g["first_section_id"], doc["sections"][0]["id"]);
  EXPECT_EQ(g["tracks"], Json::array({track.string()}));
  EXPECT_EQ(g["fade_in"], "off");

  // The render plays the music under Hook and Body, and none under CTA.
  const fs::path out = dir / "renders";
  fs::create_directories(out);
  ASSERT_NO_FATAL_FAILURE(generate_into(out));
  // The video's record names the group and the track it played.
  const fs::path csv = dir / "videos.csv";
  answer_next_dialog(csv.string());
  click("[data-testid=bottom-bar] button", "Export CSV");
  // One header line plus one line for each video. The count matters because the file can be read
  // while it is still being written.
  const std::string table = exported_csv(csv, 1 + videos_in(out).size());
  EXPECT_NE(table.find("Music 1_track"), std::string::npos) << table;
  // The commas show that the track has a field to itself, holding the file name without its
  // folder.
  EXPECT_NE(table.find(",theme.wav,"), std::string::npos) << table;
  const fs::path video = out / "video_0001.mp4";
  ASSERT_TRUE(fs::exists(video));
  // From 0.2 to 1.4 s, which spans the cut from Hook to Body at 1 s.
  EXPECT_GT(mean_volume(video, 0.2, 1.2), -40);
  // From 2.4 to 2.9 s, well inside CTA, which starts at 2 s.
  EXPECT_LT(mean_volume(video, 2.4, 0.5), -60);
}

}  // namespace
}  // namespace editor_test
