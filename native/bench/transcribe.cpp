// Clip transcription against whisper.cpp's own command-line program built from
// the same source: a 30 s and a 5-minute spoken clip (espeak-ng, one 16 kHz WAV
// each, read by both), a generated model of the base English model's size, the
// same settings on both sides (threads, greedy, one word per segment, DTW base
// preset, flash attention off). Ours runs a queue of clips the way the window
// sends them, each as soon as the one before has answered; the program runs
// as many times. Both warm: ours after one untimed recognition has loaded the
// model; the program's own load time is taken off its total. Decoding the WAV
// is inside both times.
//
// First, the process's resident memory before that untimed recognition, as it
// answers and after five idle seconds: what transcription leaves held.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "commands/captions.hpp"
#include "common/whisper_model.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace cap = commands::captions;

const fs::path tools = MONTAVO_BENCH_TOOLS_DIR;

struct Setup {
  fs::path dir, model, wav;  // wav: the clip being timed
  std::string threads;
  double load_ms = 0;
};
Setup* g_setup = nullptr;

bool run_ok(const fs::path& program, std::vector<std::string> args) {
  auto r = support::process::run({program, std::move(args)});
  if (r && r->status.success()) return true;
  std::fprintf(stderr, "%s failed: %s\n", program.c_str(), r ? r->err.c_str() : r.error().c_str());
  return false;
}

int threads_like_the_app() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 4;
  return std::min(CPU_COUNT(&set), 8);
}

// One warm transcription, in seconds; nullopt (with the reason printed) on failure.
std::optional<double> time_ours() {
  auto start = std::chrono::steady_clock::now();
  auto words =
      cap::transcribe(tools / "ffmpeg", tools / "ffprobe", g_setup->model, g_setup->wav.string());
  auto end = std::chrono::steady_clock::now();
  if (!words) {
    std::fprintf(stderr, "%s\n", words.error().c_str());
    return std::nullopt;
  }
  return std::chrono::duration<double>(end - start).count();
}

// whisper-cli's own timings: "load time = X ms" and "total time = Y ms".
std::optional<double> timing(const std::string& err, const char* name) {
  std::smatch m;
  if (!std::regex_search(err, m, std::regex(std::string(name) + R"( time =\s*([0-9.]+) ms)")))
    return std::nullopt;
  return std::stod(m[1]);
}

// The decode alone (ffmpeg's start and its pipe), the part the program does not
// have: it reads the WAV itself.
std::optional<double> time_decode() {
  auto start = std::chrono::steady_clock::now();
  auto samples = cap::read_pcm(tools / "ffmpeg", g_setup->wav.string());
  auto end = std::chrono::steady_clock::now();
  if (!samples) {
    std::fprintf(stderr, "%s\n", samples.error().c_str());
    return std::nullopt;
  }
  return std::chrono::duration<double>(end - start).count();
}

// One run of the program, its load time taken off, in seconds.
std::optional<double> time_cli() {
  auto r = support::process::run({MONTAVO_WHISPER_CLI, {"-m",   g_setup->model.string(),
                                                        "-f",   g_setup->wav.string(),
                                                        "-t",   g_setup->threads,
                                                        "-l",   "en",
                                                        "-bo",  "1",
                                                        "-bs",  "1",
                                                        "-ml",  "1",
                                                        "-sow", "-sns",
                                                        "-dtw", "base.en",
                                                        "-nfa", "-nt"}});
  if (!r || !r->status.success()) {
    std::fprintf(stderr, "whisper-cli failed: %s\n", r ? r->err.c_str() : r.error().c_str());
    return std::nullopt;
  }
  auto load = timing(r->err, "load"), total = timing(r->err, "total");
  if (!load || !total) {
    std::fprintf(stderr, "whisper-cli printed no timings\n");
    return std::nullopt;
  }
  return (*total - *load) / 1000.0;
}

