// On-screen scan and beat detection. The scan of a 1080x1920 recording with a
// caption and a face: sampling with ffmpeg and scanning (text lines and faces),
// each in ms per sampled frame, the scan also against decoding the frame alone.
// Beat detection of a three-minute track against one plain decode of it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "agent/media_map.hpp"
#include "agent/music.hpp"
#include "agent/vision.hpp"
#include "commands/captions.hpp"
#include "commands/headless.hpp"
#include "ffmpeg_run.hpp"
#include "ratio_reporter.hpp"
#include "state.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/uuid.hpp"

namespace fs = std::filesystem;

namespace {

// Feeds the test source's duration, the -t cut and interval_for alike, so the three stay in step
// when it changes.
constexpr double kRecordingSecs = 20;  // 20 sampled frames
const char* kFacePhoto = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

using bench::ffmpeg;

// The media every benchmark here shares. frame_files is listed once, while sample() empties and
// refills the same folder, so the stored paths hold only as long as each sampling writes the same
// file names.
struct Fixture {
  fs::path dir, ffmpeg_path, recording, track, frames;
  std::vector<fs::path> frame_files;

  Fixture() {
    // A fresh name for each run keeps parallel runs apart and lets the destructor remove the
    // folder whole.
    dir = support::paths::temp_dir() / ("montavo_bench_vision_" + support::uuid::new_v4());
    fs::create_directories(dir);
    // The app lives only as long as this constructor, so the path is copied into a member.
    commands::HeadlessApp app(commands::HeadlessApp::Options{});
    auto& st = app.state().get<state::AppState>();
    ffmpeg_path = fs::exists(st.ffmpeg_path) ? st.ffmpeg_path : fs::path("ffmpeg");

    recording = dir / "portrait.mp4";
    // The photo fills the 1080 px width, -2 giving it an even height in proportion, and sits 500
    // px from the top. The caption is centred: a text 800 px wide starts at x = (1080 - 800) / 2 =
    // 140.
    const std::string filter = support::fmt(
        "[1:v]scale=1080:-2[face];[0:v][face]overlay=0:500,"
        "drawtext=fontfile={}:text='NEW EPISODE "
        "TONIGHT':fontsize=80:fontcolor=white:x=(w-text_w)/2:"
        "y=1500",
        kFont);
    // With -loop 1 the still photo never ends, so the -t on the output is what stops the encode.
    ffmpeg(ffmpeg_path,
           {"-f", "lavfi", "-i", support::fmt("testsrc2=s=1080x1920:r=30:d={}", kRecordingSecs),
            "-loop", "1", "-i", kFacePhoto, "-filter_complex", filter, "-t",
            support::fmt("{}", kRecordingSecs), "-c:v", "libx264", "-preset", "ultrafast",
            "-pix_fmt", "yuv420p", recording.string()});
    track = dir / "track.m4a";
    // The 220 Hz tone restarts every 0.5 s, which makes 120 beats a minute: its level falls from
    // 0.6 to about 0.01 (0.6 * exp(-4)) and jumps back. The 330 Hz tone under it stays steady.
    ffmpeg(ffmpeg_path,
           {"-f", "lavfi", "-i",
            "aevalsrc='0.6*sin(2*PI*220*t)*exp(-8*mod(t,0.5))+0.2*sin(2*PI*330*t)':s=44100:d=180",
            "-ac", "2", "-c:a", "aac", track.string()});
    frames = dir / "frames";
    // Has to come before the listing, since it creates the folder that directory_iterator opens.
    sample();
    for (const auto& e : fs::directory_iterator(frames)) frame_files.push_back(e.path());
  }
  ~Fixture() { fs::remove_all(dir); }

  // Old frames go first, so a shorter sampling can't leave stale ones behind. That clearing is
  // part of the time SampleFrames measures.
  bool sample() {
    fs::remove_all(frames);
    fs::create_directories(frames);
    auto r = agent::media_map::run(
        ffmpeg_path,
        agent::vision::sample_args(recording.string(), agent::vision::interval_for(kRecordingSecs),
                                   (frames / "f_%04d.jpg").string()));
    return r.ok();
  }
};

// Built at the first call, which main makes before the benchmarks run, and destroyed at exit, when
// the folder goes.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void SampleFrames(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state)
    if (!f.sample()) state.SkipWithError("sampling failed");
  state.counters["frames"] = static_cast<double>(f.frame_files.size());
}

// One iteration reads the whole list, as in ScanFrames, so the two times divide directly.
// DoNotOptimize keeps the unused images from being optimized away.
void DecodeFrames(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state)
    for (const auto& p : f.frame_files)
      benchmark::DoNotOptimize(cv::imread(p.string(), cv::IMREAD_GRAYSCALE));
}

void ScanFrames(benchmark::State& state) {
  auto& f = fixture();
  // Made outside the loop, so its setup isn't timed.
  auto scanner = agent::vision::make_scanner();
  if (!scanner) {
    state.SkipWithError(scanner.error().c_str());
    return;
  }
  // Both totals run over all iterations: 3 texts in one pass show as 6 after two.
  std::size_t texts = 0, faces = 0;
  for (auto _ : state)
    for (const auto& p : f.frame_files) {
      auto scan = (*scanner)->scan(p);
      // SkipWithError doesn't leave the inner loop, so the lines below still have to cope with a
      // failed scan.
      if (!scan) state.SkipWithError(scan.error().c_str());
      texts += scan ? scan->texts.size() : 0;
      faces += scan ? scan->faces.size() : 0;
    }
  state.counters["texts"] = static_cast<double>(texts);
  state.counters["faces"] = static_cast<double>(faces);
}

void DecodeTrack(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state)
    if (!commands::captions::read_pcm(f.ffmpeg_path, f.track.string()))
      state.SkipWithError("decode failed");
}

void DetectBeats(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto b = agent::music::analyze(f.ffmpeg_path, f.track.string());
    if (!b) state.SkipWithError(b.error().c_str());
  }
}

// Real time, because ffmpeg works in a child process whose CPU time the benchmark thread's clock
// doesn't count. main's reporter reads the same clock.
BENCHMARK(SampleFrames)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(DecodeFrames)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(ScanFrames)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(DecodeTrack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(DetectBeats)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto& f = fixture();  // media made before anything is timed
  bench::RatioReporter reporter(bench::RatioReporter::Clock::real);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The names have to match the functions registered above.
  auto t = [&](const char* name) { return reporter.time(name); };  // ms
  const double n = static_cast<double>(f.frame_files.size());
  if (n > 0 && t("SampleFrames") > 0 && t("ScanFrames") > 0 && t("DecodeFrames") > 0) {
    std::printf("on-screen scan of a 1080x1920 recording, %.0f sampled frames:\n", n);
    // A time covers one pass over all frames: 600 ms for 20 frames prints as 30 ms/frame.
    std::printf("  sampling (ffmpeg) %.1f ms/frame, scanning (text + faces) %.1f ms/frame\n",
                t("SampleFrames") / n, t("ScanFrames") / n);
    std::printf("  scanning / decoding the frame alone = %.1fx\n",
                t("ScanFrames") / t("DecodeFrames"));
  }
  if (t("DecodeTrack") > 0 && t("DetectBeats") > 0)
    std::printf("beat detection of a 3-minute track / one plain decode of it = %.2fx\n",
                t("DetectBeats") / t("DecodeTrack"));
  return 0;
}
