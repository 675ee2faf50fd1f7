#include "commands/captions.hpp"

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <future>
#include <thread>

#include "commands/table.hpp"
#include "ffmpeg/local.hpp"
#include "ffmpeg/probe.hpp"
#include "state.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/thread_pool.hpp"

namespace commands::captions {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t frame_samples = 320;  // 20 ms at 16 kHz
constexpr float voiced_rms = 0.004f;
constexpr std::size_t min_voiced_frames = 8;  // 0.16 s of voice
constexpr std::size_t min_samples = 17'600;   // the recogniser wants 1.1 s at least

// The one cached model and the lock that serialises recognitions.
struct Slot {
  fs::path model;
  std::unique_ptr<Recognizer> recognizer;
};

std::mutex& slot_mutex() {
  static std::mutex m;
  return m;
}

Slot& slot() {
  static Slot s;
  return s;
}

std::atomic<bool> g_quitting{false};

// A state made ahead is kept only while clips keep coming. A clip counts from
// its arrival (probe and decode) to its answer; the window's queue sends its
// next clip as soon as it has an answer, so a gap this long means the queue is
// idle and the state goes.
constexpr std::chrono::milliseconds spare_idle{2000};

struct Spare {
  std::mutex mutex;
  std::condition_variable changed;
  int in_flight = 0;
  std::chrono::steady_clock::time_point last_answer;
  std::chrono::milliseconds idle = spare_idle;
  bool held = false;      // the recogniser may hold a state made ahead
  bool watching = false;  // a job waits to free it
  bool ending = false;    // tests: the job stops now
};

// Never destroyed: the job may still wait when the process exits.
Spare& spare() {
  static Spare* s = new Spare;
  return *s;
}

void free_spare_when_idle();

// Under the spare's mutex: once no clip is on its way, a job frees the state
// made ahead when the idle time has passed.
void watch_spare(Spare& sp) {
  if (!sp.held || sp.watching || sp.in_flight > 0) return;
  sp.watching = true;
  try {
    support::blocking_pool().post(free_spare_when_idle);
  } catch (const std::exception&) {
    sp.watching = false;  // the pool is shut: the state goes with the model
  }
}

// One clip between its arrival and its answer.
class InFlight {
 public:
  InFlight() {
    std::lock_guard lock(spare().mutex);
    ++spare().in_flight;
  }
  ~InFlight() {
    Spare& sp = spare();
    std::lock_guard lock(sp.mutex);
    --sp.in_flight;
    sp.last_answer = std::chrono::steady_clock::now();
    watch_spare(sp);
    sp.changed.notify_all();
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};

// Read and replaced under slot_mutex().
RecognizerLoader& loader() {
  static RecognizerLoader l;
  return l;
}

}  // namespace

// ---------------------------------------------------------------- audio

support::Result<std::vector<float>> read_pcm(const fs::path& ffmpeg, const std::string& path) {
  support::process::Command cmd{ffmpeg,
                                {"-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-vn",
                                 "-ac", "1", "-ar", "16000", "-f", "f32le", "-"}};
  auto out = ffmpeg::run_local(cmd);
  if (!out) return support::error(support::fmt("Could not run ffmpeg: {}", out.error()));
  if (!out->status.success()) {
    auto lines = support::process::lines(out->err);
    std::string last = lines.empty() ? std::string() : support::utf8_lossy(lines.back());
    return support::error(support::fmt("Could not read the clip's sound: {}", last));
  }
  std::vector<float> samples(out->out.size() / sizeof(float));
  if (!samples.empty())
    std::memcpy(samples.data(), out->out.data(), samples.size() * sizeof(float));
  return samples;
}

std::vector<bool> voiced_frames(std::span<const float> samples) {
  std::vector<bool> flags;
  flags.reserve((samples.size() + frame_samples - 1) / frame_samples);
  for (std::size_t first = 0; first < samples.size(); first += frame_samples) {
    std::size_t n = std::min(frame_samples, samples.size() - first);
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += samples[first + i] * samples[first + i];
    flags.push_back(std::sqrt(sum / static_cast<float>(n)) > voiced_rms);
  }
  return flags;
}

// ---------------------------------------------------------------- recognition

std::unique_lock<std::mutex> lock_recognition() { return std::unique_lock(slot_mutex()); }

bool quitting() { return g_quitting.load(); }

namespace {

// Frees the state made ahead once the idle time has passed since the last
// answer. A clip that comes meanwhile ends the job (its answer starts the next
// one), and so does quitting, when release_model() frees everything.
void free_spare_when_idle() {
  Spare& sp = spare();
  std::unique_lock lock(sp.mutex);
  while (!g_quitting.load() && !sp.ending && sp.in_flight == 0) {
    auto due = sp.last_answer + sp.idle;
    if (std::chrono::steady_clock::now() < due) {
      sp.changed.wait_until(lock, due);
      continue;
    }
    // The recognition lock comes first, as everywhere.
    lock.unlock();
    auto slot_lock = lock_recognition();
    lock.lock();
    if (g_quitting.load() || sp.ending || sp.in_flight > 0) break;
    if (std::chrono::steady_clock::now() < sp.last_answer + sp.idle) continue;
    if (slot().recognizer) slot().recognizer->release_prepared();
    sp.held = false;
    break;
  }
  sp.watching = false;
  sp.changed.notify_all();
}

// At a clip's arrival the loaded model starts making the state the clip will
// run on, while the clip is probed and decoded; a recognition running now
// makes it as it answers instead.
void prepare_for(const fs::path& model) {
  std::unique_lock lock(slot_mutex(), std::try_to_lock);
  if (!lock.owns_lock() || g_quitting.load()) return;
  Slot& s = slot();
  if (!s.recognizer || s.model != model) return;
  s.recognizer->prepare();
  std::lock_guard spare_lock(spare().mutex);
  spare().held = true;
}

support::Result<std::vector<CaptionWord>> recognize_samples(const fs::path& model,
                                                            std::vector<float> samples) {
  std::vector<bool> voiced = voiced_frames(samples);
  std::size_t voiced_count = 0;
  for (bool v : voiced) voiced_count += v;
  if (voiced_count < min_voiced_frames) return std::vector<CaptionWord>{};
  if (samples.size() < min_samples) samples.resize(min_samples, 0.0f);

  if (g_quitting.load()) return support::error("The app is quitting");

  auto lock = lock_recognition();
  Slot& s = slot();
  if (!s.recognizer || s.model != model) {
    // Never two models in memory: the old one goes before the new one loads.
    s.recognizer.reset();
    s.model.clear();
    auto loaded = loader() ? loader()(model) : load_whisper(model);
    if (!loaded) return std::move(loaded).take_error();
    s.recognizer = std::move(loaded).value();
    s.model = model;
  }
  auto segments = s.recognizer->recognize(samples, g_quitting);
  // The next clip of a queue arrives as this answer reaches the window.
  if (!g_quitting.load()) {
    s.recognizer->prepare();
    std::lock_guard spare_lock(spare().mutex);
    spare().held = true;
  }
  if (!segments) return std::move(segments).take_error();
  return clean_words(*segments, voiced);
}

}  // namespace

support::Result<std::vector<CaptionWord>> transcribe(const fs::path& ffmpeg,
                                                     const fs::path& ffprobe, const fs::path& model,
                                                     const std::string& path) {
  // Only sound worth hearing reaches the model. The probe and the decode start
  // together, each a process of its own; the decode counts only when the probe
  // finds sound. A probe that cannot even start is a broken installation, not a
  // clip without speech. The video and the audio probe are one ffprobe run.
  InFlight clip;
  prepare_for(model);
  auto heard = std::async(std::launch::async, [&]() -> support::Result<bool> {
    auto report = ffmpeg::probe::report(ffprobe, path);
    if (!report) {
      if (report.error().starts_with("Failed to run ffprobe: "))
        return std::move(report).take_error();
      return false;
    }
    if (auto clip = ffmpeg::probe::clip_from_report(*report, path)) return clip->has_audio;
    return ffmpeg::probe::audio_from_report(*report, path).ok();
  });
  auto decoded = read_pcm(ffmpeg, path);
  if (!MONTAVO_TRY(heard.get())) return std::vector<CaptionWord>{};
  return recognize_samples(model, MONTAVO_TRY(std::move(decoded)));
}

support::Result<std::vector<CaptionWord>> transcribe_samples(const fs::path& model,
                                                             std::vector<float> samples) {
  InFlight clip;
  return recognize_samples(model, std::move(samples));
}

void release_model() {
  g_quitting.store(true);
  {
    std::lock_guard lock(spare().mutex);
    spare().changed.notify_all();
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (true) {
    std::unique_lock lock(slot_mutex(), std::try_to_lock);
    if (lock.owns_lock()) {
      slot().recognizer.reset();
      slot().model.clear();
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  support::log::warn("app_lib::commands::captions",
                     "speech model still busy at quit; leaving it loaded");
}

#if MONTAVO_TEST_BUILD
void set_recognizer_loader(RecognizerLoader l) {
  auto lock = lock_recognition();
  loader() = std::move(l);
  slot().recognizer.reset();
  slot().model.clear();
}

fs::path loaded_model_for_tests() {
  auto lock = lock_recognition();
  return slot().recognizer ? slot().model : fs::path();
}

void set_spare_idle_for_tests(std::chrono::milliseconds idle) {
  std::lock_guard lock(spare().mutex);
  spare().idle = idle;
  spare().changed.notify_all();
}

void reset_for_tests() {
  {
    // The last test's job ends first: it may be waiting for the lock.
    Spare& sp = spare();
    std::unique_lock lock(sp.mutex);
    sp.ending = true;
    sp.changed.notify_all();
    sp.changed.wait(lock, [&] { return !sp.watching; });
    sp.ending = false;
    sp.held = false;
    sp.idle = spare_idle;
  }
  auto lock = lock_recognition();
  slot().recognizer.reset();
  slot().model.clear();
  g_quitting.store(false);
}
#endif

// ---------------------------------------------------------------- commands

void bind(CommandTable& table) {
  table.add("caption_model_status", Runs::main, [](const Invocation& in) -> Reply {
    auto model = in.arg<std::string>("model");
    return reply(MONTAVO_TRY(caption_model_status(in.app(), model)));
  });

  table.add("download_caption_model", Runs::task, [](const Invocation& in) -> Reply {
    auto model = in.arg<std::string>("model");
    MONTAVO_TRY_VOID(download_caption_model(in.app(), model));
    return reply_null();
  });

  table.add("transcribe_clip", Runs::task, [](const Invocation& in) -> Reply {
    std::string path = in.arg<support::json::PathText>("path");
    auto model = in.arg<std::string>("model");
    const SpeechModelSpec* spec = find_model(model);
    if (!spec) return support::error(support::fmt("Unknown speech model: {}", model));
    auto dir = MONTAVO_TRY(models_dir(in.app()));
    fs::path file = dir / spec->file;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
      return support::error("The speech model isn't downloaded yet.");
    const auto& app_state = in.app().state().get<state::AppState>();
    fs::path ffmpeg = app_state.ffmpeg_path, ffprobe = app_state.ffprobe_path;
    try {
      auto words = support::blocking_pool()
                       .submit([=] { return transcribe(ffmpeg, ffprobe, file, path); })
                       .get();
      return reply(MONTAVO_TRY(std::move(words)));
    } catch (const std::exception& e) {
      return support::error(support::fmt("Transcription stopped: {}", e.what()));
    }
  });
}

}  // namespace commands::captions