// The process's resident memory and address space in MiB (VmRSS, VmSize).
struct Memory {
  double resident = -1, mapped = -1;
};
Memory memory() {
  Memory m;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) m.resident = std::stod(line.substr(6)) / 1024.0;
    if (line.starts_with("VmSize:")) m.mapped = std::stod(line.substr(7)) / 1024.0;
  }
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main() {
  Setup setup;
  std::string tmp = (support::paths::temp_dir() / "montavo_bench_XXXXXX").string();
  if (!::mkdtemp(tmp.data())) return 1;
  setup.dir = tmp;
  setup.model = setup.dir / "ggml-base.en-q5_1.bin";
  setup.wav = setup.dir / "speech16k.wav";
  setup.threads = std::to_string(threads_like_the_app());
  test_common::write_whisper_model(setup.model, test_common::WhisperDims::base());
  std::string text;
  for (int i = 0; i < 12; ++i)
    text += "Short vertical videos need captions that are local, timed to the word and fast. ";
  // The speech looped to each length. The short clip's rounds swing most with
  // other work on the machine, so it gets more of them.
  struct Clip {
    const char* name;
    int seconds, queue, rounds;
    fs::path wav;
  };
  std::vector<Clip> clips{{"30 s", 30, 3, 5, setup.dir / "speech30.wav"},
                          {"5 min", 300, 3, 1, setup.dir / "speech300.wav"}};
  if (!run_ok("espeak-ng", {"-w", (setup.dir / "speech.wav").string(), text})) return 1;
  for (const Clip& c : clips)
    if (!run_ok(tools / "ffmpeg",
                {"-v", "error", "-y", "-stream_loop", "-1", "-i",
                 (setup.dir / "speech.wav").string(), "-t", std::to_string(c.seconds), "-ac", "1",
                 "-ar", "16000", "-c:a", "pcm_s16le", c.wav.string()}))
      return 1;
  setup.wav = clips.front().wav;
  g_setup = &setup;

  // One recognition loads the model that the timed ones reuse; the memory it
  // leaves held is read around it.
  Memory before = memory();
  auto first =
      cap::transcribe(tools / "ffmpeg", tools / "ffprobe", setup.model, setup.wav.string());
  if (!first) {
    std::fprintf(stderr, "%s\n", first.error().c_str());
    return 1;
  }
  // The state for a next clip is made beside the answer; a moment later it is there.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Memory answered = memory();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  Memory idle = memory();
  std::error_code size_error;
  double model_mib = static_cast<double>(fs::file_size(setup.model, size_error)) / (1 << 20);
  std::printf(
      "resident memory: %.0f MiB before the first transcription, %.0f MiB just after it, %.0f "
      "MiB after 5 idle seconds: %+.0f MiB against before, the loaded model's file being %.0f "
      "MiB\n",
      before.resident, answered.resident, idle.resident, idle.resident - before.resident,
      model_mib);
  std::printf(
      "address space: %.0f MiB before, %.0f MiB just after (the state for a next clip made "
      "ahead), %.0f MiB after 5 idle seconds\n",
      before.mapped, answered.mapped, idle.mapped);

  // The load alone, timed apart.
  auto start = std::chrono::steady_clock::now();
  auto loaded = cap::load_whisper(setup.model);
  setup.load_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  loaded->reset();

  // Queues and program runs take turns, so that both sides see the same share
  // of a busy machine.
  std::printf("model load: %.0f ms; %s threads\n", setup.load_ms, setup.threads.c_str());
  for (const Clip& c : clips) {
    setup.wav = c.wav;
    std::vector<double> ours, cli, decode, first_of_queue, rest_of_queue;
    for (int r = 0; r < c.rounds; ++r) {
      std::printf("%s round %d: a queue of %d, transcribe_clip", c.name, r + 1, c.queue);
      for (int i = 0; i < c.queue; ++i) {
        auto a = time_ours();
        if (!a) return 1;
        ours.push_back(*a);
        (i == 0 ? first_of_queue : rest_of_queue).push_back(*a);
        std::printf("%s %.2f", i ? "," : "", *a);
      }
      std::printf(" s; whisper-cli");
      for (int i = 0; i < c.queue; ++i) {
        auto b = time_cli();
        auto d = time_decode();
        if (!b || !d) return 1;
        cli.push_back(*b);
        decode.push_back(*d);
        std::printf("%s %.2f", i ? "," : "", *b);
      }
      std::printf(" s\n");
    }
    // The best run of each side is the one least disturbed by other work.
    std::printf(
        "%s clip, queues of %d: transcribe_clip / whisper-cli (warm, best of %zu runs): %.3fx "
        "(target 1.05x or less); medians: %.3fx\n",
        c.name, c.queue, ours.size(),
        *std::min_element(ours.begin(), ours.end()) / *std::min_element(cli.begin(), cli.end()),
        median(ours) / median(cli));
    std::printf(
        "%s clip: the first of a queue (its state made while it is decoded) / whisper-cli "
        "(medians): %.3fx; the others (on the state made as the clip before answered): %.3fx\n",
        c.name, median(first_of_queue) / median(cli), median(rest_of_queue) / median(cli));
    std::printf(
        "%s clip: ffmpeg's decode alone / whisper-cli (medians): %.3fx; transcribe_clip without "
        "it / whisper-cli: %.3fx\n",
        c.name, median(decode) / median(cli), (median(ours) - median(decode)) / median(cli));
  }
  cap::release_model();
  std::error_code ec;
  fs::remove_all(setup.dir, ec);
  return 0;
}
