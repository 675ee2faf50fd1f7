// Word cleaning: recogniser segments (one per word, rough times) and the voiced
// frames of the same sound -> the caption words.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "commands/captions.hpp"

namespace commands::captions {

namespace {

// Seconds per voiced frame: entry f covers f * 0.02 up to (f + 1) * 0.02.
constexpr double frame_secs = 0.02;

// Letters and numbers in the full Unicode sense.
bool alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool white(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Code points of UTF-8 text with their byte offsets; invalid bytes read as U+FFFD.
template <class Fn>
void each_code_point(std::string_view s, Fn&& fn) {
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) c = 0xFFFD;
    fn(c, static_cast<std::size_t>(at), static_cast<std::size_t>(i));
  }
}

std::string_view trim_unicode(std::string_view s) {
  // Text without a visible character leaves first at the size and last at 0, which gives an empty
  // view. The result points into the caller's string, which must outlive it.
  std::size_t first = s.size(), last = 0;
  each_code_point(s, [&](UChar32 c, std::size_t at, std::size_t next) {
    if (white(c)) return;
    first = std::min(first, at);
    last = next;
  });
  return first >= last ? std::string_view() : s.substr(first, last - first);
}

}  // namespace

namespace detail {
// Has external linkage because the recogniser calls it too, to skip tokens that are pure
// punctuation.
bool has_alphanumeric(std::string_view s) {
  bool found = false;
  each_code_point(s,
                  [&](UChar32 c, std::size_t, std::size_t) { found = found || alphanumeric(c); });
  return found;
}
}  // namespace detail

namespace {
using detail::has_alphanumeric;

// Full lower-casing (root locale), then only letters, numbers and white space, trimmed.
std::string phrase_key(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = 0;
  // Given no buffer, ICU only measures and reports an overflow. ICU functions do nothing when
  // handed a failure status, so it is reset before the real conversion.
  u_strFromUTF8Lenient(nullptr, 0, &len, text.data(), static_cast<int32_t>(text.size()), &status);
  std::u16string u(static_cast<std::size_t>(len), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8Lenient(u.data(), len, nullptr, text.data(), static_cast<int32_t>(text.size()),
                       &status);
  if (U_FAILURE(status)) return {};
  status = U_ZERO_ERROR;
  // Measured again because full lower-casing can change the length.
  int32_t lower_len = u_strToLower(nullptr, 0, u.data(), len, "", &status);
  std::u16string lower(static_cast<std::size_t>(lower_len), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), lower_len, u.data(), len, "", &status);
  if (U_FAILURE(status)) return {};
  std::string out;
  for (int32_t i = 0; i < lower_len;) {
    UChar32 c;
    U16_NEXT(lower.data(), i, lower_len, c);
    // Dropping punctuation lets "Thank you." match "thank you".
    if (!alphanumeric(c) && !white(c)) continue;
    char buf[4];
    int32_t k = 0;
    UBool err = false;
    U8_APPEND(buf, k, 4, c, err);
    if (!err) out.append(buf, static_cast<std::size_t>(k));
  }
  return std::string(trim_unicode(out));
}

// A kept word with what the later end pass needs: whether DTW timed it, and the last moment it is
// known to sound.
struct Accepted {
  CaptionWord word;
  bool dtw_timed = false;
  double anchor = 0;
};

std::int64_t floor_frame(double secs) {
  return static_cast<std::int64_t>(std::floor(secs / frame_secs));
}
std::int64_t ceil_frame(double secs) {
  return static_cast<std::int64_t>(std::ceil(secs / frame_secs));
}

}  // namespace

