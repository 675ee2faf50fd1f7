// The Audio track and "Split a recording…" in the real app: a file sound placed with
// the mouse and rendered, a voice-over recorded from the engine's generated
// microphone, and a long take painted into clips of two sections and undone.
#include <cmath>

#include "board_app.hpp"

namespace editor_test {
namespace {

// Drives the editor's audio track and recording splitter with pointer drags, keys and scripted
// dialog answers, then checks the result in the saved project. The audio track tests first fill
// three sections with silent clips and open the track on the first section; the split test starts
// from empty sections and one long take. Page checks wait for a state to appear, while document
// checks give saved_document a condition that describes the wanted state. Drag distances are
// worked out from the layout measured in the page.
class Sounds : public BoardApp {
 protected:
  // A new project whose three sections each hold one silent clip of `secs`.
  void open_silent_board(double secs) {
    // The clips are silent, so whatever loudness a rendered video has must come from a sound the
    // test added.
    const auto clips = make_clips({ClipSpec{"hook", "aevalsrc=0", secs},
                                   ClipSpec{"body", "aevalsrc=0", secs},
                                   ClipSpec{"cta", "aevalsrc=0", secs}});
    start();
    open_new_project();
    // A fatal assertion inside add_clips returns from that helper alone; the macro is needed to
    // leave this loop and function as well.
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(add_clips(i, {clips[i]}));
  }
  void open_audio_track(int section) {
    js("document.querySelectorAll('[data-testid=lane-sounds]')[arguments[0]].click()", {section});
    ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=audio-track]')", 5s))
        << page_text();
  }
  // Timeline pixels per second, as the editor lays them out.
  double pixels_per_second(double section_secs) {
    const double w = js("return document.querySelector('[data-testid=timeline]').clientWidth")
                         .get<double>();
    // This has to match the editor's own layout rule, because drags turn seconds into pixels with
    // it. A client width of 802 and a 2 s section give 800 / 2 = 400 pixels per second; a width of
    // 150 falls to the floor, 200 / 2 = 100.
    return std::max(200.0, w - 2) / section_secs;
  }
  std::string text_of(const std::string& css) {
    // A missing element yields an empty string, so a comparison fails with readable text instead
    // of a script error.
    return js("const e = document.querySelector(arguments[0]); return e ? __e2e.text(e) : ''",
              {css})
        .get<std::string>();
  }
};

TEST_F(Sounds, AFileSoundIsPlacedWithTheMousePlaysWithTheClipAndIsRendered) {
  ASSERT_NO_FATAL_FAILURE(open_silent_board(2));
  const fs::path beep = dir / "clips" / "beep.wav";
  // One second of tone in a two-second section leaves room to move the block and to find silence
  // on both sides.
  gui::Child make(std::vector<std::string>{"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                           "sine=frequency=1000:duration=1", beep.string()});
  ASSERT_EQ(make.wait(30s), 0);

  ASSERT_NO_FATAL_FAILURE(open_audio_track(0));
  answer_next_dialog(Json::array({beep.string()}));
  click("[data-testid=audio-track] button", "Add file…");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=sound-block]')", 10s))
      << page_text();
  EXPECT_EQ(js("return document.querySelector('[aria-label=Name]').value"), "beep.wav");

  // Moved half a second on, then its end pulled back a quarter second.
  const double pps = pixels_per_second(2);
  auto [x, y] = centre("[data-testid=sound-block]");
  // Both later points are measured from the press, so the 10-pixel step on the way does not add to
  // the shift: at 400 pixels per second the block ends 200 pixels to the right.
  drag({{x, y}, {x + 10, y}, {x + static_cast<int>(std::lround(0.5 * pps)), y}});
  // The box is read again because the move changed it; 3 pixels inside its right edge the pointer
  // takes hold of the end, not the body.
  const Json box = js(
      "const b = document.querySelector('[data-testid=sound-block]').getBoundingClientRect();"
      "return [Math.round(b.right) - 3, Math.round(b.top + b.height / 2)]");
  const int right = box[0].get<int>(), mid = box[1].get<int>();
  // At 400 pixels per second this is 100 pixels to the left: the length falls from 1 s to 0.75 s,
  // so the sound now covers 0.5 to 1.25 s.
  drag({{right, mid}, {right - 10, mid}, {right - static_cast<int>(std::lround(0.25 * pps)), mid}});

  // Played: the clip runs with the playhead.
  click("[data-testid=audio-track] button", "Play");
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=audio-track] video').paused",
                       10s));
  ASSERT_TRUE(wait_for(
      "return document.querySelector('[data-testid=audio-track] video').currentTime >= 0.6", 10s));
  // One script reads both clocks, so no round trip lies between them. A readout of '0:00.7 /
  // 0:02.0' parses to 0.7; the minutes are dropped, which a two-second section allows.
  const Json at = js(
      "const v = document.querySelector('[data-testid=audio-track] video');"
      "const t = document.querySelector('[data-testid=audio-time]').textContent;"
      "return [v.currentTime, parseFloat(t.split(' / ')[0].split(':')[1])]");
  EXPECT_NEAR(at[0].get<double>(), at[1].get<double>(), 0.3) << at.dump();
  click("[data-testid=audio-track] button", "Done");
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=audio-track]')", 5s));

  // The length condition rules out a save made before the trim, when the sound was still a full
  // second long.
  const Json doc = saved_document([](const Json& d) {
    const Json& s = d["sections"][0]["sounds"];
    return s.size() == 1 && s[0]["duration_secs"].get<double>() < 0.9;
  });
  const Json& snd = doc["sections"][0]["sounds"][0];
  EXPECT_NEAR(snd["offset_secs"].get<double>(), 0.5, 0.02) << snd.dump();
  EXPECT_NEAR(snd["duration_secs"].get<double>(), 0.75, 0.02) << snd.dump();
  EXPECT_EQ(snd["kind"], "file");
  EXPECT_EQ(snd["takes"][0]["path"], beep.string());

  // The rendered video carries the sound where it was placed, and silence around it.
  const fs::path out = dir / "renders";
  fs::create_directories(out);
  ASSERT_NO_FATAL_FAILURE(generate_into(out));
  const fs::path video = out / "video_0001.mp4";
  ASSERT_TRUE(fs::exists(video));
  // The arguments are a start and a length: 0.05 to 0.4 s, 0.6 to 1.15 s and 1.4 to 1.9 s. Each
  // stretch keeps at least 0.1 s away from the sound's edges.
  EXPECT_LT(mean_volume(video, 0.05, 0.35), -60);
  EXPECT_GT(mean_volume(video, 0.6, 0.55), -40);
  EXPECT_LT(mean_volume(video, 1.4, 0.5), -60);
}

