// Captions in the real app: a spoken clip transcribed with a speech model placed
// in the data folder, the style panel, the caption editor, Generate held back
// while captions are written, and a render whose frames carry the caption
// pictures the window drew; each preset's picture is compared with a golden one.
#include <cmath>
#include <cstdlib>

#include "board_app.hpp"
#include "common/http_server.hpp"
#include "common/speech_clip.hpp"
#include "common/whisper_model.hpp"
#include "pictures.hpp"
#include "support/hash.hpp"

namespace editor_test {
namespace {

// Each test here makes its clips and any speech model on disk, starts the app, and then drives the
// page by clicks, keys and small scripts. Waiting is done on what the page shows, so a step begins
// only once the effect of the one before it can be seen. Renders are checked through the job:
// capture_jobs() comes before generate_into(), and last_job() is read afterwards for the caption
// tracks that went with that render.
class Captions : public BoardApp {
 protected:
  // A black clip saying `text`, made with espeak-ng.
  fs::path spoken_clip(const std::string& text, const std::string& size) {
    fs::create_directories(dir / "clips");
    const fs::path wav = test_common::make_speech(dir / "clips" / "speech.wav", text);
    const fs::path clip = dir / "clips" / "spoken.mp4";
    // The lavfi colour source has no end of its own, so -shortest lets the audio set the length.
    // apad adds two seconds of silence after the speech, which makes the clip about two seconds
    // longer than the words.
    gui::Child job({"ffmpeg",    "-v",
                    "error",     "-y",
                    "-f",        "lavfi",
                    "-i",        "color=c=black:size=" + size + ":rate=25",
                    "-i",        wav.string(),
                    "-c:v",      "libx264",
                    "-preset",   "ultrafast",
                    "-pix_fmt",  "yuv420p",
                    "-af",       "apad=pad_dur=2",
                    "-c:a",      "aac",
                    "-shortest", clip.string()});
    // EXPECT and not ASSERT, because gtest's ASSERT returns without a value and this method
    // returns a path. After a failed ffmpeg the caller therefore still gets the path, and later
    // steps fail as well.
    EXPECT_EQ(job.wait(30s), 0);
    return clip;
  }
  // The file name must stay the same as the one ModelDialogDownloadsTheModelWithItsProgress
  // expects a download to be stored under. The test that uses this calls it before start(), so the
  // model is there when the app comes up.
  void place_model() {
    fs::create_directories(data / "models");
    test_common::write_whisper_model(data / "models" / "ggml-base.en-q5_1.bin");
  }
  // Gives an empty string both when there is no badge and when the badge carries no status. Use it
  // only after waiting for the badge if the two cases must be told apart.
  std::string badge_status() {
    const Json s =
        js("return document.querySelector('[data-testid=caption-badge]')?.dataset.status ?? ''");
    return s.get<std::string>();
  }
};

TEST_F(Captions, SpokenClipIsTranscribedEditedAndRenderedWithItsCaptions) {
  const fs::path clip = spoken_clip("Stop scrolling.", "180x320");
  const fs::path out = dir / "renders";
  fs::create_directories(out);
  place_model();
  start();
  open_new_project();
  // Sections go from the highest index down, so that index 1 still means the same section after
  // the first removal. One section with one clip is left, which gives one combination and the "1
  // video" expected later.
  ASSERT_NO_FATAL_FAILURE(remove_section(2));
  ASSERT_NO_FATAL_FAILURE(remove_section(1));
  ASSERT_NO_FATAL_FAILURE(add_clips(0, {clip}));
  EXPECT_TRUE(badge_status().empty()) << "no badge while captions are off";

  // Whether Generate was ever held back with the waiting note, seen by the page itself.
  js(R"JS(
    window.__held = false;
    const look = () => {
      const g = document.querySelector('[data-testid=generate]');
      if (g && g.disabled && document.body.innerText.includes('writing captions · 1 clip left'))
        window.__held = true;
    };
    new MutationObserver(look).observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});
  )JS");
  // The observer has to be in place before this click, since the held state can be short. __held
  // is never set back to false, so the wait below succeeds even if Generate has been released by
  // then.
  click("[role=switch]", "Captions");
  ASSERT_TRUE(wait_for("return window.__held", 10s)) << page_text();
  // Transcribed with the placed model: the badge leaves "queued" and "running".
  ASSERT_TRUE(
      wait_for("const b = document.querySelector('[data-testid=caption-badge]');"
               "return b && !['queued', 'running'].includes(b.dataset.status)",
               300s))  // a recognition takes a minute or more on a busy machine
      << page_text();
  const std::string status = badge_status();
  // Both outcomes will do, because the rest of the test doesn't depend on what was recognised: any
  // words are deleted below and one of known text is added.
  EXPECT_TRUE(status == "ready" || status == "none") << status;
  EXPECT_FALSE(js("return document.querySelector('[data-testid=generate]').disabled").get<bool>());
  // The text must stay away, so a pass uses up the full second.
  EXPECT_FALSE(wait_for_text("writing captions", 1s));

