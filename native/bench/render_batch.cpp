// A batch render of 8 videos (3 sections of 1080x1920 clips, about 3 s each,
// text overlays as subtitle scripts and as pictures, captions, a music bed)
// through generate_combinations, against
//   (a) the same 8 videos rendered one at a time, and
//   (b) the encoding limit: libx264 with the same arguments encoding the same
//       number of frames from a plain lavfi source, four at a time.
// Reports the wall-time ratios and the peak memory of the process and of the
// largest ffmpeg child.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "commands/generate.hpp"
#include "commands/headless.hpp"
#include "ffmpeg/encoder.hpp"
#include "ffmpeg_run.hpp"
#include "ratio_reporter.hpp"
#include "state.hpp"
#include "support/base64.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"
#include "support/uuid.hpp"

namespace fs = std::filesystem;

namespace {

// The lavfi sources below spell out the same size, length and frame rate as text, so a change here
// has to be made there too.
constexpr std::uint32_t kW = 1080, kH = 1920;
constexpr double kClipSecs = 3.0;
// With two clips per section this gives 2 * 2 * 2 = 8 combinations, the number the plan and the
// benchmarks use as a literal.
constexpr int kSections = 3;

using bench::ffmpeg;

// Holds the media, the app and one job that is the template for each render. The constructor makes
// all input files, and the destructor removes the folder with them and the rendered videos.
struct Fixture {
  fs::path dir;
  std::unique_ptr<commands::HeadlessApp> app;
  types::GenerateConfig job;
  fs::path ffmpeg_path, ffprobe_path;
  long frames_per_video = 0;

