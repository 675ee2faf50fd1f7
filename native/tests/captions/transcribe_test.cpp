// Transcription behind a scripted recogniser: what reaches the model, the one
// cached model, the recognition lock, quitting and the command.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "commands/captions.hpp"
#include "commands/headless.hpp"
#include "common/fixture.hpp"
#include "state.hpp"
#include "support/log.hpp"

namespace {

namespace fs = std::filesystem;
namespace cap = commands::captions;
using namespace std::chrono_literals;
using test_common::ffmpeg_bin;
using test_common::ffprobe_bin;
using test_common::make_lavfi;
using test_common::TempDir;

// What the scripted recogniser saw, shared by all its instances.
struct Script {
  // Recognitions and the freeing of states may happen on other threads, so the recogniser changes
  // the fields below under this mutex. Tests read them without it where the threads using them
  // have been joined.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<fs::path> loads;
  // The most_ fields are high-water marks: an overlap that ended before the test looks still shows
  // as 2.
  int alive = 0, most_alive = 0;
  int running = 0, most_running = 0;
  int spares = 0;              // states made ahead and not yet taken or freed
  std::vector<bool> on_spare;  // per recognition: whether it took a state made ahead
  std::vector<std::chrono::steady_clock::time_point> spares_freed;
  std::vector<std::size_t> sample_counts;
  std::vector<cap::RawSegment> segments{{std::make_pair(10, 20), " Hello", 0, 30, 0.1f}};
  std::optional<std::string> load_error, run_error;
  bool hold = false;          // block in recognize() until released or aborted
  bool ignore_abort = false;  // ... and do not look at the abort flag
  bool release = false;
  bool throw_in_run = false;

  // Gives up after 10 s without reporting it, so a recognition that did not start shows up in the
  // caller's later checks.
  void wait_running() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return running > 0; });
  }
  // The flag stays set, so later recognitions with hold on no longer block either.
  void let_go() {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
};

class Scripted : public cap::Recognizer {
 public:
  explicit Scripted(Script& s) : s_(s) {
    std::lock_guard lock(s_.mutex);
    s_.most_alive = std::max(s_.most_alive, ++s_.alive);
  }
  // A state still held goes with the model: prepared_ counts as 1 or 0 in the subtraction. It is
  // not entered in spares_freed, which records explicit releases alone.
  ~Scripted() override {
    std::lock_guard lock(s_.mutex);
    --s_.alive;
    s_.spares -= prepared_;
  }
  void prepare() override {
    std::lock_guard lock(s_.mutex);
    // A repeated call keeps the one state, so spares rises by one at most per recogniser.
    if (!prepared_) ++s_.spares;
    prepared_ = true;
  }
  void release_prepared() override {
    std::lock_guard lock(s_.mutex);
    // Returning early keeps spares_freed to real releases, so its size can be compared with an
    // exact count.
    if (!prepared_) return;
    prepared_ = false;
    --s_.spares;
    s_.spares_freed.push_back(std::chrono::steady_clock::now());
    s_.changed.notify_all();
  }
  support::Result<std::vector<cap::RawSegment>> recognize(std::span<const float> samples,
                                                          const std::atomic<bool>& abort) override {
    std::unique_lock lock(s_.mutex);
    s_.sample_counts.push_back(samples.size());
    // Has to be noted before prepared_ is cleared below. The recognition uses up the state, so the
    // next one needs a new prepare().
    s_.on_spare.push_back(prepared_);
    s_.spares -= prepared_;
    prepared_ = false;
    samples_ = std::vector<float>(samples.begin(), samples.end());
    s_.most_running = std::max(s_.most_running, ++s_.running);
    s_.changed.notify_all();
    // A limit for tests that go wrong: after 20 s a held recognition goes on and answers as usual
    // instead of hanging the run.
    auto until = std::chrono::steady_clock::now() + 20s;
    while (s_.hold && !s_.release && std::chrono::steady_clock::now() < until) {
      if (!s_.ignore_abort && abort.load()) {
        --s_.running;
        return support::error("Transcription failed: aborted");
      }
      // The abort flag is a plain atomic that notifies nobody, hence the 5 ms polling. Waiting
      // also gives up the mutex, so the test and other recognisers can get on.
      s_.changed.wait_for(lock, 5ms);
    }
    if (!s_.hold) {
      // Sleeping with the mutex held would make a second recognition queue up here, and
      // most_running could not show the overlap.
      lock.unlock();
      std::this_thread::sleep_for(30ms);  // long enough for overlaps to show
      lock.lock();
    }
    // Lowered before the throw and the returns below, so the count is right on each way out. The
    // abort branch above lowers it for itself.
    --s_.running;
    if (s_.throw_in_run) throw std::runtime_error("recogniser broke");
    if (s_.run_error) return support::error(*s_.run_error);
    return s_.segments;
  }
  // A copy, because the span refers to the caller's buffer, while tests look at the samples after
  // the run.
  std::vector<float> samples_;

