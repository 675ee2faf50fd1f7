#pragma once
// Ties typed text (a phrase, a script line) to the timed words of a transcript.
// Pure functions: no state, no input or output.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace agent::media_map {
struct Word;
}

namespace agent::text_range {

// One match of a phrase: words first..last (inclusive) with its similarity.
struct Hit {
  std::size_t first = 0;
  std::size_t last = 0;
  double score = 0;
};

// Letters and numbers of every script and white space kept (Alphabetic, Nd, Nl,
// No, White_Space), each kept character lower-cased by its full mapping, white
// space runs collapsed to one ASCII space, no space at either end.
std::string norm(std::string_view text);

// 1 - (Levenshtein distance over code points) / (the longer length); 1 for two
// empty texts.
double similarity(std::string_view a, std::string_view b);

// The matches of `phrase` among the words from index `from` on, ascending by
// `first`, no two sharing a word; every score is at least 0.8.
std::vector<Hit> find_phrase(const std::vector<media_map::Word>& words, std::string_view phrase,
                             std::size_t from);

// Cut points (start, end) in seconds around words first..last: padded, kept
// clear of the neighbouring words, snapped to frames when `fps` > 0 and to
// milliseconds. The indices must lie within `words` and first <= last.
std::pair<double, double> padded_bounds(const std::vector<media_map::Word>& words,
                                        std::size_t first, std::size_t last, double duration,
                                        double fps);

// `1.25 s "hello there"; 9.00 s "hello"`: one entry per hit, in the given order.
std::string describe(const std::vector<media_map::Word>& words, const std::vector<Hit>& hits);

}  // namespace agent::text_range