  // The style panel changes the preset.
  session->click("[data-testid=captions-style-button]");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=caption-style-panel]')", 5s));
  session->click("[data-testid=caption-preset-boxed]");
  ASSERT_TRUE(
      wait_for("return document.querySelector('[data-testid=captions-style-button]')"
               ".textContent == 'Boxed'",
               5s));
  keep_screenshot("caption-style-panel");
  js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))");
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=caption-style-panel]')", 5s));

  // The caption editor: a caption added at the playhead, named, and stretched.
  session->click("[data-testid=caption-badge]");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=caption-editor]')", 5s));
  // The recognised words are deleted one by one (they stay as restorable blanks)...
  for (int k = 0; k < 20; ++k) {
    // The count is read again on each turn because a deletion changes it, and the click then takes
    // the first word left. The limit of 20 turns ends the loop if deleting has no effect; the
    // assertion after it then reports the words that remain.
    if (js("return document.querySelectorAll('[data-testid=caption-word]').length").get<int>() == 0)
      break;
    session->click("[data-testid=caption-word]");
    click("button", "Delete word");
  }
  ASSERT_EQ(js("return document.querySelectorAll('[data-testid=caption-word]').length"), 0)
      << page_text();
  // ...and a caption is added at the start of the clip.
  js("document.querySelector('[data-testid=caption-stage] video').currentTime = 0");
  // The new caption starts at the playhead, so the seek must have taken effect before the add
  // button is clicked.
  ASSERT_TRUE(wait_for(
      "return document.querySelector('[data-testid=caption-time]').textContent.startsWith('0.0s')",
      5s));
  session->click("[data-testid=caption-add]");
  ASSERT_TRUE(wait_for(
      "return document.querySelectorAll('[data-testid=caption-word]').length == arguments[0]", 5s,
      {1}))
      << page_text();
  const Json field = session->find("[data-testid=caption-word-field]");
  ASSERT_FALSE(field.is_null());
  // The new word's field takes the focus with its text selected, ready to be typed over.
  ASSERT_TRUE(
      wait_for("const f = document.activeElement;"
               "return f && f.dataset.testid == 'caption-word-field' && f.value == 'Text' &&"
               "  f.selectionStart == 0 && f.selectionEnd == 4",
               5s))
      << page_text();
  // With all four characters of "Text" selected, typing replaces them. If the selection were lost,
  // the value would be a mix of both texts and the wait below would fail.
  session->send_keys(field, "HELLO");
  ASSERT_TRUE(wait_for(
      "return document.querySelector('[data-testid=caption-word-field]').value == 'HELLO'", 5s));
  const std::string before =
      js("return document.querySelector('[data-testid=caption-word-times]').textContent")
          .get<std::string>();
  // The drag keeps the same height and moves 40 pixels to the right in two steps, so only the end
  // time should change.
  const auto [hx, hy] = centre("[data-testid=caption-handle-end]");
  drag({{hx, hy}, {hx + 20, hy}, {hx + 40, hy}});
  ASSERT_TRUE(
      wait_for("return document.querySelector('[data-testid=caption-word-times]').textContent != "
               "arguments[0]",
               5s, {before}))
      << before;
  const std::string after =
      js("return document.querySelector('[data-testid=caption-word-times]').textContent")
          .get<std::string>();
  // "0.00s–0.80s" → a later end, same start.
  EXPECT_EQ(after.substr(0, after.find("–")), before.substr(0, before.find("–")))
      << before << " → " << after;
  // The dash takes three bytes in UTF-8, hence the + 3. In "0.00s–0.80s" it is found at 5, the
  // text from 8 on is "0.80s", and stod stops at the "s" and gives 0.80.
  EXPECT_GT(std::stod(after.substr(after.find("–") + 3)),
            std::stod(before.substr(before.find("–") + 3)))
      << before << " → " << after;
  keep_screenshot("caption-editor");
  click("button", "Done");
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=caption-editor]')", 5s));
  EXPECT_EQ(badge_status(), "edited");

  // The render carries the caption pictures, and the video shows the added word's picture.
  capture_jobs();
  ASSERT_NO_FATAL_FAILURE(generate_into(out, "Generated 1 video"));
  const Json job = last_job();
  ASSERT_TRUE(job.is_object());
  // The message is cut to 300 characters because the tracks carry whole pictures as text.
  ASSERT_TRUE(job["caption_tracks"].contains("s0_c0"))
      << job["caption_tracks"].dump().substr(0, 300);
  ASSERT_TRUE(job.contains("caption_blank"));
  // Cut at the first "s", so "0.00s–0.80s" gives 0.00.
  const double start = std::stod(after.substr(0, after.find("s")));
  const Json* shown = nullptr;
  // Picks the picture on show just after the caption starts. The shown time has only two decimals,
  // so the search looks 0.05 s later to be clear of the edge: a start of 0.00 looks for 0.05,
  // which a picture from 0.00 to 0.80 holds. The end is exclusive, so two adjoining pictures can't
  // both match. `shown` points into `job`, which must stay alive and unchanged while it is used.
  for (const auto& f : job["caption_tracks"]["s0_c0"]["frames"])
    if (f["start"].get<double>() <= start + 0.05 && start + 0.05 < f["end"].get<double>())
      shown = &f;
  ASSERT_NE(shown, nullptr);
  const int W = job["target_width"], H = job["target_height"];
  const Pixels picture = decode(write_png(dir, "caption", (*shown)["png"]), dir, W, H, true);
  // The comparison is limited to the part of the picture that the caption covers. An empty box
  // would leave nothing to compare, so the test stops there.
  const Box box = covered(picture);
  ASSERT_FALSE(box.empty());
  const auto videos = videos_in(out);
  ASSERT_EQ(videos.size(), 1u);
  // The video frame is taken halfway through the picture's time, as far as possible from its
  // neighbours: 0.00 to 0.80 gives "0.400".
  char at[32];
  std::snprintf(at, sizeof at, "%.3f",
                ((*shown)["start"].get<double>() + (*shown)["end"].get<double>()) / 2);
  const Pixels frame = decode(videos[0], dir, W, H, false, at);
  const double error = frame_error(picture, frame, box);
  EXPECT_LT(error, 10.0);
  // A low error alone could come from an image that matches anywhere. The same comparison with an
  // offset of 12 must be worse by more than 4, which shows that the caption is also in the right
  // place: an error of 3 needs more than 7 here.
  EXPECT_GT(frame_error(picture, frame, box, 0, 12), error + 4);

  // The Audio track draws the watched clip's caption over its picture, at the playhead.
  js("document.querySelectorAll('[data-testid=lane-sounds]')[0].click()");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=audio-track]')", 5s))
      << page_text();
  // Pixels come as four bytes with alpha last, so the loop starts at 3 and steps by 4, and one
  // pixel that isn't fully transparent is enough. The width is tested first because getImageData
  // throws on an empty area.
  ASSERT_TRUE(wait_for(R"JS(
    const c = document.querySelector('[data-testid=audio-caption-preview]');
    if (!c || !c.width) return false;
    const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (let i = 3; i < px.length; i += 4) if (px[i] > 0) return true;
    return false;
  )JS",
                       10s))
      << page_text();
  click("[data-testid=audio-track] button", "Done");
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=audio-track]')", 5s));

  // The caption editor's link leaves it for the section's Audio track.
  session->click("[data-testid=caption-badge]");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=caption-editor]')", 5s));
  click("[data-testid=caption-editor] button", "Audio track");
  click("[data-testid=caption-editor] button", "Open Audio track");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=audio-track]') &&"
                       "  !document.querySelector('[data-testid=caption-editor]')",
                       5s))
      << page_text();
  // Nothing on the Audio track captions the clip, so nothing is drawn over it.
  EXPECT_FALSE(js("return !!document.querySelector('[data-testid=audio-caption-preview]')"));
}

