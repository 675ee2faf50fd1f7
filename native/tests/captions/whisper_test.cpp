// The real whisper.cpp recogniser on generated model files.
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <ggml-backend.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "commands/captions.hpp"
#include "common/fixture.hpp"
#include "common/speech_clip.hpp"
#include "common/whisper_model.hpp"
#include "support/json.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace cap = commands::captions;
using test_common::ffmpeg_bin;
using test_common::ffprobe_bin;
using test_common::TempDir;

class Whisper : public ::testing::Test {
 protected:
  void SetUp() override {
    cap::set_recognizer_loader({});
    cap::reset_for_tests();
  }
  void TearDown() override { cap::reset_for_tests(); }

  test_common::FewCpus few_cpus_;

  // Generated once per suite: writing the vocabulary and weights takes a moment.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    base_ = dir_->path() / "ggml-base.en-q5_1.bin";
    test_common::write_whisper_model(base_);
    speech_ = test_common::make_speech(dir_->path() / "speech.wav",
                                       "The quick brown fox jumps over the lazy dog.");
  }
  static void TearDownTestSuite() { delete dir_; }

  static inline TempDir* dir_ = nullptr;
  static inline fs::path base_, speech_;
};

TEST_F(Whisper, RunsAFullRecognitionAndCleansItsWords) {
  auto words = cap::transcribe(ffmpeg_bin(), ffprobe_bin(), base_, speech_.string());
  ASSERT_TRUE(words) << words.error();
  EXPECT_EQ(cap::loaded_model_for_tests(), base_);
  // The generated model always says its script; the full stop is glued on.
  std::vector<std::string> texts;
  for (const auto& w : *words) texts.push_back(w.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Captions", "make", "short", "videos", "better."}));
  for (std::size_t i = 0; i < words->size(); ++i) {
    const auto& w = (*words)[i];
    EXPECT_FALSE(w.text.empty());
    EXPECT_LE(w.start, w.end);
    if (i > 0) {
      EXPECT_GT(w.start, (*words)[i - 1].start);
    }
  }
  // The context stays for the next recognition.
  auto again = cap::transcribe(ffmpeg_bin(), ffprobe_bin(), base_, speech_.string());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->size(), words->size());
}

// The words are those of the steps done one by one: the decoder's command
// line written out here, the voice gate, the padding, a recognition on a
// context of its own and the cleaning. Both for a video with sound and for a
// sound file.
TEST_F(Whisper, WordsOfTheStepsDoneOneByOne) {
  TempDir dir;
  fs::path video = dir / "talk.mp4";
  test_common::run_ok(ffmpeg_bin(),
                      {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-i",
                       speech_.string(), "-shortest", "-c:v", "libx264", "-preset", "ultrafast",
                       "-pix_fmt", "yuv420p", "-c:a", "aac", video.string()});
  // Each clip's words from a model loaded for it alone: its one recognition runs
  // on a state made on the spot.
  std::map<fs::path, std::string> want;
  for (const fs::path& clip : {video, speech_}) {
    SCOPED_TRACE(clip.filename().string());
    auto rec = cap::load_whisper(base_);
    ASSERT_TRUE(rec) << rec.error();
    auto pcm =
        support::process::run({ffmpeg_bin(),
                               {"-nostdin", "-v", "error", "-i", clip.string(), "-map", "0:a:0",
                                "-vn", "-ac", "1", "-ar", "16000", "-f", "f32le", "-"}});
    ASSERT_TRUE(pcm && pcm->status.success());
    std::vector<float> samples(pcm->out.size() / sizeof(float));
    std::memcpy(samples.data(), pcm->out.data(), samples.size() * sizeof(float));
    ASSERT_GT(samples.size(), 16000u);
    std::vector<bool> voiced = cap::voiced_frames(samples);
    if (samples.size() < 17'600) samples.resize(17'600, 0.0f);
    std::atomic<bool> abort{false};
    auto segments = (*rec)->recognize(samples, abort);
    ASSERT_TRUE(segments) << segments.error();
    auto words = cap::clean_words(*segments, voiced);
    ASSERT_FALSE(words.empty());
    want[clip] = support::json::write(words);
  }
  // The cached model answers clip after clip, each recognition after the first
  // on a state made ahead while the previous one answered.
  for (const fs::path& clip : {video, speech_, video, speech_}) {
    SCOPED_TRACE(clip.filename().string());
    auto got = cap::transcribe(ffmpeg_bin(), ffprobe_bin(), base_, clip.string());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(support::json::write(*got), want[clip]);
  }
}