 private:
  Script& s_;
  bool prepared_ = false;
};

// Puts a scripted recogniser behind cap::transcribe. The module keeps its model and loader between
// calls, so the fixture resets it before and after each test to stop one test's state from
// reaching the next.
class Transcribe : public ::testing::Test {
 protected:
  void SetUp() override {
    cap::reset_for_tests();
    cap::set_recognizer_loader(
        [this](const fs::path& model) -> support::Result<std::unique_ptr<cap::Recognizer>> {
          {
            // The inner block must end before Scripted is built: its constructor locks the same
            // mutex, which is not recursive, and would deadlock. The load is recorded before the
            // error check, so failed loads count too.
            std::lock_guard lock(script_.mutex);
            script_.loads.push_back(model);
            if (script_.load_error) return support::error(*script_.load_error);
          }
          auto r = std::make_unique<Scripted>(script_);
          // Does not own the recogniser: the pointer is good only as long as the module keeps that
          // model.
          last_ = r.get();
          return std::unique_ptr<cap::Recognizer>(std::move(r));
        });
  }
  void TearDown() override {
    // Order matters. A held recognition is let go first, then the loader that captured this
    // fixture is dropped, then the module is reset, all while script_ still exists for the
    // recognisers that refer to it.
    script_.let_go();
    cap::set_recognizer_loader({});
    cap::reset_for_tests();
    support::log::set_sink({});
  }

  // A mono 16 kHz float WAV of exactly these samples.
  fs::path wav(const std::string& name, const std::vector<float>& samples) {
    fs::path p = dir_ / name;
    // The integers are copied in the machine's byte order, which matches WAV on little-endian
    // hosts.
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 4);
    // Format tag 3 is floating point. With one channel of 4-byte samples, 16000 samples a second
    // make 64000 bytes a second. The RIFF size is the data plus the 36 header bytes that follow
    // that field.
    std::string out = "RIFF" + u32(36 + data) + "WAVEfmt " + u32(16) + u16(3) + u16(1) +
                      u32(16000) + u32(64000) + u16(4) + u16(32) + "data" + u32(data);
    out.append(reinterpret_cast<const char*>(samples.data()), data);
    test_common::write_file(p, out);
    return p;
  }
  // One second with `voiced` loud frames at the start, silence after.
  fs::path voiced_clip(std::size_t voiced, std::size_t total = 16000) {
    std::vector<float> s(total, 0.0f);
    // Alternating ±0.1 gives each loud frame an RMS of 0.1, far above the gate's 0.004. The check
    // against total cuts the loud part off at the end of a short clip.
    for (std::size_t i = 0; i < voiced * 320 && i < total; ++i) s[i] = (i % 2 ? 0.1f : -0.1f);
    // Both numbers are in the name, so clips of different shape in one test do not overwrite each
    // other.
    return wav("voiced" + std::to_string(voiced) + "_" + std::to_string(total) + ".wav", s);
  }

  support::Result<std::vector<cap::CaptionWord>> run(const fs::path& clip,
                                                     const fs::path& model = "/m/base.bin") {
    // The model path need not exist, because the scripted loader just records it.
    return cap::transcribe(ffmpeg_bin(), ffprobe_bin(), model, clip.string());
  }

  TempDir dir_;
  Script script_;
  Scripted* last_ = nullptr;
};

