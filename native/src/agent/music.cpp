#include "agent/music.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "commands/captions.hpp"

namespace agent::music {

namespace {

constexpr std::size_t kChunk = 512;                // onset frames of 32 ms at 16 kHz
constexpr double kFrameRate = 31.25;               // 16000 / 512 frames per second
constexpr double kBpmPerFrame = 1875;              // 60 × 31.25: tempo of a one-frame period
constexpr std::size_t kMinFrames = 108;            // about 3.4 s
constexpr std::size_t kMinLag = 10, kMaxLag = 27;  // 187.5 down to 69.4 bpm
constexpr int kPeriodSteps = 160;                  // 0.96 .. 1.04 of the lag
constexpr double kPhaseStep = 0.125;

double round_to(double v, double scale) { return std::round(v * scale) / scale; }

// Total order of doubles, as a comparable integer.
std::int64_t total_key(double v) {
  auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// Preference for tempos near 120 bpm: 1 there, falling by octave distance, never below 0.6.
double prior(std::size_t lag) {
  const double x = std::log2((kBpmPerFrame / static_cast<double>(lag)) / 120);
  return 0.6 + 0.4 * std::exp(-2 * x * x);
}

}  // namespace

Beats detect(std::span<const float> samples) {
  const double duration = static_cast<double>(samples.size()) / 16000;

  // Onset curve: log energy of the sample-to-sample differences per chunk.
  std::vector<double> flux;
  flux.reserve(samples.size() / kChunk + 1);
  double previous = 0;
  for (std::size_t start = 0; start < samples.size(); start += kChunk) {
    const std::size_t n = std::min(kChunk, samples.size() - start);
    double sum = 0;
    for (std::size_t i = 1; i < n; ++i) {
      const float d = samples[start + i] - samples[start + i - 1];
      sum += static_cast<double>(d) * static_cast<double>(d);
    }
    const double value = std::log(sum / static_cast<double>(n) + 1e-10);
    flux.push_back(start == 0 ? 0 : std::max(value - previous, 0.0));
    previous = value;
  }
  const std::size_t frames = flux.size();
  if (frames < kMinFrames) return Beats{duration, 0, 0, 0, {}};

  double mean = 0;
  for (double f : flux) mean += f;
  mean /= static_cast<double>(frames);
  std::vector<double> centred(frames);
  double energy = 0;
  for (std::size_t k = 0; k < frames; ++k) {
    centred[k] = flux[k] - mean;
    energy += centred[k] * centred[k];
  }
  energy = std::max(energy, 1e-12);

  // Tempo: the autocorrelation lag with the best weighted score; ties go to the larger lag.
  std::size_t best_lag = kMinLag;
  double best_score = 0;
  for (std::size_t lag = kMinLag; lag <= kMaxLag; ++lag) {
    double r = 0;
    for (std::size_t k = 0; k + lag < frames; ++k) r += centred[k] * centred[k + lag];
    const double score = prior(lag) * r / energy;
    if (lag == kMinLag || total_key(score) >= total_key(best_score)) {
      best_lag = lag;
      best_score = score;
    }
  }

  // Period and phase: the beat grid that lands on the most onset energy.
  const double lag = static_cast<double>(best_lag);
  double best_period = 0, best_phase = 0, best_sum = 0;
  bool have = false;
  for (int s = 0; s <= kPeriodSteps; ++s) {
    const double period = ((s * 0.08) / kPeriodSteps + 0.96) * lag;
    for (std::size_t j = 0;; ++j) {
      const double phase = static_cast<double>(j) * kPhaseStep;
      if (!(phase < period)) break;
      double sum = 0;
      for (double p = phase; std::floor(p) + 1 < static_cast<double>(frames); p += period) {
        const auto k = static_cast<std::size_t>(p);
        sum += flux[k] + 0.5 * std::max(flux[k == 0 ? 0 : k - 1], flux[k + 1]);
      }
      if (!have || sum > best_sum) {
        have = true;
        best_sum = sum;
        best_period = period;
        best_phase = phase;
      }
    }
  }

  Beats out;
  out.duration = round_to(duration, 100);
  out.bpm = round_to(kBpmPerFrame / best_period, 10);
  out.confidence = round_to(std::min(std::max(best_score, 0.0), 1.0), 100);
  for (std::size_t i = 0; out.beats.size() < kMaxBeats; ++i) {
    const double t = (static_cast<double>(i) * best_period + best_phase) / kFrameRate;
    if (!(t < duration)) break;
    out.beats.push_back(round_to(t, 1000));
  }
  out.first_beat = out.beats.empty() ? 0 : out.beats.front();
  return out;
}

support::Result<Beats> analyze(const std::filesystem::path& ffmpeg, const std::string& path) {
  auto samples = MONTAVO_TRY(commands::captions::read_pcm(ffmpeg, path));
  return detect(samples);
}

}  // namespace agent::music