TEST_F(Sounds, TheClipRowShowsTheThumbnailAndTheLongestClipKeepsItsPictureToTheEnd) {
  ASSERT_NO_FATAL_FAILURE(open_silent_board(1));
  ASSERT_NO_FATAL_FAILURE(open_audio_track(0));

  // The clip row repeats the watched clip's thumbnail, a picture the webview loads.
  ASSERT_TRUE(wait_for(R"JS(
    const row = document.querySelector('[data-testid=clip-row]');
    const m = row && /^url\("?(.*?)"?\)$/.exec(getComputedStyle(row).backgroundImage);
    if (!m) return false;
    if (window.__thumb === undefined) {
      window.__thumb = null;
      const img = new Image();
      img.onload = () => (window.__thumb = img.naturalWidth > 0);
      img.onerror = () => (window.__thumb = false);
      img.src = m[1];
    }
    return window.__thumb !== null;
  )JS",
                       10s))
      << page_text();
  // The wait above ends on a load and on an error alike, since both replace the null; this check
  // tells them apart.
  EXPECT_EQ(js("return window.__thumb"), true);

  // Played to the section's end on its only clip, the longest: its picture stays.
  click("[data-testid=audio-track] button", "Play");
  // Equal halves mean the end is reached; the second condition rules out a readout that is still
  // zero on both sides.
  ASSERT_TRUE(wait_for(
      "const t = document.querySelector('[data-testid=audio-time]').textContent.split(' / ');"
      "return t[0] == t[1] && t[0] != '0:00.0'",
      10s))
      << page_text();
  ASSERT_FALSE(element("[data-testid=audio-track] button", "Play").is_null()) << "stopped";
  EXPECT_FALSE(js("return document.querySelector('[data-testid=audio-track] video')"
                  "  .classList.contains('invisible')")
                   .get<bool>());
  EXPECT_FALSE(wait_for_text("plays only with longer", 500ms)) << page_text();
  ASSERT_TRUE(settled("[data-testid=audio-track]"));
  keep_screenshot("audio-track");
}