TEST_F(Transcribe, FilesWithoutSoundNeverReachTheModel) {
  fs::path silent_video =
      make_lavfi(dir_ / "silent.mp4", "testsrc=size=64x64:rate=10:duration=1", std::nullopt);
  fs::path text = dir_ / "notes.txt";
  test_common::write_file(text, "not media at all");
  for (const fs::path& p : {silent_video, text, dir_ / "missing.mp4"}) {
    // The decode starts beside the probe; with a broken ffmpeg path it fails,
    // which does not count once the probe has found no sound.
    auto words = cap::transcribe(dir_ / "no-ffmpeg", ffprobe_bin(), "/m/base.bin", p.string());
    // No sound is a success with an empty list, even for a text file and a missing one.
    ASSERT_TRUE(words) << p << ": " << words.error();
    EXPECT_TRUE(words->empty()) << p;
  }
  EXPECT_TRUE(script_.loads.empty());
}

// A probe that cannot be started says nothing about the sound, so this must be an error and not an
// empty list.
TEST_F(Transcribe, AMissingFfprobeIsReportedNotTakenForSilence) {
  auto words =
      cap::transcribe(ffmpeg_bin(), dir_ / "no-ffprobe", "/m/base.bin", voiced_clip(20).string());
  ASSERT_FALSE(words);
  EXPECT_EQ(words.error(), "Failed to run ffprobe: No such file or directory");
  EXPECT_TRUE(script_.loads.empty());
}

// The gate needs eight voiced frames, 8 × 20 ms = 160 ms of sound. Below that the model is not
// even loaded.
TEST_F(Transcribe, SevenVoicedFramesAreSilenceEightAreSpeech) {
  auto seven = run(voiced_clip(7));
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_TRUE(seven->empty());
  EXPECT_TRUE(script_.loads.empty());

  auto eight = run(voiced_clip(8));
  ASSERT_TRUE(eight) << eight.error();
  ASSERT_EQ(script_.loads.size(), 1u);
  ASSERT_EQ(eight->size(), 1u);
  // The scripted segment holds " Hello" starting at 10: the leading space is trimmed and the time,
  // in hundredths of a second, becomes 0.1.
  EXPECT_EQ((*eight)[0].text, "Hello");
  EXPECT_DOUBLE_EQ((*eight)[0].start, 0.1);
}

TEST_F(Transcribe, AudioOnlyFilesAreProbedAsAudioAndTranscribed) {
  fs::path tone =
      make_lavfi(dir_ / "tone.m4a", std::nullopt, "sine=frequency=300:duration=1", {"-c:a", "aac"});
  auto words = run(tone);
  ASSERT_TRUE(words) << words.error();
  EXPECT_EQ(words->size(), 1u);
  EXPECT_EQ(script_.loads.size(), 1u);
}

