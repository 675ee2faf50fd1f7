// Tracking of the per-frame detections and the frame stage of an analysis.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "agent/media_map.hpp"
#include "agent/text_range.hpp"
#include "agent/vision.hpp"
#include "support/text.hpp"

namespace agent::vision {

namespace {

// Spans take a detection that lies within 1.6 intervals of their end (one
// missed frame) and overlaps their box by more than these ratios.
constexpr double kWindow = 1.6;
// Text may ask for more overlap than faces and must also match by key; for faces the overlap is
// the only link between frames.
constexpr double kTextOverlap = 0.3;
constexpr double kFaceOverlap = 0.2;
constexpr std::size_t kLongText = 6;

// An inverted box counts as empty, because a negative side becomes 0.
double area(const Box& b) { return std::fmax(b[2] - b[0], 0) * std::fmax(b[3] - b[1], 0); }

// Intersection over union; false when the union is empty.
bool overlaps(const Box& a, const Box& b, double above) {
  const double iw = std::fmax(std::fmin(a[2], b[2]) - std::fmax(a[0], b[0]), 0);
  const double ih = std::fmax(std::fmin(a[3], b[3]) - std::fmax(a[1], b[1]), 0);
  const double inter = iw * ih;
  // Two equal boxes shifted by half their width share a half and cover one and a half, a ratio of
  // about 0.33, which passes both thresholds.
  const double uni = area(a) + area(b) - inter;
  return uni > 0 && inter / uni > above;
}

Box join(const Box& a, const Box& b) {
  return {std::fmin(a[0], b[0]), std::fmin(a[1], b[1]), std::fmax(a[2], b[2]),
          std::fmax(a[3], b[3])};
}

Box rounded(const Box& b) {
  Box out;
  for (std::size_t i = 0; i < 4; ++i) out[i] = std::round(b[i] * 1000) / 1000;
  return out;
}

}  // namespace

// Goes through the frames once and gives each detection to an existing span or opens a new one.
// The times must ascend, since a span's end is simply set from the latest detection.
Layers spans(const std::vector<Scan>& scans, const std::vector<double>& times, double interval) {
  // With interval 1, a detection at 0 ends its span at 1. One at 2 is 1 past that end and still
  // joins; one at 3 is 2 past it and opens a new span.
  const double window = kWindow * interval;
  Layers out;
  // Runs parallel to out.texts: both grow together, and the erase at the end breaks the pairing,
  // so keys must not be used after it.
  std::vector<std::string> keys;  // norm of each text span's text
  const std::size_t frames = std::min(scans.size(), times.size());
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = times[i];
    for (const auto& [text, box] : scans[i].texts) {
      std::string key = text_range::norm(text);
      bool taken = false;
      // The search runs from the newest span back, so the latest match wins. Spans of the same
      // frame are candidates too, so two overlapping detections of one text in a frame become one
      // span.
      for (std::size_t k = out.texts.size(); k-- > 0;) {
        auto& span = out.texts[k];
        if (!(t - span.end <= window) || keys[k] != key || !overlaps(span.box, box, kTextOverlap))
          continue;
        span.end = t + interval;
        // Later detections are compared with this union, not with the last box alone. The span's
        // text stays that of its first detection.
        span.box = join(span.box, box);
        taken = true;
        break;
      }
      if (!taken) {
        out.texts.push_back({text, box, t, t + interval});
        keys.push_back(std::move(key));
      }
    }
    for (const auto& box : scans[i].faces) {
      bool taken = false;
      for (std::size_t k = out.faces.size(); k-- > 0;) {
        auto& span = out.faces[k];
        if (!(t - span.end <= window) || !overlaps(span.box, box, kFaceOverlap)) continue;
        span.end = t + interval;
        span.box = join(span.box, box);
        taken = true;
        break;
      }
      if (!taken) out.faces.push_back({box, t, t + interval});
    }
  }
  // A span seen in one frame is exactly one interval long; the factor 1.01 absorbs rounding in the
  // subtraction. Two frames in a row already give two intervals and keep even short text.
  std::erase_if(out.texts, [&](const TextSpan& s) {
    return !(s.end - s.start > 1.01 * interval) && alnum_count(s.text) < kLongText;
  });
  // Rounding waits until here so that the overlap tests work on the exact boxes.
  for (auto& s : out.texts) s.box = rounded(s.box);
  for (auto& s : out.faces) s.box = rounded(s.box);
  return out;
}

}  // namespace agent::vision

namespace agent::media_map {

namespace fs = std::filesystem;

support::Result<vision::Layers> vision_layers(const fs::path& ffmpeg, const std::string& path,
                                              const fs::path& folder, double duration) {
  return vision_layers(ffmpeg, path, folder, duration, vision::make_scanner);
}

support::Result<vision::Layers> vision_layers(const fs::path& ffmpeg, const std::string& path,
                                              const fs::path& folder, double duration,
                                              const vision::ScannerFactory& make_scanner) {
  const double interval = vision::interval_for(duration);
  const fs::path frames = folder / "vision";
  std::error_code ec;
  // Frames left by an earlier run, for example one that ended in an error, would otherwise be
  // listed with the new ones and shift their times.
  fs::remove_all(frames, ec);
  fs::create_directories(frames, ec);
  if (ec) return support::error(support::error_text(ec));

  MONTAVO_TRY(
      run(ffmpeg, vision::sample_args(path, interval, support::path_text(frames / "f_%04d.jpg"))));

  std::vector<fs::path> paths;
  fs::directory_iterator dir(frames, ec);
  if (ec) return support::error(support::error_text(ec));
  for (auto end = fs::directory_iterator(); dir != end; dir.increment(ec)) {
    if (ec) return support::error(support::error_text(ec));
    paths.push_back(dir->path());
  }
  // Directory order is unspecified. The zero-padded numbers make name order the order of time, on
  // which the index-based times below depend.
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths)
    if (!support::is_utf8(p.native())) return support::error("Frame path isn't UTF-8");

  auto failed = [](const std::string& why) {
    return support::error(support::fmt("Vision failed: {}", why));
  };
  auto scanner = make_scanner();
  if (!scanner) return failed(scanner.error());

  std::vector<vision::Scan> scans;
  std::vector<double> times;
  scans.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Only what ffmpeg wrote is read: a plain file right in the frame folder,
    // never through a link.
    struct stat st {};
    if (::lstat(paths[i].c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return failed(support::fmt("{} is not a frame file", paths[i].filename().native()));
    auto found = (*scanner)->scan(paths[i]);
    if (!found) return failed(found.error());
    vision::Scan kept;
    kept.faces = std::move(found->faces);
    for (auto& [text, box] : found->texts) {
      auto trimmed = support::trim_white(text);
      // Drops lines with fewer than two letters or digits, such as a lone "|" or "7", before they
      // can start a span.
      if (vision::alnum_count(trimmed) < 2) continue;
      kept.texts.emplace_back(std::string(trimmed), box);
    }
    // A frame without detections is pushed as well, so that scans and times stay the same length
    // and each index keeps its time.
    scans.push_back(std::move(kept));
    times.push_back(static_cast<double>(i) * interval);
  }
  // A failed removal is ignored; the detections are already in memory.
  fs::remove_all(frames, ec);
  return vision::spans(scans, times, interval);
}

}  // namespace agent::media_map
