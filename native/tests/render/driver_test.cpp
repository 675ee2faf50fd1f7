// The render driver against a fake ffmpeg (a shell script that logs its runs),
// so that scheduling, windows, events, retries and cancellation can be checked
// quickly and exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "commands/generate.hpp"
#include "render_fixtures.hpp"
#include "support/base64.hpp"

namespace fs = std::filesystem;
using namespace commands::generate;
using render_test::TestApp;

namespace {

// Switches that are turned into lines of the shell script by write_fake. They can be combined,
// except that hang replaces the sleep and the end line.
struct FakeOptions {
  double sleep_secs = 0.05;
  bool fail_hardware_decoding = false;  // runs with -hwaccel fail
  bool hang = false;                    // the render never ends by itself
  bool gated = false;                   // renders wait for the file "gate"
};

// Each run appends "S <output>" when it starts and "E <output>" when it ends;
// outputs whose name contains FAIL fail with an error line.
fs::path write_fake(const fs::path& dir, const FakeOptions& o) {
  const fs::path log = dir / "calls.log";
  std::string s = "#!/bin/sh\n";
  s += "log='" + log.string() + "'\n";
  // The loop leaves the last argument in $last, which is the output path because the driver puts
  // it at the end of the command line.
  s += "for a in \"$@\"; do last=\"$a\"; done\n";
  // These two kinds of call are answered before anything is logged, so they do not disturb the
  // counts of renders that the tests take from the log.
  s += "case \"$*\" in *filter=xfade*) exit 0;; *color=black:s=1280x720*) exit 1;; esac\n";
  // The start line also carries the whole argument list, which lets tests look for options such as
  // -hwaccel. It is written before the failure branches, so failed runs count as started.
  s += "echo \"S $last $*\" >> \"$log\"\n";
  // The end line is written before exiting, since max_running needs an end for each start to keep
  // its count right.
  if (o.fail_hardware_decoding)
    s += "case \"$*\" in *-hwaccel*) echo \"E $last\" >> \"$log\"; echo '[Parsed_x_0] no device' "
         ">&2; exit 1;; esac\n";
  s += "case \"$last\" in *FAIL*) echo \"E $last\" >> \"$log\"; echo 'some line' >&2; "
       "echo 'Error while filtering' >&2; exit 1;; esac\n";
  // The output exists before the script waits or sleeps, so a render stopped midway leaves a
  // partial file that the driver has to remove.
  s += "echo partial > \"$last\"\n";
  // The script polls for the gate file every 10 ms. Once it exists, waiting renders go on and
  // later ones pass straight through.
  if (o.gated) s += "while [ ! -e '" + (dir / "gate").string() + "' ]; do sleep 0.01; done\n";
  if (o.hang) {
    // exec turns the shell into the sleep, so stopping the process stops the sleep itself and
    // leaves no child behind. No end line is written in this mode.
    s += "exec sleep 30\n";
  } else {
    s += "sleep " + std::to_string(o.sleep_secs) + "\n";
    s += "echo \"E $last\" >> \"$log\"\n";
  }
  const fs::path fake = dir / "ffmpeg";
  render_test::make_executable(fake, s);
  return fake;
}

// Reads the log as it stands at the moment of the call, so tests can poll it while renders are
// still adding lines.
std::vector<std::string> log_lines(const fs::path& dir) {
  std::vector<std::string> out;
  std::istringstream in(render_test::read_file(dir / "calls.log"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Replays the log as a counter: S raises it, E lowers it, and the highest value is returned. The
// lines S S E S give 1, 2, 1, 2 and so a peak of 2. Each E must follow its S, because the counter
// is unsigned and would wrap below zero.
std::size_t max_running(const std::vector<std::string>& lines) {
  std::size_t running = 0, peak = 0;
  for (const auto& l : lines) {
    if (l.rfind("S ", 0) == 0) peak = std::max(peak, ++running);
    if (l.rfind("E ", 0) == 0) --running;
  }
  return peak;
}

// One section with `clips` clips (paths that do not exist: the probes fail
// quietly and the fake does not care).
types::GenerateConfig job(const fs::path& out, std::size_t clips,
                          const std::string& pattern = "{index}") {
  types::GenerateConfig c;
  types::Section s;
  s.id = "s";
  s.name = "S";
  for (std::size_t i = 0; i < clips; ++i) {
    types::Clip clip;
    // The clips share one path and differ in display name, so the number of clips alone sets the
    // number of combinations.
    clip.path = (out / "missing.mov").string();
    clip.display_name = "c" + std::to_string(i) + ".mov";
    s.clips.push_back(clip);
  }
  c.sections = {s};
  c.output_dir = out.string();
  c.naming_pattern = pattern;
  c.target_width = 360;
  c.target_height = 640;
  // Acceleration is off by default so that one render means one logged run. The retry test turns
  // it on itself.
  c.hardware_acceleration = false;
  return c;
}

// Wraps the configuration under the key "config", the argument shape that generate_combinations is
// called with. The parse result is used unchecked because the text comes from the writer itself.
support::json::Document config_args(const types::GenerateConfig& c) {
  return *support::json::parse(R"({"config":)" + support::json::write(c) + "}");
}

// ASSERT macros cannot be used in a function that returns a value, so a bad payload is recorded as
// a failure and an empty one is returned, letting the test go on.
types::ProgressPayload progress(const render_test::Event& e) {
  auto r = support::json::read_text<types::ProgressPayload>(e.payload);
  EXPECT_TRUE(r.ok()) << e.payload;
  return r.ok() ? *r : types::ProgressPayload{};
}

// Each test gets its own folder for the script, the log and the outputs, plus its own app that
// collects events. run() blocks until the generation ends; tests that must act meanwhile start
// run_generation or the command on another thread.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = render_test::fresh_dir("driver"); }
  void TearDown() override { fs::remove_all(dir_); }

  support::Result<types::CompletePayload> run(const types::GenerateConfig& c,
                                              const FakeOptions& o = {}, bool events = true) {
    // The script is written anew for each run at the same path, while the log in that folder keeps
    // growing across the runs of a test.
    fake_ = write_fake(dir_, o);
    return run_generation(fake_, render_test::ffprobe_path(), c, cancel_, events, app_.handle());
  }

  fs::path dir_, fake_;
  TestApp app_;
  // Runs started through run_generation watch this flag. Runs started through the command table
  // use the one in the app state instead.
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

TEST_F(Driver, AtMostFourAtOnceAndEventsInOrder) {
  auto c = job(dir_ / "out", 10);
  fake_ = write_fake(dir_, {.sleep_secs = 0.02, .gated = true});
  // The launch policy forces a real thread. With the default policy the work could be put off
  // until get(), and the wait for started renders would never succeed.
  auto running = std::async(std::launch::async, [&] {
    return run_generation(fake_, render_test::ffprobe_path(), c, cancel_, true, app_.handle());
  });
  // Start lines are counted, not output files, so a fifth render would show up even before it had
  // written anything.
  auto started = [&] {
    std::size_t n = 0;
    for (const auto& l : log_lines(dir_)) n += l.rfind("S ", 0) == 0;
    return n;
  };
  ASSERT_TRUE(render_test::wait_for([&] { return started() >= 4; }));
  // Four renders hold their slots; a fifth must not start while they do.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(started(), 4u);
  // Just the opening progress event is out, because no video has finished yet.
  EXPECT_EQ(app_.events().size(), 1u);
  render_test::write_file(dir_ / "gate", "");
  auto r = running.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->total_generated, 10u);
  EXPECT_EQ(r->records.size(), 10u);
  EXPECT_EQ(max_running(log_lines(dir_)), 4u);

  const auto events = app_.events();
  // One opening event, one for each of the ten videos, and the completion event.
  ASSERT_EQ(events.size(), 12u);
  EXPECT_EQ(events[0].name, "generation-progress");
  EXPECT_EQ(events[0].payload, R"({"current":0,"total":10,"current_file":""})");
  // Videos may finish in any order, so the names are gathered in a set and checked for being ten
  // different ones, while the counter must still rise by one each time.
  std::set<std::string> files;
  for (std::size_t i = 1; i <= 10; ++i) {
    EXPECT_EQ(events[i].name, "generation-progress");
    auto p = progress(events[i]);
    EXPECT_EQ(p.current, i);
    EXPECT_EQ(p.total, 10u);
    files.insert(p.current_file);
  }
  EXPECT_EQ(files.size(), 10u);
  // The {index} in the pattern starts at 1 and is padded to four digits.
  EXPECT_TRUE(files.count("0001.mp4") && files.count("0010.mp4"));
  EXPECT_EQ(events[11].name, "generation-complete");
  // The completion event carries the same JSON as the returned result, so a listener and the
  // caller see the same figures.
  EXPECT_EQ(events[11].payload, support::json::write(*r));
  // Records come in the order the videos finished, each naming its file.
  for (std::size_t i = 0; i < 10; ++i)
    EXPECT_EQ(progress(events[i + 1]).current_file, r->records[i].filename);
  EXPECT_EQ(r->records[0].filepath, (dir_ / "out" / r->records[0].filename).string());
  EXPECT_TRUE(r->records[0].generated_at.has_value());
}

TEST_F(Driver, RenderWindow) {
  struct Case {
    std::uint32_t from;
    std::optional<std::uint32_t> until;
    std::uint32_t first_current, rendered, remaining;
  };
  // With ten videos, from 4 until 8 renders positions 4 to 7 and leaves 10 - 8 = 2. An end before
  // the start, as in from 8 until 3, renders nothing and leaves 10 - 8 = 2. A start of 20 is
  // pulled back to 10, so nothing is left.
  const std::vector<Case> cases{{4, std::nullopt, 4, 6, 0},
                                {8, 3, 8, 0, 2},
                                {20, std::nullopt, 10, 0, 0},
                                {0, 4, 0, 4, 6},
                                {4, 8, 4, 4, 2}};
  for (const auto& k : cases) {
    // A fresh app for each case keeps the event count from including earlier cases.
    TestApp app;
    // The cases share one output folder. The last one expects 0005.mp4 again after the first has
    // already produced it, so what earlier runs left there must not shift the names.
    auto c = job(dir_ / "out", 10);
    c.render_from = k.from;
    c.render_until = k.until;
    fake_ = write_fake(dir_, {.sleep_secs = 0});
    auto r = run_generation(fake_, render_test::ffprobe_path(), c, cancel_, true, app.handle());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->total_generated, k.rendered) << k.from;
    EXPECT_EQ(r->total_combinations, 10u);
    EXPECT_EQ(r->remaining_count, k.remaining) << k.from;
    const auto events = app.events();
    ASSERT_EQ(events.size(), k.rendered + 2) << k.from;
    EXPECT_EQ(progress(events[0]).current, k.first_current);
    std::set<std::string> names;
    for (std::uint32_t i = 0; i < k.rendered; ++i) {
      // The counter goes on from the start of the window: with from 4, the first finished video
      // reports 5.
      EXPECT_EQ(progress(events[i + 1]).current, k.first_current + i + 1);
      names.insert(progress(events[i + 1]).current_file);
    }
    // Positions, not window offsets, name the files.
    if (k.rendered > 0) {
      // Position 4 is the fifth video, so "5" gets three zeros in front and becomes "0005". The
      // length must not exceed four, or the unsigned subtraction would wrap.
      std::string first = std::to_string(k.first_current + 1);
      first.insert(0, 4 - first.size(), '0');
      EXPECT_TRUE(names.count(first + ".mp4")) << first;
    }
  }
}

TEST_F(Driver, HardwareFailureRetriedOnceOnTheCpu) {
  auto c = job(dir_ / "out", 2);
  // With acceleration on, each of the two videos runs twice: once with -hwaccel, which the script
  // fails, and once without. That makes four start lines, and no failure is reported because the
  // second attempt succeeds.
  c.hardware_acceleration = true;
  auto r = run(c, {.sleep_secs = 0, .fail_hardware_decoding = true});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->total_generated, 2u);
  EXPECT_EQ(r->failed_count, 0u);
  std::size_t with_hw = 0, without_hw = 0;
  for (const auto& l : log_lines(dir_)) {
    // End lines hold no arguments and would be counted as runs without hardware help.
    if (l.rfind("S ", 0) != 0) continue;
    (l.find("-hwaccel auto") != std::string::npos ? with_hw : without_hw)++;
    EXPECT_NE(l.find("-c:v libx264"), std::string::npos) << l;
  }
  EXPECT_EQ(with_hw, 2u);
  EXPECT_EQ(without_hw, 2u);
}

TEST_F(Driver, FailuresCountedWithTheFirstFiveTexts) {
  // The pattern puts FAIL into each output name, and that is what makes the script fail.
  auto c = job(dir_ / "out", 8, "FAIL_{index}");
  auto r = run(c, {.sleep_secs = 0});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->total_generated, 0u);
  EXPECT_EQ(r->failed_count, 8u);
  // All eight failures are counted, but no more than five texts are kept.
  ASSERT_EQ(r->errors.size(), 5u);
  // Both lines the script wrote to its error output follow the exit status, in their order.
  EXPECT_EQ(r->errors[0], "ffmpeg failed (exit exit status: 1):\nsome line\nError while filtering");
  // Without hardware help nothing is retried.
  EXPECT_EQ(log_lines(dir_).size(), 16u);
  // A failed video still sends its progress event: one opening, eight videos and the completion.
  EXPECT_EQ(app_.events().size(), 10u);
  for (const auto& e : fs::directory_iterator(dir_ / "out"))
    ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(Driver, CancelGenerationStopsRunningRendersAndSkipsTheRest) {
  auto c = job(dir_ / "out", 20);
  // The command takes the tool paths from the app state, so the script is installed there instead
  // of being passed in.
  app_.state().ffmpeg_path = write_fake(dir_, {.hang = true});
  app_.state().ffprobe_path = render_test::ffprobe_path();
  commands::CommandTable table;
  commands::bind_all(table);
  auto running = std::async(std::launch::async, [&] {
    return commands::call(table, app_.handle(), "generate_combinations", config_args(c));
  });
  // A start line is written before the output file, so both are awaited. Cancelling after the
  // start lines alone could leave no partial files for the clean-up check to test.
  ASSERT_TRUE(render_test::wait_for([&] {
    std::size_t started = 0, partial = 0;
    for (const auto& l : log_lines(dir_)) started += l.rfind("S ", 0) == 0;
    // Iterating over a folder that does not exist throws, and the driver may not have created it
    // yet.
    if (fs::exists(dir_ / "out"))
      for (const auto& e : fs::directory_iterator(dir_ / "out")) partial += e.is_regular_file();
    return started == 4 && partial == 4;
  }));
  const auto t0 = std::chrono::steady_clock::now();
  auto cancelled =
      commands::call(table, app_.handle(), "cancel_generation", *support::json::parse("{}"));
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(*cancelled, "null");
  // The limit is far below the 30 seconds the script sleeps, so a driver that waited for its
  // renders would fail here.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  // The time runs from just before the cancel call until the result is ready, so it covers
  // stopping four processes and the clean-up.
  EXPECT_LT(elapsed, std::chrono::milliseconds(300));
  auto reply = running.get();
  ASSERT_TRUE(reply.ok()) << reply.error();
  auto r = support::json::read_text<types::CompletePayload>(*reply);
  ASSERT_TRUE(r.ok());
  // Cancelling is a normal outcome: the reply is a result with the flag set, and the stopped
  // videos count neither as generated nor as failed.
  EXPECT_TRUE(r->cancelled);
  EXPECT_EQ(r->total_generated, 0u);
  EXPECT_EQ(r->failed_count, 0u);
  EXPECT_TRUE(r->errors.empty());
  EXPECT_EQ(app_.events().size(), 6u);  // first, four stopped videos, complete
  for (const auto& e : fs::directory_iterator(dir_ / "out"))
    ADD_FAILURE() << "partial file left: " << e.path();
  std::size_t started = 0;
  for (const auto& l : log_lines(dir_)) started += l.rfind("S ", 0) == 0;
  // The number of starts has not moved since the cancel, so the sixteen waiting videos never ran.
  EXPECT_EQ(started, 4u);
  // The flag stays set after the run; the next run clears it first.
  EXPECT_TRUE(app_.state().cancel_flag->load());
  // This replaces the hanging script at the same path, so the next run can finish.
  app_.state().ffmpeg_path = write_fake(dir_, {.sleep_secs = 0});
  auto next = commands::call(table, app_.handle(), "generate_combinations",
                             config_args(job(dir_ / "again", 2)));
  ASSERT_TRUE(next.ok()) << next.error();
  auto again = support::json::read_text<types::CompletePayload>(*next);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->total_generated, 2u);
  EXPECT_FALSE(again->cancelled);
}