// 17600 samples are 1.1 s at 16 kHz. The clip has 8000, all voiced because 25 × 320 = 8000, so
// 9600 zeros are added.
TEST_F(Transcribe, ShortSoundIsPaddedWithSilenceTo17600Samples) {
  auto words = run(voiced_clip(25, 8000));  // 0.5 s, all voiced
  ASSERT_TRUE(words) << words.error();
  ASSERT_EQ(script_.sample_counts, std::vector<std::size_t>{17'600});
  ASSERT_NE(last_, nullptr);
  // The last sample of the clip itself, so the padding begins right after it and overwrites
  // nothing.
  EXPECT_NE(last_->samples_[7999], 0.0f);
  for (std::size_t i = 8000; i < 17'600; ++i) ASSERT_EQ(last_->samples_[i], 0.0f) << i;
  // A longer sound is handed over as it is.
  ASSERT_TRUE(run(voiced_clip(25, 20000)));
  EXPECT_EQ(script_.sample_counts.back(), 20'000u);
}

TEST_F(Transcribe, OneModelAtATimeLoadedOncePerFile) {
  fs::path clip = voiced_clip(20);
  for (const char* model :
       {"/m/base.bin", "/m/base.bin", "/m/./base.bin", "/m/small.bin", "/m/base.bin"})
    ASSERT_TRUE(run(clip, model));
  // "/m/./base.bin" is another path by its components, so it loads again.
  EXPECT_EQ(script_.loads,
            (std::vector<fs::path>{"/m/base.bin", "/m/./base.bin", "/m/small.bin", "/m/base.bin"}));
  // The old model has to be destroyed before the next is loaded; loading first and swapping
  // afterwards would give 2 here.
  EXPECT_EQ(script_.most_alive, 1) << "never two models in memory";
  EXPECT_EQ(cap::loaded_model_for_tests(), fs::path("/m/base.bin"));
}

TEST_F(Transcribe, FailedLoadLeavesNothingFailedRunKeepsTheModel) {
  fs::path clip = voiced_clip(20);
  script_.load_error = "Could not load the speech model: bad magic";
  auto load = run(clip);
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error(), "Could not load the speech model: bad magic");
  // An empty path means no model is cached, so the next run tries the load again.
  EXPECT_EQ(cap::loaded_model_for_tests(), fs::path());

  script_.load_error.reset();
  script_.run_error = "Transcription failed: out of memory";
  auto failed = run(clip);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Transcription failed: out of memory");
  EXPECT_EQ(cap::loaded_model_for_tests(), fs::path("/m/base.bin"));
  script_.run_error.reset();
  ASSERT_TRUE(run(clip));
  // The failed load is one and the load for the failed run is the second; the last run adds none.
  EXPECT_EQ(script_.loads.size(), 2u) << "the model stayed after the failed run";
}

TEST_F(Transcribe, RecognitionsNeverOverlap) {
  fs::path clip = voiced_clip(20);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // Each thread adds 1 on success and 0 on failure, so 4 means that no call was turned away while
  // another was running.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ok += run(clip).ok(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 4);
  EXPECT_EQ(script_.most_running, 1);
  // The calls arriving together also share one load.
  EXPECT_EQ(script_.loads.size(), 1u);
}

// A queue sends its next clip as soon as it has an answer: each clip after the
// first runs on the state made ahead while the answer travelled. Once no clip
// comes, the last one goes after the idle time; the model stays. A clip that
// comes later has its state made while it is decoded.
TEST_F(Transcribe, AQueueRunsOnStatesMadeAheadAndTheLastGoesOnceIdle) {
  fs::path clip = voiced_clip(20);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(clip));
  // Taken just after the third answer, as the starting point for measuring how long the unused
  // state is kept.
  auto answered = std::chrono::steady_clock::now();
  std::unique_lock lock(script_.mutex);
  // The first clip finds no model loaded and so no state; the second and third each take the one
  // left by the clip before.
  EXPECT_EQ(script_.on_spare, (std::vector<bool>{false, true, true}));
  ASSERT_TRUE(script_.changed.wait_for(lock, 20s, [&] { return !script_.spares_freed.empty(); }))
      << "the state made ahead was never freed";
  EXPECT_EQ(script_.spares, 0);
  // One release for three clips: the states the second and third clips used were consumed, not
  // freed.
  EXPECT_EQ(script_.spares_freed.size(), 1u);
  auto kept = script_.spares_freed.front() - answered;
  EXPECT_GE(kept, 1500ms) << "the next clip of a queue would have found no state";
  EXPECT_LT(kept, 10s);
  lock.unlock();
  EXPECT_EQ(cap::loaded_model_for_tests(), fs::path("/m/base.bin"));

  // A clip without speech never reaches the model; the state made as it came
  // goes after the idle time as well.
  auto silent = run(voiced_clip(3));
  ASSERT_TRUE(silent) << silent.error();
  EXPECT_TRUE(silent->empty());
  lock.lock();
  // The earlier state was already freed, so this one was made for the silent clip. It must be
  // looked at before the idle time has passed.
  EXPECT_EQ(script_.spares, 1);
  ASSERT_TRUE(script_.changed.wait_for(lock, 20s, [&] { return script_.spares_freed.size() == 2; }))
      << "the state made for the silent clip was never freed";
  EXPECT_EQ(script_.spares, 0);
  lock.unlock();
  ASSERT_TRUE(run(clip));
  lock.lock();
  // The fourth clip came when no state was left and still ran on one, made while its sound was
  // being decoded.
  EXPECT_EQ(script_.on_spare, (std::vector<bool>{false, true, true, true}));
}

// A clip still on its way (here: its decode held up) keeps the state made ahead
// past the idle time, and runs on it.
TEST_F(Transcribe, AClipOnItsWayKeepsTheStateMadeAhead) {
  // Short enough that the one-second sleep below covers about five idle times.
  cap::set_spare_idle_for_tests(200ms);
  fs::path gate = dir_ / "gate";
  // Opening a FIFO for reading blocks until a writer opens it, which holds the script at its read.
  // The exec then runs the real ffmpeg with the same arguments.
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  fs::path slow_ffmpeg = dir_ / "slow-ffmpeg";
  test_common::write_file(slow_ffmpeg, "#!/bin/sh\nread go < '" + gate.string() + "'\nexec '" +
                                           ffmpeg_bin().string() + "' \"$@\"\n");
  fs::permissions(slow_ffmpeg, fs::perms(0755));
  fs::path clip = voiced_clip(20);

  // The first clip is held in its recognition until the second one is decoding.
  script_.hold = true;
  std::thread first([&] { EXPECT_TRUE(run(clip)); });
  script_.wait_running();
  // The initial empty list is overwritten by the thread, and it is read only after that thread is
  // joined.
  support::Result<std::vector<cap::CaptionWord>> second = std::vector<cap::CaptionWord>{};
  std::thread waiting(
      [&] { second = cap::transcribe(slow_ffmpeg, ffprobe_bin(), "/m/base.bin", clip.string()); });
  // The writer's end opens once the decoder is reading it.
  int fd = -1;
  // A non-blocking open for writing fails while the FIFO has no reader, so the loop repeats it.
  // Success proves that the second clip's decoder is running.
  for (auto until = std::chrono::steady_clock::now() + 20s;
       fd < 0 && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms))
    fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << "the second clip's decoder never started";
  script_.let_go();
  first.join();
  // Several idle times pass while the second clip is still decoding.
  std::this_thread::sleep_for(1s);
  {
    // The state made ahead is still there after the sleep, although nothing has used it, because
    // the second clip is under way.
    std::lock_guard lock(script_.mutex);
    EXPECT_EQ(script_.spares, 1);
    EXPECT_TRUE(script_.spares_freed.empty());
  }
  // The newline completes the shell's read, and the decode goes ahead.
  ASSERT_EQ(::write(fd, "go\n", 3), 3);
  ::close(fd);
  waiting.join();
  ASSERT_TRUE(second) << second.error();
  std::unique_lock lock(script_.mutex);
  EXPECT_EQ(script_.on_spare, (std::vector<bool>{false, true}));
  // With no clip on its way any more, the idle time applies again and no state may remain.
  EXPECT_TRUE(script_.changed.wait_for(lock, 20s, [&] { return script_.spares == 0; }));
}

// The refusal comes after the voice gate and before the load, so a silent clip still gets its
// empty answer and the list of loads stays empty.
TEST_F(Transcribe, QuittingRefusesSpeechButNotSilence) {
  cap::release_model();
  EXPECT_TRUE(cap::quitting());
  auto words = run(voiced_clip(20));
  ASSERT_FALSE(words);
  EXPECT_EQ(words.error(), "The app is quitting");
  auto silent = run(voiced_clip(3));
  ASSERT_TRUE(silent) << silent.error();
  EXPECT_TRUE(silent->empty());
  EXPECT_TRUE(script_.loads.empty());
}

TEST_F(Transcribe, ReleaseStopsARunningRecognitionAndFreesTheModel) {
  script_.hold = true;
  support::Result<std::vector<cap::CaptionWord>> result = std::vector<cap::CaptionWord>{};
  std::thread t([&] { result = run(voiced_clip(20)); });
  script_.wait_running();
  auto started = std::chrono::steady_clock::now();
  cap::release_model();
  // Well under the three seconds after which release_model gives up, so the recogniser must have
  // stopped on the abort flag.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  t.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Transcription failed: aborted");
  EXPECT_EQ(cap::loaded_model_for_tests(), fs::path());
  // The recogniser itself was destroyed, not just forgotten by the cache.
  EXPECT_EQ(script_.alive, 0);
}

TEST_F(Transcribe, ReleaseGivesUpOnABusyModelAfterThreeSeconds) {
  script_.hold = true;
  script_.ignore_abort = true;
  std::vector<std::string> warnings;
  // Log messages may come from another thread than the test's, so the list has its own mutex.
  std::mutex warnings_mutex;
  support::log::set_sink(
      [&](support::log::Level level, std::string_view target, std::string_view message) {
        std::lock_guard lock(warnings_mutex);
        if (level == support::log::Level::warn)
          warnings.push_back(std::string(target) + ": " + std::string(message));
      });
  std::thread t([&] { (void)run(voiced_clip(20)); });
  script_.wait_running();
  auto started = std::chrono::steady_clock::now();
  cap::release_model();
  auto waited = std::chrono::steady_clock::now() - started;
  // The window lies around the three-second wait: returning at once and waiting for the
  // recognition to end would both fail.
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 4500ms);
  {
    std::lock_guard lock(warnings_mutex);
    EXPECT_EQ(warnings, std::vector<std::string>{"app_lib::commands::captions: speech model still "
                                                 "busy at quit; leaving it loaded"});
  }
  // Let go only after the checks, because the recogniser has to stay busy throughout
  // release_model. The thread can then finish and be joined.
  script_.let_go();
  t.join();
  EXPECT_EQ(cap::loaded_model_for_tests(), fs::path("/m/base.bin")) << "left loaded";
}