TEST_F(Whisper, RecognitionStateGivesDtwTimedSegments) {
  auto rec = cap::load_whisper(base_);
  ASSERT_TRUE(rec) << rec.error();
  auto samples = cap::read_pcm(ffmpeg_bin(), speech_.string());
  ASSERT_TRUE(samples) << samples.error();
  std::atomic<bool> abort{false};
  auto segments = (*rec)->recognize(*samples, abort);
  ASSERT_TRUE(segments) << segments.error();
  std::size_t timed = 0;
  for (const auto& s : *segments) timed += s.dtw.has_value();
  EXPECT_GE(timed, 5u) << "one DTW-timed segment per word";
  for (const auto& s : *segments) {
    EXPECT_LE(s.t0, s.t1);
    if (s.dtw) {
      EXPECT_GE(s.dtw->first, 0);
      EXPECT_GE(s.dtw->second, 0);
    }
  }
}

TEST_F(Whisper, AbortStopsTheRecognition) {
  auto rec = cap::load_whisper(base_);
  ASSERT_TRUE(rec) << rec.error();
  std::vector<float> samples(16000 * 2, 0.1f);
  std::atomic<bool> abort{true};
  auto segments = (*rec)->recognize(samples, abort);
  ASSERT_FALSE(segments);
  EXPECT_TRUE(segments.error().starts_with("Transcription failed: ")) << segments.error();

  // The stopped state is not the next one: the same recogniser then answers as
  // a freshly loaded one does.
  auto speech = cap::read_pcm(ffmpeg_bin(), speech_.string());
  ASSERT_TRUE(speech) << speech.error();
  abort = false;
  auto after = (*rec)->recognize(*speech, abort);
  ASSERT_TRUE(after) << after.error();
  auto fresh = cap::load_whisper(base_);
  ASSERT_TRUE(fresh) << fresh.error();
  auto first = (*fresh)->recognize(*speech, abort);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(after->size(), first->size());
  ASSERT_FALSE(first->empty());
  for (std::size_t i = 0; i < first->size(); ++i) {
    EXPECT_EQ((*after)[i].text, (*first)[i].text);
    EXPECT_EQ((*after)[i].t0, (*first)[i].t0);
    EXPECT_EQ((*after)[i].t1, (*first)[i].t1);
    EXPECT_EQ((*after)[i].dtw, (*first)[i].dtw);
    EXPECT_EQ((*after)[i].no_speech_prob, (*first)[i].no_speech_prob);
  }
}