  Fixture() {
    dir = support::paths::temp_dir() / ("montavo_bench_render_" + support::uuid::new_v4());
    fs::create_directories(dir);
    app = std::make_unique<commands::HeadlessApp>(commands::HeadlessApp::Options{});
    auto& st = app->state().get<state::AppState>();
    // The benchmark sits one folder below the build's ffmpeg links; the
    // installed programs in PATH do as well.
    ffmpeg_path = fs::exists(st.ffmpeg_path) ? st.ffmpeg_path : fs::path("ffmpeg");
    ffprobe_path = fs::exists(st.ffprobe_path) ? st.ffprobe_path : fs::path("ffprobe");

    // One colour per clip, picked with s * 2 + c, so the six clips of three sections each look
    // different.
    const char* colours[] = {"0x3050A0", "0xA05030", "0x30A050",
                             "0x808020", "0x602080", "0x206080"};
    job.output_dir = (dir / "out").string();
    job.naming_pattern = "{index}";
    job.target_width = kW;
    job.target_height = kH;
    // Keeps the render on software encoding, so that it can be compared with the libx264 runs of
    // EncodingLimit.
    job.hardware_acceleration = false;
    // Makes a transparent picture of the full video size, lets the given filter draw on it, and
    // returns the file's bytes as Base64. The filter is appended to the chain after the conversion
    // to rgba, so it can paint with opacity.
    auto png = [&](const std::string& name, const std::string& draw) {
      const fs::path p = dir / name;
      ffmpeg(ffmpeg_path, {"-f", "lavfi", "-i", "color=c=black@0.0:s=1080x1920:d=1", "-vf",
                           "format=rgba," + draw, "-frames:v", "1", p.string()});
      std::ifstream f(p, std::ios::binary);
      return support::base64::encode(std::string(std::istreambuf_iterator<char>(f), {}));
    };
    for (int s = 0; s < kSections; ++s) {
      types::Section section;
      section.id = section.name = "S" + std::to_string(s);
      for (int c = 0; c < 2; ++c) {
        const fs::path clip =
            dir / ("clip_" + std::to_string(s) + "_" + std::to_string(c) + ".mp4");
        ffmpeg(ffmpeg_path, {"-f", "lavfi", "-i",
                             std::string("testsrc2=s=1080x1920:r=30:d=3,drawbox=c=") +
                                 colours[s * 2 + c] + "@0.5:t=fill",
                             "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=3",
                             "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                             "-c:a", "aac", "-shortest", clip.string()});
        types::Clip cl;
        cl.path = clip.string();
        cl.display_name = clip.filename().string();
        // The sections use different overlay routes. The first has real text layers, the second a
        // variant without layers whose picture is supplied in overlay_images, and the third no
        // variant but a caption track.
        if (s == 0) {
          types::TextLayer l;
          l.id = "t";
          l.text = "Hook number " + std::to_string(c + 1);
          l.font = types::OverlayFont::grotesk;
          l.weight = 700;
          l.size = 90;
          l.x = 50;
          l.y = 25;
          l.color = "#ffffff";
          l.shadow = true;
          cl.text_variants = {{"v", "Hook", {l}}};
        }
        if (s == 1) cl.text_variants = {{"v", "Card", {}}};
        section.clips.push_back(cl);
      }
      job.sections.push_back(section);
    }
    for (int c = 0; c < 2; ++c)
      job.overlay_images["s1_c" + std::to_string(c) + "_v0_svx"] =
          png("card" + std::to_string(c) + ".png",
              "drawbox=x=140:y=1300:w=800:h=300:color=white@0.9:t=fill");
    // "null" is ffmpeg's pass-through filter, so this picture stays fully transparent.
    job.caption_blank = png("blank.png", "null");
    // Each track has three pictures, shown from 0 to 0.9 s, 1 to 1.9 s and 2 to 2.9 s: short gaps
    // between them, and the last one ends within the 3 s clip. The bar moves down 40 pixels each
    // time, which makes the pictures differ.
    for (int c = 0; c < 2; ++c) {
      types::CaptionTrack track;
      for (int k = 0; k < 3; ++k)
        track.frames.push_back({png("cap" + std::to_string(c) + std::to_string(k) + ".png",
                                    "drawbox=x=100:y=" + std::to_string(1500 + 40 * k) +
                                        ":w=880:h=120:color=yellow@1.0:t=fill"),
                                k * 1.0, k * 1.0 + 0.9});
      job.caption_tracks["s2_c" + std::to_string(c)] = track;
    }
    // 20 s of music is more than the 9 s of a video, so the bed does not run out.
    const fs::path music = dir / "music.m4a";
    ffmpeg(ffmpeg_path, {"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=44100:duration=20",
                         "-ac", "2", music.string()});
    types::AudioGroup g;
    g.name = "Bed";
    // Both section indexes are inclusive, so 0 to 2 covers the whole video.
    g.first_section = 0;
    g.last_section = kSections - 1;
    g.tracks = {music.string()};
    g.music_volume = 70;
    g.clip_volume = 60;
    g.duck = true;
    g.fade_out = true;
    job.audio_groups = {g};
    // The page's plan: every combination with its music.
    for (std::uint64_t p = 0; p < 8; ++p) {
      types::PlannedCombination combo;
      for (int s = 0; s < kSections; ++s) {
        // Reads p as a binary number with one digit per section, the first section taking the
        // highest. For p = 5, binary 101, the clips are 1, 0 and 1. Counting p from 0 to 7 thus
        // gives every combination once.
        const std::uint64_t c = (p >> (kSections - 1 - s)) & 1;
        types::PlannedSlot slot;
        slot.clip_idx = c;
        // The last section's clips have no text variants, so its slot is left without an index.
        if (s < 2) slot.variant_idx = 0;
        combo.slots.push_back(slot);
      }
      // One transition between each pair of sections. Hard cuts do not overlap the clips, so a
      // video lasts the full sum of its parts.
      combo.transitions.assign(kSections - 1, types::TransitionKind::cut);
      combo.music = {{0, music.string(), std::nullopt}};
      job.plan.push_back(combo);
    }
    // 3 sections * 3 s * 30 frames = 270, the count EncodingLimit encodes per video.
    frames_per_video = static_cast<long>(kSections * kClipSecs * 30);
  }
  ~Fixture() { fs::remove_all(dir); }

  // Renders the plan's entries from `from` up to but not including `until`. It works on a copy of
  // the job, so the shared template keeps its range unset for the next call.
  bool run(std::uint32_t from, std::uint32_t until) {
    auto j = job;
    j.render_from = from;
    j.render_until = until;
    auto r = commands::generate::run_generation(
        ffmpeg_path, ffprobe_path, j, std::make_shared<std::atomic<bool>>(false), false, *app);
    if (!r) std::fprintf(stderr, "render failed: %s\n", r.error().c_str());
    if (r && r->failed_count) std::fprintf(stderr, "render failed: %s\n", r->errors[0].c_str());
    // Success means exactly as many videos as asked for: run(0, 8) needs 8. A batch in which some
    // failed therefore fails the benchmark instead of reporting too short a time.
    return r && r->total_generated == until - from;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void GenerateCombinations(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state)
    if (!f.run(0, 8)) state.SkipWithError("render failed");
}

// Renders the same eight plan entries as GenerateCombinations, but in eight separate calls.
// Whatever a call sets up is paid eight times, and no two videos can overlap.
void OneAtATime(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state)
    for (std::uint32_t i = 0; i < 8; ++i)
      if (!f.run(i, i + 1)) state.SkipWithError("render failed");
}

// The encoder alone: same frame count, same codec arguments, no decoding and
// no filter graph, four at a time.
void EncodingLimit(benchmark::State& state) {
  auto& f = fixture();
  // 270 / 30.0 gives 9 s, the same length for the picture and the sound source.
  const std::string secs = std::to_string(f.frames_per_video / 30.0);
  for (auto _ : state) {
    std::vector<std::future<bool>> running;
    std::atomic<bool> ok{true};
    // The second four start only when the first four are finished, so at most four encoders run at
    // once.
    for (int batch = 0; batch < 2; ++batch) {
      // The loop variables are captured by value because they change while the threads still run.
      // The rest is captured by reference, which holds because each future is waited for before
      // these locals go away.
      for (int i = 0; i < 4; ++i)
        running.push_back(std::async(std::launch::async, [&, i, batch] {
          std::vector<std::string> args{
              "-f",        "lavfi",
              "-i",        "testsrc2=s=1080x1920:r=30:d=" + secs,
              "-f",        "lavfi",
              "-i",        "sine=frequency=330:sample_rate=44100:duration=" + secs,
              "-frames:v", std::to_string(f.frames_per_video)};
          // The options come from the encoder module itself, not from a copy here, so a change to
          // its settings reaches this baseline too.
          for (auto& a : ffmpeg::encoder::args(ffmpeg::encoder::VideoEncoder::libx264, kW, kH))
            args.push_back(a);
          for (const char* a : {"-c:a", "aac", "-ar", "44100", "-ac", "2"}) args.emplace_back(a);
          // batch * 4 + i runs from 0 to 7, so no two encoders write to the same file.
          args.push_back((f.dir / ("limit_" + std::to_string(batch * 4 + i) + ".mp4")).string());
          return ffmpeg(f.ffmpeg_path, args);
        }));
      // get() stands first so that it is called even after a failure; with the operands swapped,
      // the short circuit would skip the wait and the result of the rest.
      for (auto& r : running) ok = r.get() && ok;
      // get() may be called only once per future, so the used ones have to go before the next
      // batch is added.
      running.clear();
    }
    if (!ok) state.SkipWithError("encode failed");
  }
}

// One iteration each, because a single one already encodes eight videos. Real time is used since
// the encoding happens in child processes, and the common unit lets main divide the times
// directly.
BENCHMARK(EncodingLimit)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(GenerateCombinations)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(OneAtATime)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  fixture();  // media made before anything is timed
  bench::RatioReporter reporter(bench::RatioReporter::Clock::real);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto t = [&](const char* name) { return reporter.time(name); };
  // Both times must be present, so a filtered run prints only the ratios it can form. For example,
  // 26 s against 20 s gives 1.30x.
  if (t("EncodingLimit") > 0 && t("GenerateCombinations") > 0)
    std::printf("generate_combinations / encoding limit (b) = %.2fx (target <= 1.30x)\n",
                t("GenerateCombinations") / t("EncodingLimit"));
  if (t("OneAtATime") > 0 && t("GenerateCombinations") > 0)
    std::printf("one at a time (a) / generate_combinations = %.2fx\n",
                t("OneAtATime") / t("GenerateCombinations"));
  // Read at the end, so the peaks span the whole run, including the fixture's own ffmpeg calls.
  // For children the system reports the largest single process that has been waited for, not a
  // sum. Linux gives ru_maxrss in kilobytes, hence the division by 1024.
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("peak memory: this process %.0f MB, largest ffmpeg %.0f MB\n",
              self.ru_maxrss / 1024.0, children.ru_maxrss / 1024.0);
  return 0;
}
