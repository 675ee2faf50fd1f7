#pragma once
// Captions: the two downloadable speech models, clip transcription with
// whisper.cpp and the cleaning of its word segments.
//
//   auto samples = read_pcm(ffmpeg, path);            // 16 kHz mono f32
//   auto words = transcribe(ffmpeg, ffprobe, model, path);
//
// Every recognition in the process (captions and media maps) holds one lock
// around the one cached model, so recognitions never overlap and at most one
// model is in memory. release_model() at exit stops a running one.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace commands {
class AppHandle;
class CommandTable;
}  // namespace commands

namespace commands::captions {

// ---------------------------------------------------------------- records

// One recognised word, seconds from the first decoded sample.
struct CaptionWord {
  std::string text;
  double start = 0;
  double end = 0;
};
MONTAVO_RECORD(CaptionWord, (text, required), (start, required), (end, required))

// One recogniser segment. Times are in units of 10 ms.
struct RawSegment {
  // First and last DTW time of the segment's word tokens; none when no token counted.
  std::optional<std::pair<std::int64_t, std::int64_t>> dtw;
  std::string text;
  std::int64_t t0 = 0;
  std::int64_t t1 = 0;
  float no_speech_prob = 0;
};

// ---------------------------------------------------------------- model catalogue

struct SpeechModelSpec {
  std::string id;
  std::string file;
  std::string url;
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t bytes = 0;
};

// The compiled-in rows, "standard" then "accurate".
const std::vector<SpeechModelSpec>& catalogue();
// Exact, case-sensitive lookup; nullptr for an unknown id.
const SpeechModelSpec* find_model(std::string_view id,
                                  const std::vector<SpeechModelSpec>& rows = catalogue());

struct ModelStatus {
  std::string model;
  bool downloaded = false;
  std::uint64_t bytes = 0;
};
MONTAVO_RECORD(ModelStatus, (model, required), (downloaded, required), (bytes, required))

struct DownloadProgress {
  std::string model;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
};
MONTAVO_RECORD(DownloadProgress, (model, required), (received, required), (total, required))

// "models" in the application data folder (not created), or "No app data folder: {}".
support::Result<std::filesystem::path> models_dir(const AppHandle& app);
// The model file of a catalogue id, when it is present (a regular file).
std::optional<std::filesystem::path> model_file(const AppHandle& app, std::string_view id);

support::Result<ModelStatus> caption_model_status(const AppHandle& app, const std::string& model);

// Knobs of a download; the defaults are the product's.
struct DownloadOptions {
  std::chrono::milliseconds stall_limit{60'000};       // longest wait for one body chunk
  std::chrono::milliseconds progress_spacing{200};     // least time between progress events
  const std::vector<SpeechModelSpec>* rows = nullptr;  // none: catalogue()
};

// Downloads one model into models_dir, one download at a time in the process;
// emits "caption-model-progress". Blocks the calling thread.
support::Result<void> download_caption_model(AppHandle& app, const std::string& model,
                                             const DownloadOptions& options = {});

// ---------------------------------------------------------------- transcription

// The first audio stream of `path` as 16 kHz mono 32-bit float samples, decoded
// by ffmpeg. Errors: "Could not run ffmpeg: {}", "Could not read the clip's
// sound: {}" (last line of ffmpeg's error output). Blocks for the decode.
support::Result<std::vector<float>> read_pcm(const std::filesystem::path& ffmpeg,
                                             const std::string& path);

// One flag per 320-sample frame (20 ms, the last may be shorter): RMS > 0.004.
std::vector<bool> voiced_frames(std::span<const float> samples);

// The words of `path` recognised with the model file `model`; empty when the file
// has no sound or no speech. Waits for a running recognition. Blocks.
support::Result<std::vector<CaptionWord>> transcribe(const std::filesystem::path& ffmpeg,
                                                     const std::filesystem::path& ffprobe,
                                                     const std::filesystem::path& model,
                                                     const std::string& path);

// The words of samples that read_pcm decoded from a file with sound: what
// transcribe() does after its decode. Waits for a running recognition. Blocks.
support::Result<std::vector<CaptionWord>> transcribe_samples(const std::filesystem::path& model,
                                                             std::vector<float> samples);

// Pure: recogniser segments and voiced-frame flags -> final words.
std::vector<CaptionWord> clean_words(const std::vector<RawSegment>& segments,
                                     const std::vector<bool>& voiced);

// At the final exit: stops a running recognition, refuses new ones and frees the
// model when it becomes free within about 3 s.
void release_model();

// True once release_model() has run.
bool quitting();

// ---------------------------------------------------------------- recogniser seam

// One loaded model. recognize() runs the recognition on a fresh state and
// returns its segments; callers hold the recognition lock, so one runs at a
// time. `abort` is polled while it runs. Error texts are whole:
// "Could not start transcription: {}" or "Transcription failed: {}".
//
// A recognition state is large and slow to make, so transcribe() has the next
// one made ahead while clips keep coming: prepare() starts making it and
// returns, recognize() then runs on it, and release_prepared() frees one that
// no recognition took. All three are called under the recognition lock.
class Recognizer {
 public:
  virtual ~Recognizer() = default;
  virtual support::Result<std::vector<RawSegment>> recognize(std::span<const float> samples,
                                                             const std::atomic<bool>& abort) = 0;
  virtual void prepare() {}
  virtual void release_prepared() {}
};

// Loads a model file; the error text is whole: "Could not load the speech model: {}".
using RecognizerLoader =
    std::function<support::Result<std::unique_ptr<Recognizer>>(const std::filesystem::path& model)>;

// whisper.cpp: one context per model file, DTW token timings, one word per segment.
support::Result<std::unique_ptr<Recognizer>> load_whisper(const std::filesystem::path& model);

// The recognition lock, held by every recognition from the model lookup to the
// end of the word cleaning. Exposed so that callers and tests can wait for, or
// hold off, recognitions.
std::unique_lock<std::mutex> lock_recognition();

#if MONTAVO_TEST_BUILD
// Test hooks: the loader used by transcribe() (an empty one restores whisper),
// the path of the model held now (empty when none), how long a state made ahead
// outlasts the last clip (reset_for_tests() restores the product's), and a
// fresh start (the held model dropped, the quit flag cleared).
void set_recognizer_loader(RecognizerLoader loader);
std::filesystem::path loaded_model_for_tests();
void set_spare_idle_for_tests(std::chrono::milliseconds idle);
void reset_for_tests();
#endif

void bind(CommandTable& table);

}  // namespace commands::captions
