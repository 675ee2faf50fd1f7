/*
 * Finds a typed phrase in a list of timed words and turns a match into cut times. find_phrase
 * brings phrase and words to a common form with norm, scores short runs of words through
 * similarity and returns index ranges. Such a range can go to padded_bounds for start and end
 * seconds, and the hits to describe for a readable line. Both index the word list without a check,
 * so they need the same list the hits came from.
 */
#include "agent/text_range.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

#include "agent/media_map.hpp"
#include "support/numbers.hpp"
#include "support/text.hpp"

namespace agent::text_range {

namespace {

// Malformed UTF-8 becomes U+FFFD instead of vanishing, so it still counts in the length and the
// distance.
std::vector<UChar32> code_points(std::string_view s) {
  std::vector<UChar32> out;
  out.reserve(s.size());
  std::int32_t i = 0, n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

bool kept(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// A code point that UTF-8 can't encode, such as a lone surrogate, appends nothing, which keeps the
// output well formed.
void append_utf8(std::string& out, UChar32 c) {
  char buf[4];
  std::int32_t len = 0;
  UBool error = false;
  U8_APPEND(buf, len, 4, c, error);
  if (!error) out.append(buf, static_cast<std::size_t>(len));
}

// The full lower-case mapping of one character on its own (no context, no
// language rules): U+0130 becomes "i" and U+0307.
void append_lower(std::string& out, UChar32 c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return;
  }
  UChar src[2];
  std::int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, c);
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
  // If the full mapping fails or overflows the buffer, the one-to-one mapping stands in, so the
  // character isn't lost.
  if (U_FAILURE(status) || n > 8) {
    append_utf8(out, u_tolower(c));
    return;
  }
  for (std::int32_t i = 0; i < n;) {
    UChar32 d;
    U16_NEXT(dst, i, n, d);
    append_utf8(out, d);
  }
}

}  // namespace

// A space is written just before the next kept character, so none can trail. Dropped characters
// leave the gap flag alone: "Well - don't" gives "well dont", while "a-b" gives "ab".
std::string norm(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;  // white space seen since the last kept character
  std::int32_t i = 0, n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0) continue;
    if (u_isUWhiteSpace(c)) {
      gap = true;
      continue;
    }
    if (!kept(c)) continue;
    if (gap && !out.empty()) out += ' ';
    gap = false;
    append_lower(out, c);
  }
  return out;
}

double similarity(std::string_view a, std::string_view b) {
  auto x = code_points(a), y = code_points(b);
  std::size_t longest = std::max(x.size(), y.size());
  if (longest == 0) return 1.0;
  std::vector<std::size_t> prev(y.size() + 1), row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j)
      row[j] =
          std::min({prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1), prev[j] + 1, row[j - 1] + 1});
    // Two rows are enough, since a cell needs just the row above and its left neighbour. After the
    // swap the finished row is in prev, which is why the result is read there: "kitten" and
    // "sitting" differ by 3 over 7, about 0.57.
    std::swap(prev, row);
  }
  return 1.0 - static_cast<double>(prev[y.size()]) / static_cast<double>(longest);
}

std::vector<Hit> find_phrase(const std::vector<media_map::Word>& words, std::string_view phrase,
                             std::size_t from) {
  std::vector<Hit> hits;
  std::string target = norm(phrase);
  if (words.empty() || target.empty()) return hits;
  std::size_t m = static_cast<std::size_t>(std::count(target.begin(), target.end(), ' ')) + 1;
  std::vector<std::string> tokens;
  tokens.reserve(words.size());
  for (const auto& w : words) tokens.push_back(norm(w.t));
  // One word fewer or more than the phrase is tried too, for words the transcript joined or split.
  // On equal scores the shorter window stays, as a later one must score higher.
  const std::size_t sizes[3] = {std::max<std::size_t>(m - 1, 1), m, m + 1};
  std::string window;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (tokens[i].empty()) continue;
    std::optional<Hit> best;
    for (std::size_t k : sizes) {
      if (i + k - 1 >= words.size()) continue;
      window.clear();
      for (std::size_t j = i; j < i + k; ++j) {
        if (tokens[j].empty()) continue;
        if (!window.empty()) window += ' ';
        window += tokens[j];
      }
      double score = similarity(window, target);
      if (score >= 0.8 && (!best || score > best->score)) best = Hit{i, i + k - 1, score};
    }
    if (!best) continue;
    // Hits that share a word compete, and the earlier one wins a tie. For "hello there" in "a
    // hello there", the window from "a" scores 1 - 2/13, about 0.85, then the exact match from
    // "hello" replaces it.
    if (!hits.empty() && hits.back().last >= best->first) {
      if (best->score > hits.back().score) hits.back() = *best;
    } else {
      hits.push_back(*best);
    }
  }
  return hits;
}

std::pair<double, double> padded_bounds(const std::vector<media_map::Word>& words,
                                        std::size_t first, std::size_t last, double duration,
                                        double fps) {
  // fmax and fmin ignore a NaN operand and yield the other one.
  double start = words[first].s - 0.15;
  if (first > 0) start = std::fmax(start, words[first - 1].e + 0.02);
  double end = words[last].e + 0.3;
  if (last + 1 < words.size()) end = std::fmin(end, words[last + 1].s - 0.02);
  start = std::fmax(start, 0.0);
  end = std::fmin(end, duration);
  // When a neighbour is closer than the margin, the limits above could cut into the match; this
  // line and the next move the cut back to the words' own times.
  end = std::fmax(end, std::fmin(words[last].e, duration));
  start = std::fmin(start, words[first].s);
  if (fps > 0) {
    start = std::round(start * fps) / fps;
    end = std::round(end * fps) / fps;
  }
  start = std::round(start * 1000) / 1000;
  end = std::round(end * 1000) / 1000;
  // The duration outranks the 0.2 s minimum, so a cut at the very end can be shorter.
  if (end - start < 0.2) end = std::fmin(start + 0.2, duration);
  return {start, end};
}

std::string describe(const std::vector<media_map::Word>& words, const std::vector<Hit>& hits) {
  std::string out;
  for (const Hit& h : hits) {
    if (!out.empty()) out += "; ";
    out += support::numbers::fixed(words[h.first].s, 2);
    out += " s \"";
    for (std::size_t j = h.first; j <= h.last; ++j) {
      if (j > h.first) out += ' ';
      out += support::trim_white(words[j].t);
    }
    out += '"';
  }
  return out;
}

}  // namespace agent::text_range