// ---------------------------------------------------------------- the command

struct App {
  TempDir tmp;
  // Built from tmp, which must therefore be declared first: members are initialised in order of
  // declaration and destroyed in reverse.
  commands::HeadlessApp handle{{.data_dir = tmp.path() / "data"}};
  commands::Reply call(const std::string& args) {
    // The result is dereferenced unchecked below, so args must be valid JSON.
    auto doc = support::json::parse(args);
    return commands::call(commands::table(), handle, "transcribe_clip", std::move(*doc));
  }
  fs::path models() const { return tmp.path() / "data" / "models"; }
};

TEST_F(Transcribe, CommandChecksTheModelThenAnswersTheWords) {
  App app;
  std::string clip = voiced_clip(20).string();
  std::string args = R"({"path":")" + clip + R"(","model":"standard"})";
  // Model names are case-sensitive, and an unknown name is reported before the check for a
  // downloaded file.
  auto unknown = app.call(R"({"path":")" + clip + R"(","model":"Standard"})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown speech model: Standard");
  auto missing = app.call(args);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The speech model isn't downloaded yet.");

  fs::create_directories(app.models());
  // Five bytes are enough, since the scripted loader does not open the file.
  test_common::write_file(app.models() / "ggml-base.en-q5_1.bin", "model");
  auto words = app.call(args);
  ASSERT_TRUE(words) << words.error();
  // The clip has 20 voiced frames, 20 × 320 / 16000 = 0.4 s, which is where the word ends. The
  // segment's own numbers, 20 and 30, would have given 0.2 or 0.3.
  EXPECT_EQ(*words, R"([{"text":"Hello","start":0.1,"end":0.4}])");  // the end follows the voice
  EXPECT_EQ(script_.loads, std::vector<fs::path>{app.models() / "ggml-base.en-q5_1.bin"});

  auto no_clip =
      app.call(R"({"path":")" + (dir_ / "none.mp4").string() + R"(","model":"standard"})");
  ASSERT_TRUE(no_clip) << no_clip.error();
  EXPECT_EQ(*no_clip, "[]");

  // An exception from the recogniser must reach the caller as an error reply carrying its text,
  // not escape from the command.
  script_.throw_in_run = true;
  auto broke = app.call(args);
  ASSERT_FALSE(broke);
  EXPECT_EQ(broke.error(), "Transcription stopped: recogniser broke");
}

}  // namespace