std::vector<CaptionWord> clean_words(const std::vector<RawSegment>& segments,
                                     const std::vector<bool>& voiced) {
  // An empty voiced list means no voice information: the silence checks are skipped and no word is
  // dropped or moved for silence.
  const auto n = static_cast<std::int64_t>(voiced.size());
  auto is_voiced = [&](std::int64_t f) { return voiced[static_cast<std::size_t>(f)]; };
  std::vector<Accepted> words;

  for (const RawSegment& seg : segments) {
    std::string_view text = trim_unicode(seg.text);
    if (text.empty() || (text.starts_with('(') && text.ends_with(')')) ||
        (text.starts_with('[') && text.ends_with(']')) ||
        text.find("\u266a") != std::string_view::npos || text.find('*') != std::string_view::npos)
      continue;
    // With no word kept so far the punctuation is dropped.
    if (!has_alphanumeric(text)) {
      // Punctuation belongs to the word before it.
      if (!words.empty()) words.back().word.text += text;
      continue;
    }

    double start, end, anchor;
    bool dtw_timed = seg.dtw.has_value();
    // Recogniser times are hundredths of a second. DTW times 123 and 138 give start 1.23, anchor
    // 1.38 and end 1.43; the max covers a last token timed before the first.
    if (seg.dtw) {
      start = static_cast<double>(seg.dtw->first) / 100.0;
      anchor = static_cast<double>(std::max(seg.dtw->first, seg.dtw->second)) / 100.0;
      end = anchor + 0.05;
    } else {
      start = static_cast<double>(std::max<std::int64_t>(seg.t0, 0)) / 100.0;
      anchor = static_cast<double>(seg.t1) / 100.0;
      end = std::max(anchor, start + 0.05);
    }

    if (n > 0) {
      // Looks for voice from 0.1 s before the word to 0.1 s after it. Times 1.23 to 1.43 give
      // frames 56 to 76, as hi is exclusive and capped at n.
      std::int64_t lo = floor_frame(std::max(start - 0.1, 0.0));
      std::int64_t hi = std::min(ceil_frame(end + 0.1), n);
      bool heard = false;
      for (std::int64_t f = lo; f < hi && !heard; ++f) heard = is_voiced(f);
      if (!heard) {
        // A DTW time in silence usually lags the word: move it back onto the
        // voiced run just before, within 1 s and after the previous word.
        if (!dtw_timed) continue;
        double floor_secs = words.empty() ? 0.0 : words.back().word.start + 0.05;
        lo = ceil_frame(std::max({start - 1.0, floor_secs, 0.0}));
        // Searches backwards from the last frame that ends by start, then on to the beginning of
        // that voiced run. With start 1.23 and no word before, lo is 12 and hi 61; if frames 40 to
        // 49 are voiced, v is 49, r is 40 and the word moves to 0.80.
        hi = std::min(floor_frame(start), n);
        if (lo >= hi) continue;
        std::int64_t v = hi - 1;
        while (v >= lo && !is_voiced(v)) --v;
        if (v < lo) continue;
        std::int64_t r = v;
        while (r - 1 >= lo && is_voiced(r - 1)) --r;
        start = frame_secs * static_cast<double>(r);
        end = start + 0.05;
        // The anchor moves too, so that the end pass follows the voice from the new start.
        anchor = start;
      }
    }
    words.push_back({CaptionWord{std::string(text), start, end}, dtw_timed, anchor});
  }

  // Makes starts strictly increasing. Going left to right passes a push on: 2.00, 1.90, 1.95
  // become 2.00, 2.01, 2.02.
  for (std::size_t i = 1; i < words.size(); ++i)
    words[i].word.start = std::max(words[i].word.start, words[i - 1].word.start + 0.01);

  for (std::size_t i = 0; i < words.size(); ++i) {
    Accepted& w = words[i];
    // Words without DTW times keep the end taken from their segment.
    if (!w.dtw_timed) continue;
    double start = w.word.start;
    double next =
        i + 1 < words.size() ? words[i + 1].word.start : std::numeric_limits<double>::infinity();
    double base = std::max(w.anchor, start);
    // The voice is followed for at most 1 s past the anchor and not beyond the next word's start.
    double limit = std::min(next, base + 1.0);
    double voiced_end = base;
    std::int64_t f0 = floor_frame(base);
    if (n > 0 && f0 < n) {
      // Counts unvoiced frames in a row. Up to four are bridged; the fifth makes 0.1 s and ends
      // the word at its last voiced frame.
      int gap = 0;
      for (std::int64_t f = f0; f < n && frame_secs * static_cast<double>(f) < limit; ++f) {
        if (is_voiced(f)) {
          voiced_end = frame_secs * static_cast<double>(f + 1);
          gap = 0;
        } else if (++gap * frame_secs >= 0.1) {
          break;
        }
      }
    }
    // A word lasts at least 0.1 s unless the next one starts sooner, and never less than 0.05 s.
    // From start 1.00, a next start of 1.08 gives end 1.08, while 1.03 gives 1.05.
    w.word.end =
        std::min(std::max(std::min(voiced_end, limit), start + 0.1), std::max(next, start + 0.05));
  }

  // Whisper's stock phrases on silence.
  float p = 0;
  // Takes the highest probability over all segments, including those whose words were dropped
  // above.
  for (const RawSegment& seg : segments) p = std::max(p, seg.no_speech_prob);
  if (p > 0.5f && !words.empty()) {
    std::string joined;
    for (const Accepted& w : words) {
      if (!joined.empty()) joined += ' ';
      joined += w.word.text;
    }
    static const std::array<std::string_view, 6> phrases{
        "so", "you", "bye", "thank you", "thanks for watching", "thank you for watching"};
    // Only a result that is nothing but one stock phrase is discarded; the same phrase within
    // longer speech stays.
    std::string key = phrase_key(joined);
    if (std::find(phrases.begin(), phrases.end(), key) != phrases.end()) return {};
  }

  std::vector<CaptionWord> out;
  out.reserve(words.size());
  for (Accepted& w : words) out.push_back(std::move(w.word));
  return out;
}

}  // namespace commands::captions