// A state made ahead, or made ahead and freed unused, answers as the state a
// freshly loaded recogniser makes on the spot.
TEST_F(Whisper, StatesMadeAheadOrFreedAnswerAsAFreshOne) {
  auto speech = cap::read_pcm(ffmpeg_bin(), speech_.string());
  ASSERT_TRUE(speech) << speech.error();
  std::atomic<bool> abort{false};
  auto fresh = cap::load_whisper(base_);
  ASSERT_TRUE(fresh) << fresh.error();
  auto want = (*fresh)->recognize(*speech, abort);
  ASSERT_TRUE(want) << want.error();
  ASSERT_FALSE(want->empty());

  auto rec = cap::load_whisper(base_);
  ASSERT_TRUE(rec) << rec.error();
  (*rec)->prepare();
  (*rec)->release_prepared();
  auto on_the_spot = (*rec)->recognize(*speech, abort);
  (*rec)->prepare();
  auto made_ahead = (*rec)->recognize(*speech, abort);
  (*rec)->prepare();  // left for the recogniser to free as it goes
  for (auto* got : {&on_the_spot, &made_ahead}) {
    ASSERT_TRUE(*got) << got->error();
    ASSERT_EQ((*got)->size(), want->size());
    for (std::size_t i = 0; i < want->size(); ++i) {
      EXPECT_EQ((**got)[i].text, (*want)[i].text);
      EXPECT_EQ((**got)[i].t0, (*want)[i].t0);
      EXPECT_EQ((**got)[i].t1, (*want)[i].t1);
      EXPECT_EQ((**got)[i].dtw, (*want)[i].dtw);
      EXPECT_EQ((**got)[i].no_speech_prob, (*want)[i].no_speech_prob);
    }
  }
}

TEST_F(Whisper, SmallAlignmentHeadsNeedMoreLayersThanTheModelHas) {
  // Named like the accurate model, so the small model's alignment heads are
  // asked for; they lie on layers this six-layer model lacks.
  fs::path small = dir_->path() / "ggml-small.en-q5_1.bin";
  test_common::write_whisper_model(small);
  auto words = cap::transcribe(ffmpeg_bin(), ffprobe_bin(), small, speech_.string());
  ASSERT_FALSE(words);
  EXPECT_TRUE(words.error().starts_with("Could not start transcription: ")) << words.error();
  EXPECT_NE(words.error().find("layers"), std::string::npos) << words.error();
  EXPECT_EQ(cap::loaded_model_for_tests(), small) << "the loaded context stays cached";
}

TEST_F(Whisper, DamagedModelFilesAreRefused) {
  TempDir dir;
  fs::path garbage = dir / "ggml-base.en-q5_1.bin";
  test_common::write_file(garbage, std::string(4096, 'x'));
  fs::path truncated = dir / "cut.bin";
  std::string whole = test_common::read_file(base_);
  test_common::write_file(truncated, whole.substr(0, whole.size() / 2));  // cut among the weights
  for (const fs::path& p : {garbage, truncated, dir / "missing.bin"}) {
#if defined(__SANITIZE_ADDRESS__)
    // The library keeps part of a model whose weights stop short (its own leak).
    __lsan::ScopedDisabler library_leaks;
#endif
    auto words = cap::transcribe(ffmpeg_bin(), ffprobe_bin(), p, speech_.string());
    ASSERT_FALSE(words) << p;
    EXPECT_TRUE(words.error().starts_with("Could not load the speech model: ")) << words.error();
    EXPECT_EQ(cap::loaded_model_for_tests(), fs::path()) << p;
  }
}

// The kernel's flags of the mapping that holds `address` ("rd wr mr ... hg").
std::string mapping_flags(const void* address) {
  auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-')
      inside = from <= at && at < to;
    else if (inside && line.starts_with("VmFlags:"))
      return line.substr(8);
  }
  return {};
}

TEST(WhisperMemory, TheLibrarysComputeBuffersAskForHugePages) {
  if (!fs::exists("/sys/kernel/mm/transparent_hugepage"))
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  // The library's own way to a compute buffer, of a recognition state's size.
  constexpr std::size_t size = std::size_t{64} << 20;
  ggml_backend_buffer_t buffer =
      ggml_backend_buft_alloc_buffer(ggml_backend_cpu_buffer_type(), size);
  ASSERT_NE(buffer, nullptr);
  const char* middle = static_cast<const char*>(ggml_backend_buffer_get_base(buffer)) + size / 2;
  std::string flags = mapping_flags(middle);
  ggml_backend_buffer_free(buffer);
  ASSERT_FALSE(flags.empty()) << "no mapping found for the buffer";
  EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}

}  // namespace