// No model is placed and captions stay off, so there is no badge to click; the editor is reached
// through the Captions tab of the overlay dialog instead.
TEST_F(Captions, EscapeInTheCaptionEditorsStylePopoverClosesOnlyThePopover) {
  const auto clips = make_clips({ClipSpec{"talk", "sine=frequency=440", 2}});
  start();
  open_new_project();
  ASSERT_NO_FATAL_FAILURE(remove_section(2));
  ASSERT_NO_FATAL_FAILURE(remove_section(1));
  ASSERT_NO_FATAL_FAILURE(add_clips(0, clips));
  click("button", "Text overlays");
  click("[data-testid=overlay-dialog] [role=tab]", "Captions");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=caption-editor]')", 5s))
      << page_text();

  session->click("[data-testid=caption-editor-style]");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=caption-style-panel]')", 5s))
      << page_text();
  session->send_keys(js("return document.activeElement"), "\uE00C");
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=caption-style-panel]')", 5s));
  // This wait is meant to run out: the editor has to stay open for the whole second, which also
  // catches one that closes a little late.
  EXPECT_FALSE(wait_for("return !document.querySelector('[data-testid=caption-editor]')", 1s))
      << "the editor closed with its popover";

  // With nothing over it, Escape closes the editor.
  session->send_keys(js("return document.activeElement"), "\uE00C");
  EXPECT_TRUE(wait_for("return !document.querySelector('[data-testid=caption-editor]')", 5s));
}

