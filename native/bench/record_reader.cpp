// Reading a large render job: the record layer (parse with the duplicate index,
// then the record reader) against nlohmann's plain parse of the same text.
// The job is the size of a big real one: 60 clips with text variants, a plan,
// and 200 pre-drawn overlay pictures of 100 KB Base64 each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "ratio_reporter.hpp"
#include "support/json.hpp"
#include "types.hpp"

namespace {

// Text that only looks like Base64: random letters with the last two replaced by padding, not the
// encoding of any data. size must be at least 2, or the position in replace would wrap around.
std::string base64_text(std::size_t size, std::mt19937& rng) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s(size, 'A');
  // The remainder is 0 to 63, so the array's terminating null is not picked. The generator's range
  // is a multiple of 64, which makes each letter equally likely.
  for (char& c : s) c = alphabet[rng() % 64];
  s.replace(s.size() - 2, 2, "==");
  return s;
}

// Everything that varies follows from i alone, so equal numbers give equal layers.
types::TextLayer layer(int i) {
  types::TextLayer l;
  l.id = "layer-" + std::to_string(i);
  // The escapes are the UTF-8 bytes of a dash and the euro sign, so the parsers also meet text
  // beyond ASCII. A hex escape swallows all hex digits after it, so the literal has to end before
  // the number is appended.
  l.text = "Get yours today \xE2\x80\x94 only \xE2\x82\xAC" + std::to_string(10 + i);
  l.font = static_cast<types::OverlayFont>(i % 5);
  l.weight = 700;
  l.size = 64.5;
  l.x = 50;
  l.y = 20.0 + i;
  l.color = "#FFFFFF";
  l.opacity = 100;
  l.shadow = true;
  // Only layers with the system font carry this record, so the job has layers with and without the
  // optional part.
  if (l.font == types::OverlayFont::system)
    l.system_font = types::SystemFontFamily{
        "Inter", "Inter", {"/usr/share/fonts/inter/Inter.ttf"}, {400, 700}, 1.21};
  return l;
}

// The static is built once and returned by reference, so the three benchmarks parse the very same
// text and none of them pays for a copy.
const std::string& job_text() {
  static const std::string text = [] {
    // The fixed seed gives the same pictures in each run, which keeps results from separate runs
    // comparable.
    std::mt19937 rng(7);
    types::GenerateConfig job;
    job.output_dir = "/home/user/Videos/Montavo/run";
    job.naming_pattern = "{sections}_{variant}_{index}";
    job.target_width = 1080;
    job.target_height = 1920;
    // Four sections of 15 clips make the 60 clips. Each clip has one text variant of two layers,
    // and neighbouring clips share a layer's content because they use c and c + 1.
    for (int s = 0; s < 4; ++s) {
      types::Section section;
      section.id = "section-" + std::to_string(s);
      section.name = "Section " + std::to_string(s);
      section.text_variants = {types::TextVariant{"sv", "Caps", {layer(s)}}};
      for (int c = 0; c < 15; ++c) {
        types::Clip clip;
        clip.path = "/home/user/Clips/take_" + std::to_string(s) + "_" + std::to_string(c) + ".mp4";
        clip.display_name = "Take " + std::to_string(c);
        clip.trim_start_secs = 0.25 * c;
        clip.text_variants = {types::TextVariant{
            "v" + std::to_string(c), "Hook " + std::to_string(c), {layer(c), layer(c + 1)}}};
        section.clips.push_back(std::move(clip));
      }
      section.sounds = {types::SectionSound{"/home/user/Sounds/whoosh.wav", 0.5, 0, 1.2, 100, 60,
                                            80, 0, 0.2, std::nullopt, types::SoundMono::mix}};
      job.sections.push_back(std::move(section));
    }
    job.audio_groups = {
        types::AudioGroup{"Music", 0, 3, {"/m/a.mp3", "/m/b.mp3"}, 80, 30, true, 1, true, true}};
    for (int p = 0; p < 200; ++p) {
      types::PlannedCombination combo;
      // The slots take neighbouring clips and wrap at 15: combination 14 uses clips 14, 0, 1 and
      // 2. This keeps each index within a section's 15 clips.
      for (std::uint64_t s = 0; s < 4; ++s)
        combo.slots.push_back(
            types::PlannedSlot{static_cast<std::uint64_t>(p + s) % 15, 0, std::nullopt,
                               types::SlotTreatment{types::ZoomTreatment{1, 1.1, 0.5, 0.5},
                                                    p % 2 == 0, 0.5, 2, 1.05}});
      // One transition fewer than there are slots, as they sit between clips; the seconds below
      // match them by position, with 0 for the cut.
      combo.transitions = {types::TransitionKind::crossfade, types::TransitionKind::cut,
                           types::TransitionKind::push};
      combo.transition_secs = {0.3, 0, 0.4};
      combo.music = {types::PlannedMusic{0, "/m/a.mp3", 0.25}};
      job.plan.push_back(std::move(combo));
      // p is part of the key, so the 200 keys differ and no picture replaces another; the first is
      // "s0_c0_v0_sx". At 102400 letters each, the pictures come to about 20.5 MB and make up most
      // of the text.
      job.overlay_images["s" + std::to_string(p % 4) + "_c" + std::to_string(p % 15) + "_v" +
                         std::to_string(p) + "_sx"] = base64_text(100 * 1024, rng);
    }
    return support::json::write(job);
  }();
  return text;
}

void PlainParse(benchmark::State& state) {
  // Fetched before the loop, so that building the text cannot fall into the timed part.
  const std::string& text = job_text();
  for (auto _ : state) {
    // The document is a local of the loop body, so freeing it is part of the measured time, as it
    // is in the other two benchmarks.
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// What a command does with its arguments: parse once, read from the const value.
void ParseThenRead(benchmark::State& state) {
  const std::string& text = job_text();
  for (auto _ : state) {
    auto doc = support::json::parse(text);
    // The duplicate index is passed as a borrowed pointer; doc owns it and stays alive until the
    // end of the iteration.
    auto job = support::json::read<types::GenerateConfig>(doc->value, doc->duplicates.get());
    if (!job) state.SkipWithError(job.error().c_str());
    benchmark::DoNotOptimize(job);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// read_text: the texts are moved out of the parsed document instead of copied.
void ReadText(benchmark::State& state) {
  const std::string& text = job_text();
  for (auto _ : state) {
    auto job = support::json::read_text<types::GenerateConfig>(text);
    if (!job) state.SkipWithError(job.error().c_str());
    benchmark::DoNotOptimize(job);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The three share one unit and one minimum time. The common unit is what allows main to divide the
// times without converting them.
BENCHMARK(PlainParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ParseThenRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ReadText)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Asking for the size also builds the text, before any benchmark starts.
  std::printf("job text: %.1f MB\n", static_cast<double>(job_text().size()) / 1e6);
  bench::RatioReporter reporter(bench::RatioReporter::Clock::cpu);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto ratio = [&](const char* name) {
    const double base = reporter.time("PlainParse"), t = reporter.time(name);
    // A benchmark that was filtered out or failed has time 0. No ratio is printed then, which also
    // avoids dividing by 0.
    if (base <= 0 || t <= 0) return;
    std::printf("record layer (%s) / plain parse = %.2fx\n", name, t / base);
  };
  ratio("ParseThenRead");
  ratio("ReadText");
  return 0;
}