TEST_F(Driver, PreparationErrorsAnswerWithoutEvents) {
  // A section without clips makes the number of combinations zero. The missing folder below shows
  // that this is found before the output folder is created.
  auto empty_section = job(dir_ / "never", 0);
  auto r = run(empty_section);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No combinations to generate. Ensure all sections have at least one clip.");
  EXPECT_FALSE(fs::exists(dir_ / "never"));

  auto bad_plan = job(dir_ / "out", 2);
  // The section has two clips, so the 5 in the plan matches neither. The error text counts outputs
  // from 1.
  bad_plan.plan = {untouched_plan({{std::nullopt, std::nullopt, 5}})};
  r = run(bad_plan);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Invalid render plan (output 1): unknown clip");

  // A plain file stands where a parent folder is needed, so creating the output folder below it
  // fails.
  render_test::write_file(dir_ / "file", "x");
  r = run(job(dir_ / "file" / "out", 1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to create output directory: Not a directory");

  auto bad_overlay = job(dir_ / "out", 1);
  bad_overlay.sections[0].clips[0].text_variants = {{"v", "Title", {}}};
  // These bytes begin a JPEG, not a PNG, so the check goes by content; the configuration itself is
  // well formed.
  bad_overlay.overlay_images["s0_c0_v0_svx"] = support::base64::encode("\xFF\xD8\xFF\xE0");
  const render_test::PrivateTempDir temp;
  std::set<fs::path> before;
  // The folder is listed before the run, so entries that were already there are not blamed on it.
  for (const auto& e : fs::directory_iterator(support::paths::temp_dir())) before.insert(e.path());
  r = run(bad_overlay);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Overlay image for s0_c0_v0_svx is not a PNG");
  for (const auto& e : fs::directory_iterator(support::paths::temp_dir()))
    if (!before.count(e.path()) && e.path().filename().string().rfind("montavo_overlays_", 0) == 0)
      ADD_FAILURE() << "work folder left: " << e.path();

  // The four failed preparations share one app, so this covers them all: not even the opening
  // event may go out.
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(Driver, NoSectionsPlansOneVideoThatFails) {
  auto c = job(dir_ / "out", 0);
  // With no sections at all, the number of combinations is an empty product, which is 1. One video
  // is planned, and it fails because it has no clips. A section without clips gives 0 instead.
  c.sections.clear();
  auto r = run(c, {}, false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->total_combinations, 1u);
  EXPECT_EQ(r->failed_count, 1u);
  EXPECT_EQ(r->errors, std::vector<std::string>{"No clips to concatenate"});
  EXPECT_TRUE(app_.events().empty());  // events off
}

TEST_F(Driver, SameNamesNeverOverwriteEachOther) {
  auto c = job(dir_ / "out", 3, "same.mp4");
  auto r = run(c, {.sleep_secs = 0});
  ASSERT_TRUE(r.ok()) << r.error();
  std::set<std::string> names;
  // Which video finishes first is not fixed, so the names are compared as a set. The pattern
  // already ends in .mp4, and the number goes before that ending.
  for (const auto& rec : r->records) names.insert(rec.filename);
  EXPECT_EQ(names, (std::set<std::string>{"same.mp4", "same_2.mp4", "same_3.mp4"}));
}