// Each preset's caption picture as the webview draws it, kept in the source tree;
// MONTAVO_UPDATE_GOLDENS=1 writes them there instead.
TEST_F(Captions, PresetPicturesMatchTheirGoldenPictures) {
  // Size and length are repeated by hand in the project's "info" and in the captions' "source"
  // below, so a change here must be made there too.
  const fs::path black = black_clip("160x284", "0.6");
  const fs::path golden = fs::path(MONTAVO_SOURCE_DIR) / "native/tests/editor/golden";
  // Only the presence of the variable counts: set to 0 or to nothing, it still overwrites the
  // golden pictures.
  const bool update = std::getenv("MONTAVO_UPDATE_GOLDENS") != nullptr;
  start();
  capture_jobs();
  for (const std::string preset : {"pop", "clean", "boxed", "karaoke", "punch"}) {
    SCOPED_TRACE(preset);
    // The words come with the project, so no speech model is needed. They adjoin at 0.25 s and end
    // within the clip's 0.6 s.
    const Json words = Json::array({{{"text", "Stop"}, {"start", 0.05}, {"end", 0.25}},
                                    {{"text", "scrolling."}, {"start", 0.25}, {"end", 0.5}}});
    const Json doc = {
        {"name", "captions_" + preset},
        {"sections", Json::array({{{"id", "section_ref"},
                                   {"name", "Hook"},
                                   {"clips", Json::array({{{"id", "clip_ref"},
                                                           {"path", black.string()},
                                                           {"display_name", "black.mp4"},
                                                           {"info",
                                                            {{"path", black.string()},
                                                             {"duration_secs", 0.6},
                                                             {"width", 160},
                                                             {"height", 284},
                                                             {"fps", 25},
                                                             {"codec", "h264"},
                                                             {"has_audio", true}}},
                                                           {"captions",
                                                            {{"words", words},
                                                             {"source", black.string() + "|0.60"},
                                                             {"timing", 2}}}}})}}})},
        {"settings",
         {{"target_width", 720},
          {"target_height", 1280},
          {"captions", {{"enabled", true}, {"preset", preset}}}}}};
    const fs::path file = dir / ("captions_" + preset + ".vcproj");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the app opens it.
    std::ofstream(file) << doc.dump(2);
    ASSERT_NO_FATAL_FAILURE(open_project_file(file));
    const fs::path out = dir / preset;
    fs::create_directories(out);
    ASSERT_NO_FATAL_FAILURE(generate_into(out, "Generated 1 video"));
    const Json job = last_job();
    const Json& frames = job["caption_tracks"]["s0_c0"]["frames"];
    // Highlight presets draw a picture per word, "punch" a caption per word, the others one
    // caption.
    const std::size_t expected = preset == "clean" || preset == "boxed" ? 1 : 2;
    // This must come before the last picture is taken below: with no pictures, size() - 1 would
    // wrap around to a huge index.
    ASSERT_EQ(frames.size(), expected) << preset;
    const std::string name = "caption_" + preset;
    // The last picture is the one with "scrolling." highlighted or shown for the presets with two
    // pictures, and the only one for "clean" and "boxed". Without the update setting it goes to
    // the artifacts folder, where it can be looked at after a failure.
    const fs::path drawn = write_png(update ? golden : fs::path(MONTAVO_TEST_ARTIFACTS_DIR), name,
                                     frames[frames.size() - 1]["png"]);
    if (!update) {
      ASSERT_TRUE(fs::exists(golden / (name + ".png"))) << "no golden picture " << name;
      // Both are decoded at the project's 720 × 1280 target size, and the limit of 1.5 leaves room
      // for small differences in drawing.
      EXPECT_LT(picture_error(decode(drawn, dir, 720, 1280, true),
                              decode(golden / (name + ".png"), dir, 720, 1280, true)),
                1.5)
          << name;
    }
    // One app run serves all five presets, so each turn has to end on the projects page, where the
    // next file can be opened.
    click("header button", "Projects");
    ASSERT_TRUE(wait_for_text("Open from file…", 10s)) << page_text();
  }
}

