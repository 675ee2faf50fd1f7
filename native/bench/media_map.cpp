// Media-map analysis of a 60 s 1080x1920 recording with speech (espeak-ng)
// and two hard cuts, cold (without recognition and the on-screen scan) and
// from the cache, against one plain ffmpeg decode of the same file. Each stage
// of the cold analysis is also timed on its own, to show where the time goes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/media_map.hpp"
#include "commands/captions.hpp"
#include "ratio_reporter.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/uuid.hpp"

namespace fs = std::filesystem;
namespace mm = agent::media_map;

namespace {

// Runs a program and waits for it. Two failures are told apart in the message: a program that did
// not run reports the runner's error, one that ran and exited badly reports its own standard
// error.
bool ok(const fs::path& program, const std::vector<std::string>& args) {
  auto out = support::process::run({program, args});
  if (out && out->status.success()) return true;
  std::fprintf(stderr, "%s failed: %s\n", program.c_str(),
               out ? out->err.c_str() : out.error().c_str());
  return false;
}

// Owns the folder with the recording and everything the benchmarks write into it. ready stays
// false when the speech or the video could not be made, and main then stops before any benchmark
// runs.
struct Fixture {
  fs::path dir, video, ffmpeg = "ffmpeg", ffprobe = "ffprobe";
  bool ready = false;

  Fixture() {
    dir = support::paths::temp_dir() / ("montavo_bench_map_" + support::uuid::new_v4());
    fs::create_directories(dir);
    // Speech: a few sentences with pauses, looped over the minute.
    fs::path voice = dir / "voice.wav";
    if (!ok("espeak-ng", {"-w", voice.string(), "-s", "160",
                          "Hook. Welcome back to the channel. Today we try three quick tips. "
                          "Take two. Welcome back to the channel. Today we try three quick "
                          "tips. Cut. Body. First, keep your takes short. Second, say each "
                          "line twice. Third, pick the better one."}))
      return;
    video = dir / "talk.mp4";
    const std::string size = "1080x1920";
    // Three different pictures of 20 s each are joined, which puts the hard cuts at 20 s and 40 s;
    // cold expects exactly these two. mandelbrot has no duration option and is cut with trim
    // instead. The voice is looped without end and padded, so it is -t 60 that ends the file.
    // -stream_loop applies to the input after it and must stay in front of that -i.
    ready = ok(ffmpeg, {"-v",
                        "error",
                        "-y",
                        "-f",
                        "lavfi",
                        "-i",
                        "testsrc2=size=" + size +
                            ":rate=30:duration=20[a];"
                            "mandelbrot=size=" +
                            size +
                            ":rate=30,trim=duration=20[b];"
                            "smptehdbars=size=" +
                            size +
                            ":rate=30:duration=20[c];"
                            "[a][b][c]concat=n=3:v=1:a=0[out0]",
                        "-stream_loop",
                        "-1",
                        "-i",
                        voice.string(),
                        "-af",
                        "apad",
                        "-t",
                        "60",
                        "-map",
                        "0:v",
                        "-map",
                        "1:a",
                        "-c:v",
                        "libx264",
                        "-preset",
                        "veryfast",
                        "-pix_fmt",
                        "yuv420p",
                        "-c:a",
                        "aac",
                        "-ar",
                        "48000",
                        video.string()});
  }
  ~Fixture() {
    std::error_code ec;
    // The non-throwing overload, because an exception leaving a destructor would end the program.
    fs::remove_all(dir, ec);
  }
  // The maps folder decides what is measured: a fresh one makes an analysis cold, one that has
  // been used before lets it hit the cache.
  mm::Tools tools(const fs::path& maps) const { return {maps, std::nullopt, ffmpeg, ffprobe}; }
};

// The static is built on the first call and destroyed at program exit, so the files outlive the
// benchmarks as well as the paired rounds in main.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Changes a copy of the default stages, leaving the rest as they are. The cold and the cached
// analyses both use it, so they ask for the same work.
mm::Stages without_vision() {
  mm::Stages s = mm::default_stages();
  s.vision = nullptr;
  return s;
}

// The null output makes ffmpeg decode the file and throw the frames away, so no encoding is in the
// baseline. -nostdin keeps it from reading the terminal.
bool decode(const Fixture& f) {
  return ok(f.ffmpeg, {"-nostdin", "-v", "error", "-i", f.video.string(), "-f", "null", "-"});
}

void PlainDecode(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state)
    if (!decode(f)) state.SkipWithError("decode failed");
}

// The number names the maps folder, so it must be one not used before or the analysis would find
// an earlier result. ColdAnalysis counts from 0 and paired_ratio from 100 to keep their folders
// apart.
bool cold(const Fixture& f, int n) {
  auto maps = f.dir / ("cold" + std::to_string(n));
  auto map = mm::analyze(f.tools(maps), f.video, without_vision());
  if (!map) std::fprintf(stderr, "analysis failed: %s\n", map.error().c_str());
  // A map with other than two cuts, or without speech, only prints a warning. The return value
  // depends on the analysis alone, so its time still counts.
  if (map && (map->scenes.size() != 2 || map->speech.empty()))
    std::fprintf(stderr, "unexpected map: %zu scene cuts, %zu speech spans\n", map->scenes.size(),
                 map->speech.size());
  return map.ok();
}

