#pragma once
// On-screen text and faces of a recording, tracked through time, and the
// horizontal strips of the frame that stay free for overlays.
//
// The scan samples still frames with ffmpeg into the recording's cache folder,
// reads each frame with a frame scanner (text lines and frontal faces) and
// merges the per-frame detections into spans. The band and placement functions
// are pure.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace agent::vision {

// Left, top, right, bottom as fractions 0..1 of the frame, origin top-left.
using Box = std::array<double, 4>;

// Text burnt into the picture over [start, end); `box` is the union of its
// detections, rounded to three decimals.
struct TextSpan {
  std::string text;
  Box box{};
  double start = 0;
  double end = 0;
};
MONTAVO_RECORD(TextSpan, (text, required), (box, required), (start, required), (end, required))

struct FaceSpan {
  Box box{};
  double start = 0;
  double end = 0;
};
MONTAVO_RECORD(FaceSpan, (box, required), (start, required), (end, required))

// A free horizontal strip, top and bottom in percent of the frame height from
// the top, rounded to one decimal.
struct Band {
  double y0 = 0;
  double y1 = 0;
};
MONTAVO_RECORD(Band, (y0, required), (y1, required))

// The detections of one sampled frame, in the scanner's order.
struct Scan {
  std::vector<std::pair<std::string, Box>> texts;
  std::vector<Box> faces;
};

struct Layers {
  std::vector<TextSpan> texts;
  std::vector<FaceSpan> faces;
};

// ---------------------------------------------------------------- frame scanner
// Reads one picture: its lines of text (raw, untrimmed) and its frontal faces,
// boxes as fractions of the picture. An error is the reason alone; the stage
// reports it as "Vision failed: {}". One scanner serves one analysis on one
// thread; two analyses at once each make their own.
class FrameScanner {
 public:
  virtual ~FrameScanner() = default;
  virtual support::Result<Scan> scan(const std::filesystem::path& picture) = 0;
};

// Makes the scanner of one analysis; a scanner that cannot be made (missing
// recognition data) fails the stage as a frame would.
using ScannerFactory = std::function<support::Result<std::unique_ptr<FrameScanner>>()>;

// The platform scanner: line-level text recognition at the fast setting without
// dictionary correction, and the frontal-face cascade.
support::Result<std::unique_ptr<FrameScanner>> make_scanner();

// ---------------------------------------------------------------- tracking
// Sampling interval of a recording: max(duration / 60, 1) seconds.
double interval_for(double duration);
// ffmpeg's arguments for sampling `path` into `pattern` (".../f_%04d.jpg").
std::vector<std::string> sample_args(const std::string& path, double interval,
                                     const std::string& pattern);
// Letters and numbers of any script in `text`.
std::size_t alnum_count(std::string_view text);

// Merges the frames' detections (frame i at times[i]) into spans, drops text
// seen once with fewer than 6 letters and digits, and rounds the boxes.
Layers spans(const std::vector<Scan>& scans, const std::vector<double>& times, double interval);

// ---------------------------------------------------------------- bands
// Strips between 6 and 82 percent at least 8 high that no text or face span
// overlapping (start, end) covers (with 2 points of margin), top to bottom.
std::vector<Band> safe_bands(const std::vector<TextSpan>& texts, const std::vector<FaceSpan>& faces,
                             double start, double end);
// The position nearest `want` where a layer of half height `half` (at least 4)
// fits inside one band, rounded to one decimal; none when no band is tall enough.
std::optional<double> pick_y(const std::vector<Band>& bands, double want, double half);
// Lines that `text` wraps into at `width` with characters 0.56 × `size` wide.
std::uint64_t fit_text(std::string_view text, double width, double size);

}  // namespace agent::vision

namespace agent::media_map {

// The frame stage of an analysis: samples `path` (the recording's path as
// text) into the folder "vision" of its cache folder `folder`, scans each
// frame and tracks the detections; the frame folder is removed afterwards.
// Errors: the system's text (frame folder), media_map::run's text, "Frame path
// isn't UTF-8", "Vision failed: {}". Blocks the caller's thread.
support::Result<vision::Layers> vision_layers(const std::filesystem::path& ffmpeg,
                                              const std::string& path,
                                              const std::filesystem::path& folder, double duration);
// The same with another scanner (tests script the detections).
support::Result<vision::Layers> vision_layers(const std::filesystem::path& ffmpeg,
                                              const std::string& path,
                                              const std::filesystem::path& folder, double duration,
                                              const vision::ScannerFactory& scanner);

}  // namespace agent::media_map