// The speech-model dialog downloads the model from the catalogue's address (a
// loopback server here, set through the test build's catalogue setting) and
// shows its progress, then turns captions on.
TEST_F(Captions, ModelDialogDownloadsTheModelWithItsProgress) {
  fs::create_directories(dir);
  const fs::path served = dir / "served.bin";
  test_common::write_whisper_model(served);
  // The server's answers borrow views of this string instead of copying it. It is declared before
  // the server so that it is destroyed after it, and it must not change while a download runs.
  const std::string model = test_common::read_file(served);
  // Counts the bytes sent so far. It is shared because the body callback runs on after the handler
  // has returned. Each request for the model sets it back to 0, so it suits one download at a
  // time.
  auto sent = std::make_shared<std::size_t>(0);
  test_common::HttpServer server([&](const test_common::HttpRequest& req) {
    test_common::HttpAnswer a;
    a.content_type = "application/octet-stream";
    // Another path gets a 404, so the download can succeed only through the address given in the
    // catalogue.
    if (req.target != "/models/base.bin") {
      a.status = 404;
      a.reason = "Not Found";
      return a;
    }
    *sent = 0;
    a.announced_length = model.size();
    // Slow pieces, so that the dialog has progress to show.
    a.more = [&, sent]() -> std::optional<test_common::BodyPiece> {
      // An empty optional ends the body once the announced length has been sent.
      if (*sent >= model.size()) return std::nullopt;
      // The last piece is whatever is left: 150,000 bytes would go out as 65,536, 65,536 and
      // 18,928.
      const std::size_t n = std::min<std::size_t>(64 * 1024, model.size() - *sent);
      test_common::BodyPiece piece;
      piece.borrowed = std::string_view(model).substr(*sent, n);
      piece.wait = 40ms;
      *sent += n;
      return piece;
    };
    return a;
  });
  // Hash and size are taken from the very bytes being served, so they agree with the download. The
  // address comes from the running server, so this can only be built after it.
  const Json catalogue = {{"standard",
                           {{"url", server.origin() + "/models/base.bin"},
                            {"sha256", support::hash::sha256_hex(model)},
                            {"bytes", model.size()}}}};
  // Must be set before start(), since a process gets its environment when it is launched.
  extra_env = {"MONTAVO_TEST_SPEECH_CATALOGUE=" + catalogue.dump()};
  const auto clips = make_clips({"a"});
  start();
  open_new_project();
  ASSERT_NO_FATAL_FAILURE(remove_section(2));
  ASSERT_NO_FATAL_FAILURE(remove_section(1));
  ASSERT_NO_FATAL_FAILURE(add_clips(0, clips));

  // Without a model the switch opens the dialog instead of turning captions on.
  click("[role=switch]", "Captions");
  ASSERT_TRUE(wait_for_text("Captions are made on this computer")) << page_text();
  EXPECT_EQ(js("return document.querySelector('[data-testid=caption-model-go]').textContent"),
            "Download and caption 1 clip");
  js(R"JS(
    window.__progress = [];
    new MutationObserver(() => {
      const p = document.querySelector('[data-testid=caption-model-progress]');
      if (p && !window.__progress.includes(p.innerText)) window.__progress.push(p.innerText);
    }).observe(document.body, {subtree: true, childList: true, characterData: true});
  )JS");
  session->click("[data-testid=caption-model-go]");
  // The dialog closing is the sign that the download is over, so the file is looked at only after
  // this.
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=caption-model-dialog]')", 60s))
      << page_text();
  EXPECT_TRUE(fs::is_regular_file(data / "models" / "ggml-base.en-q5_1.bin"));
  EXPECT_EQ(test_common::read_file(data / "models" / "ggml-base.en-q5_1.bin"), model);
  const Json progress = js("return window.__progress");
  ASSERT_FALSE(progress.empty()) << "no progress was shown";
  // Rounds to the nearest million bytes, as the dialog's text is expected to: 1,499,999 gives 1
  // and 1,500,000 gives 2.
  const std::string mb = std::to_string((model.size() + 500'000) / 1'000'000);
  bool counted = false;
  for (const auto& p : progress) {
    const std::string text = p.get<std::string>();
    EXPECT_NE(text.find("Downloading…"), std::string::npos) << text;
    // One text with the total is enough, because the dialog may show "Downloading…" before it has
    // a count.
    counted = counted || text.find(" of " + mb + " MB") != std::string::npos;
  }
  EXPECT_TRUE(counted) << progress.dump();
  // Done: captions are on and the clip is queued for its words.
  EXPECT_EQ(js("return document.querySelector('[data-testid=captions-switch]')"
               ".getAttribute('aria-checked')"),
            "true");
  EXPECT_TRUE(wait_for("return !!document.querySelector('[data-testid=caption-badge]')", 10s));
}

}  // namespace
}  // namespace editor_test