void ColdAnalysis(benchmark::State& state) {
  auto& f = fixture();
  // Declared outside the loop so that every iteration gets a new folder.
  int n = 0;
  for (auto _ : state)
    if (!cold(f, n++)) state.SkipWithError("analysis failed");
}

// The machine is shared: a decode and an analysis right after each other, in
// turns, so that both see the same load; the ratio of their sums.
double paired_ratio(int rounds) {
  auto& f = fixture();
  using Clock = std::chrono::steady_clock;
  // The braces matter: a default-initialised duration would hold an indeterminate value, and both
  // are summed into.
  Clock::duration d{}, c{};
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    // 0 means a round failed. No real ratio is 0, and main prints the result only when it is above
    // that.
    if (!decode(f)) return 0;
    auto t1 = Clock::now();
    if (!cold(f, 100 + i)) return 0;
    // t1 both ends the decode and starts the analysis, so no time between the two is lost.
    d += t1 - t0;
    c += Clock::now() - t1;
  }
  // Long rounds weigh more than in a mean of ratios. Decodes of 2, 2 and 4 s with analyses of 3, 3
  // and 6 s give 12 / 8 = 1.5.
  return std::chrono::duration<double>(c) / std::chrono::duration<double>(d);
}

void CacheHit(benchmark::State& state) {
  auto& f = fixture();
  auto tools = f.tools(f.dir / "warm");
  // Fills the folder before the timed loop, so that the iterations measure only repeated analyses
  // of the same file with the same stages.
  if (!mm::analyze(tools, f.video, without_vision())) state.SkipWithError("first analysis failed");
  for (auto _ : state)
    if (!mm::analyze(tools, f.video, without_vision())) state.SkipWithError("cache hit failed");
}

// The cold analysis's stages one by one.
void StageSpeech(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Getting the samples out of the video is timed together with the search for speech in them.
    auto pcm = commands::captions::read_pcm(f.ffmpeg, f.video.string());
    // SkipWithError does not leave the function, so the result is checked again before it is
    // dereferenced.
    if (!pcm) state.SkipWithError(pcm.error().c_str());
    if (pcm) benchmark::DoNotOptimize(mm::speech_spans(*pcm, 60));
  }
}
void StageLoudness(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state)
    benchmark::DoNotOptimize(mm::loudness_between(f.ffmpeg, f.video.string(), 0, std::nullopt));
}
void StageScenes(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state)
    if (!mm::run(f.ffmpeg, mm::scene_args(f.video.string()))) state.SkipWithError("scenes failed");
}
// Shared by StageSheet and StagePictures, so that both make the same sheet. The 60 is the
// recording's length in seconds and has to follow -t in the fixture.
std::vector<std::string> sheet_args(const Fixture& f) {
  return mm::sheet_args(f.video.string(), mm::sheet_plan(60), (f.dir / "sheet.jpg").string());
}
void StageSheet(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state)
    if (!mm::run(f.ffmpeg, sheet_args(f))) state.SkipWithError("sheet failed");
}
// Scene cuts and sheet from one decode, as the analysis runs them.
void StagePictures(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state)
    if (!mm::run(f.ffmpeg, mm::one_decode({sheet_args(f), mm::scene_args(f.video.string())})))
      state.SkipWithError("pictures failed");
}

// Iteration counts are fixed because one run can take seconds. The units matter to main: the
// reporter keeps each time in its benchmark's own unit, which is seconds here except for CacheHit.
BENCHMARK(PlainDecode)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(ColdAnalysis)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(CacheHit)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(StageSpeech)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(StageLoudness)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(StageScenes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(StageSheet)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(StagePictures)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // This first call to fixture() creates the speech and the video.
  if (!fixture().ready) return 1;  // media made before anything is timed
  bench::RatioReporter reporter(bench::RatioReporter::Clock::real);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Gives 0 for a benchmark that did not run, for example when a filter left it out; the checks
  // for values above 0 below depend on that.
  auto t = [&](const char* name) { return reporter.time(name); };
  double one_decode = t("PlainDecode");
  if (one_decode > 0 && t("ColdAnalysis") > 0)
    std::printf("cold analysis / one decode = %.2fx (target <= 2.00x)\n",
                t("ColdAnalysis") / one_decode);
  // Not a registered benchmark, so it runs after them whatever filter was given.
  if (double paired = paired_ratio(3); paired > 0)
    std::printf("the same, measured in turns (3 rounds) = %.2fx (target <= 2.00x)\n", paired);
  // CacheHit is in milliseconds and the decode in seconds, hence the division by 1000. A hit of 20
  // ms against a decode of 4 s gives 0.00500x.
  if (t("CacheHit") > 0)
    std::printf("cache hit = %.2f ms (target < 50 ms) = %.5fx of one decode\n", t("CacheHit"),
                t("CacheHit") / 1000 / one_decode);
  // Pictures is scenes and sheet together; the analysis runs it beside the
  // speech and loudness stages.
  const char* stages[] = {"StageSpeech", "StageLoudness", "StageScenes", "StageSheet",
                          "StagePictures"};
  const char* costliest = nullptr;
  for (const char* s : stages) {
    if (one_decode > 0) std::printf("%s / one decode = %.2fx\n", s, t(s) / one_decode);
    // The first stage is taken unconditionally, so the pointer is set before it is printed. On a
    // tie the earlier stage stays.
    if (!costliest || t(s) > t(costliest)) costliest = s;
  }
  std::printf("costliest stage: %s\n", costliest);
  return 0;
}