TEST_F(Sounds, ARecordingFromTheMicrophoneBecomesATakeInTheProjectsRecordings) {
  ASSERT_NO_FATAL_FAILURE(open_silent_board(2));
  ASSERT_NO_FATAL_FAILURE(open_audio_track(0));
  EXPECT_EQ(text_of("[data-testid=rec-target]"), "R records a new sound at 0.0 s (stops at 2.0 s)");
  session->send_keys(js("return document.body"), "r");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=rec-badge]')", 10s))
      << page_text();
  // It stops by itself at the section's end and is saved.
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=sound-block]')", 30s))
      << page_text();
  EXPECT_EQ(js("return document.querySelector('[aria-label=Name]').value"), "VO 1");
  // querySelector returns null when no alert is shown, and an empty Json compares equal to it.
  EXPECT_EQ(js("return document.querySelector('[role=alert]')"), Json());

  const Json doc =
      saved_document([](const Json& d) { return d["sections"][0]["sounds"].size() == 1; });
  const Json& snd = doc["sections"][0]["sounds"][0];
  EXPECT_EQ(snd["kind"], "recording");
  EXPECT_EQ(snd["music_volume"], 25);
  const fs::path take = snd["takes"][0]["path"].get<std::string>();
  EXPECT_EQ(take.extension(), ".m4a");
  EXPECT_EQ(take.parent_path().filename(), "recordings");
  EXPECT_TRUE(take.string().starts_with((data / "projects").string())) << take;
  EXPECT_TRUE(fs::exists(take));
  // The bound is far below the 2 s section because the exact length depends on when the capture
  // starts and stops.
  EXPECT_GT(snd["takes"][0]["secs"].get<double>(), 0.5);
}

TEST_F(Sounds, ALongTakeIsPaintedIntoClipsOfTwoSectionsAndTheNoticeUndoesThem) {
  const auto rec = make_clips({ClipSpec{"take", "sine=frequency=300", 20}});
  start();
  open_new_project();
  answer_next_dialog(Json::array({rec[0].string()}));
  click(column(0) + " button", "or Split a recording…");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=split-strip]')", 10s))
      << page_text();
  const Json strip = js(
      "const b = document.querySelector('[data-testid=split-strip]').getBoundingClientRect();"
      "return [b.left, b.width, b.top + b.height / 2]");
  const double left = strip[0].get<double>(), width = strip[1].get<double>();
  const int y = static_cast<int>(strip[2].get<double>());
  // The strip's full width stands for the 20 s take: with left 100 and width 1000, 8 s lies at 100
  // + 1000 * 8 / 20 = 500.
  auto x_at = [&](double secs) { return static_cast<int>(std::lround(left + width * secs / 20)); };
  drag({{x_at(2), y}, {x_at(4), y}, {x_at(8), y}});  // the Hook brush, where it was opened
  session->send_keys(js("return document.body"), "2");  // the Body brush
  drag({{x_at(10), y}, {x_at(14), y}, {x_at(18), y}});
  EXPECT_EQ(text_of("[data-testid=split-summary]"), "2 parts → 2 clips · videos 0 → 0");
  click("[data-testid=split-editor] button", "Make 2 clips");
  ASSERT_TRUE(wait_for_text("2 clips added to Hook and Body", 10s)) << page_text();

  const Json doc = saved_document([](const Json& d) {
    return d["sections"][0]["clips"].size() == 1 && d["sections"][1]["clips"].size() == 1;
  });
  const Json& hook = doc["sections"][0]["clips"][0];
  const Json& body = doc["sections"][1]["clips"][0];
  EXPECT_EQ(hook["display_name"], "take Hook 1.mp4");
  EXPECT_EQ(body["display_name"], "take Body 1.mp4");
  // The clip refers to the original recording; the trim values below select its part, and no cut
  // file replaces it.
  EXPECT_EQ(hook["path"], rec[0].string());
  EXPECT_NEAR(hook["trim_start_secs"].get<double>(), 2, 0.15);
  EXPECT_NEAR(hook["trim_end_secs"].get<double>(), 8, 0.15);
  EXPECT_NEAR(body["trim_start_secs"].get<double>(), 10, 0.15);
  EXPECT_NEAR(body["trim_end_secs"].get<double>(), 18, 0.15);
  EXPECT_TRUE(doc["sections"][2]["clips"].empty());

  click("[data-testid=split-notice] button", "Undo");
  const Json undone = saved_document([](const Json& d) {
    return d["sections"][0]["clips"].empty() && d["sections"][1]["clips"].empty();
  });
  EXPECT_EQ(undone["sections"].size(), 3u);
  // The expected result is a timeout: the notice has to be gone, and a notice still on the page
  // would end this wait with true.
  EXPECT_FALSE(wait_for("return !!document.querySelector('[data-testid=split-notice]')", 500ms));
}

}  // namespace
}  // namespace editor_test
