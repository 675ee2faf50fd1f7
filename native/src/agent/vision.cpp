/*
 * Works out where overlays can sit on a frame and how much room their text takes. safe_bands turns
 * text and face spans into free strips, and pick_y places a layer inside one of those strips.
 * Boxes come in as fractions of the frame, while bands and positions are in percent of its height.
 * The smaller functions set up the frame sampling and count letters and digits for the filters of
 * the scan. Nothing is kept between calls.
 */
#include "agent/vision.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "support/numbers.hpp"

namespace agent::vision {

namespace {

// Margin around each text or face box and the zones that are always blocked,
// in percent of the frame height.
constexpr double kMargin = 2;
constexpr double kTopZone = 6;
constexpr double kBottomZone = 82;
constexpr double kMinBand = 8;
// Half of kMinBand, the height of the lowest strip that safe_bands reports; change the two
// together.
constexpr double kMinHalf = 4;

template <class F>
void each_code_point(std::string_view s, F&& f) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    // U8_NEXT moves i past the sequence it reads and gives a negative value for malformed bytes,
    // which callers then see as U+FFFD.
    U8_NEXT(s.data(), i, n, c);
    f(c < 0 ? UChar32{0xFFFD} : c);
  }
}

bool is_alnum(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

double round_places(double v, double scale) { return std::round(v * scale) / scale; }

// The total order of doubles (as the sort of the blocked intervals needs it).
std::int64_t total_key(double v) {
  auto bits = std::bit_cast<std::int64_t>(v);
  // For a negative value the shifted sign gives a mask of all bits but the top one, so the xor
  // reverses the order of the negatives. Even NaN gets a fixed place, which keeps the sort's
  // comparison valid.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

struct Blocked {
  double top;
  double bottom;
};

template <class Span>
void block(std::vector<Blocked>& out, const std::vector<Span>& spans, double start, double end) {
  // A span that only touches the range, ending at `start` or starting at `end`, does not block. A
  // box from 0.32 to 0.38 blocks 30 to 40 percent.
  for (const auto& s : spans)
    if (s.end > start && s.start < end)
      out.push_back(
          {std::fmax(s.box[1] * 100 - kMargin, 0), std::fmin(s.box[3] * 100 + kMargin, 100)});
}

}  // namespace

// Recordings up to a minute are sampled each second; 600 seconds give an interval of 10, so the
// frame count stays near 60 for longer ones.
double interval_for(double duration) { return std::fmax(duration / 60, 1); }

std::vector<std::string> sample_args(const std::string& path, double interval,
                                     const std::string& pattern) {
  return {"-nostdin", "-hide_banner",
          "-y",       "-i",
          path,       "-an",
          "-vf",      "fps=1/" + support::numbers::fixed3(interval) + ",scale=480:-2",
          "-q:v",     "4",
          pattern};
}

std::size_t alnum_count(std::string_view text) {
  std::size_t n = 0;
  each_code_point(text, [&](UChar32 c) { n += is_alnum(c); });
  return n;
}

std::vector<Band> safe_bands(const std::vector<TextSpan>& texts, const std::vector<FaceSpan>& faces,
                             double start, double end) {
  std::vector<Blocked> blocked;
  blocked.reserve(texts.size() + faces.size() + 2);
  block(blocked, texts, start, end);
  block(blocked, faces, start, end);
  blocked.push_back({0, kTopZone});
  blocked.push_back({kBottomZone, 100});
  std::stable_sort(blocked.begin(), blocked.end(), [](const Blocked& a, const Blocked& b) {
    return total_key(a.top) < total_key(b.top);
  });
  std::vector<Band> bands;
  double cursor = 0;
  // The cursor is the lowest edge blocked so far. With 30 to 40 blocked between the fixed zones,
  // the bands are 6 to 30 and 40 to 82. The bottom zone reaches 100, so nothing is left to add
  // after the loop.
  for (const auto& b : blocked) {
    if (b.top - cursor >= kMinBand)
      bands.push_back({round_places(cursor, 10), round_places(b.top, 10)});
    // An interval nested in an earlier one must not pull the cursor back up.
    cursor = std::fmax(cursor, b.bottom);
  }
  return bands;
}

std::optional<double> pick_y(const std::vector<Band>& bands, double want, double half) {
  const double m = std::fmax(half, kMinHalf);
  std::optional<double> best;
  double best_distance = 0;
  for (const auto& b : bands) {
    if (!(b.y1 - b.y0 >= 2 * m)) continue;
    // Not std::clamp: when the band is exactly 2m high, y0 + m may lie an ulp
    // above y1 - m, and the band must still give a position.
    const double lo = b.y0 + m, hi = b.y1 - m;
    const double candidate = want < lo ? lo : want > hi ? hi : want;
    const double distance = std::fabs(candidate - want);
    // On a tie the earlier band stays: for bands 6 to 30 and 40 to 82, want 35 and half 4, the
    // candidates 26 and 44 are both 9 away, and 26 wins.
    if (!best || distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  if (!best) return std::nullopt;
  return round_places(*best, 10);
}

std::uint64_t fit_text(std::string_view text, double width, double size) {
  // Text with its own line breaks is not wrapped further; a trailing break counts as one more
  // line.
  if (text.find('\n') != std::string_view::npos)
    return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  const double per_line = std::fmax(std::floor(width * 0.86 / (size * 0.56)), 6);
  // Converting a double of 2^64 or more would be undefined, and a zero size can make per_line
  // infinite.
  const std::uint64_t limit = per_line >= 18446744073709551616.0
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : static_cast<std::uint64_t>(per_line);
  std::uint64_t lines = 0, current = 0, word = 0;
  // Closes the current word; repeated white space finds word at 0 and changes nothing. A word
  // longer than the limit is not split and takes one line. With limit 6, "one two three" gives 3
  // lines, as 3 + 1 + 3 is already 7.
  auto end_word = [&] {
    if (word == 0) return;
    if (current == 0)
      current = word;
    else if (current + 1 + word <= limit)
      current += 1 + word;
    else {
      ++lines;
      current = word;
    }
    word = 0;
  };
  each_code_point(text, [&](UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))
      end_word();
    else
      ++word;
  });
  end_word();
  return lines + (current > 0 ? 1 : 0);
}

}  // namespace agent::vision
