// Sentences and takes of a transcript, script matching and the digest.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <filesystem>

#include "agent/media_map.hpp"
#include "agent/text_range.hpp"
#include "support/numbers.hpp"
#include "support/text.hpp"

namespace agent::media_map {

namespace {

constexpr std::array<std::string_view, 6> kFillers{"um", "uh", "ah", "erm", "hmm", "uhm"};
// hint_of() capitalises by arithmetic on the first byte, so each entry has to start with a letter
// from a to z.
constexpr std::array<std::string_view, 8> kSections{"hook", "body",  "main",  "cta",
                                                    "end",  "intro", "outro", "ending"};
// The list stops at ten: in "take 12" the number isn't recognised, so both words stay in the text
// of the take.
constexpr std::array<std::string_view, 20> kNumbers{
    "1",   "2",   "3",     "4",    "5",    "6",   "7",     "8",     "9",    "10",
    "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
// takes_of() compares these with the last tokens of a group and stops at the first phrase that
// fits.
const std::vector<std::vector<std::string_view>> kDiscards{
    {"cut"}, {"scratch", "that"}, {"start", "over"}, {"one", "more", "time"}};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

bool is_filler(std::string_view w) { return in(kFillers, w); }
bool is_number(std::string_view w) { return in(kNumbers, w); }

std::string hint_of(std::string_view section) {
  // Two spoken words share one hint; the others become their own name with a capital, "hook"
  // giving "Hook".
  if (section == "end" || section == "ending") return "Ending";
  std::string h(section);
  h[0] = static_cast<char>(h[0] - 'a' + 'A');
  return h;
}

// The pieces of `text` between runs of Unicode white space.
std::vector<std::string_view> words_of(std::string_view text) {
  // The pieces are views into `text`, so the caller's string must outlive them.
  std::vector<std::string_view> out;
  std::int32_t i = 0, n = static_cast<std::int32_t>(text.size()), begin = -1;
  while (i < n) {
    std::int32_t at = i;
    UChar32 c;
    // U8_NEXT moves `i` past one code point and gives a negative `c` for ill-formed bytes. Those
    // count as part of a word, so broken text is never dropped.
    U8_NEXT(text.data(), i, n, c);
    bool white = c >= 0 && u_isUWhiteSpace(c);
    if (white && begin >= 0) {
      out.push_back(
          text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(at - begin)));
      begin = -1;
    } else if (!white && begin < 0) {
      begin = at;
    }
  }
  // Text that doesn't end in white space leaves its last word open; it is closed here.
  if (begin >= 0) out.push_back(text.substr(static_cast<std::size_t>(begin)));
  return out;
}

// The words first..last, each trimmed, joined with single spaces.
std::string joined(const std::vector<Word>& words, std::size_t first, std::size_t last) {
  std::string out;
  for (std::size_t i = first; i <= last; ++i) {
    if (i > first) out += ' ';
    out += support::trim_white(words[i].t);
  }
  return out;
}

// With a script, the match weighs more than the delivery: a score of 0.9 with a match of 0.5 ranks
// 0.36 + 0.3 = 0.66. Without a match the score counts alone.
double ranking(const Take& t) {
  return t.script_match ? 0.4 * t.score + 0.6 * *t.script_match : t.score;
}

// Marks the best take that is not discarded in each group, in the order the
// groups were created; on equal ranking values the earlier take stays.
void mark_best(std::vector<Take>& takes, const std::vector<std::string>& group_ids) {
  for (const std::string& id : group_ids) {
    Take* best = nullptr;
    for (Take& t : takes) {
      if (t.group != id || t.discarded) continue;
      if (!best || std::strong_order(ranking(t), ranking(*best)) > 0) best = &t;
    }
    // A group in which every take is discarded gets no best take.
    if (best) best->best_in_group = true;
  }
}

// The key is that of the take that opened the group and doesn't change when others join. Each
// later take is therefore compared with the first one, not with its latest neighbour.
struct Group {
  std::string id;
  std::string key;
};

// The id of the first group whose key is the same line as `key`, a new group
// when there is none.
const std::string& join_group(std::vector<Group>& groups, const std::string& key) {
  for (const Group& g : groups)
    if (same_line(g.key, key)) return g.id;
  groups.push_back({"g" + std::to_string(groups.size() + 1), key});
  // The reference points into `groups` and is good only until the next group is added, so callers
  // copy the id at once.
  return groups.back().id;
}

std::vector<std::string> ids_of(const std::vector<Group>& groups) {
  std::vector<std::string> ids;
  for (const Group& g : groups) ids.push_back(g.id);
  return ids;
}

}  // namespace

// Cue words, fillers, repeats and discard phrases are all compared in this normal form; the word
// itself keeps its spelling.
std::string tok(const Word& word) { return text_range::norm(word.t); }

std::vector<Sentence> sentences_of(const std::vector<Word>& words) {
  std::vector<Sentence> out;
  std::size_t f = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view t = support::trim_white(words[i].t);
    // The last word closes a sentence whatever it ends with, so no word is left over. Testing this
    // first also keeps words[i + 1] in range. A pause counts like a full stop: a word ending at
    // 3.0 s and the next starting at 3.9 s are split.
    bool ends = i + 1 == words.size() || t.ends_with('.') || t.ends_with('!') || t.ends_with('?') ||
                words[i + 1].s - words[i].e > 0.8;
    if (!ends) continue;
    Sentence s;
    s.id = "s" + std::to_string(out.size() + 1);
    s.first = f;
    s.last = i;
    s.start = words[f].s;
    s.end = words[i].e;
    s.text = joined(words, f, i);
    for (std::size_t j = f; j <= i; ++j) s.fillers += is_filler(tok(words[j])) ? 1 : 0;
    // Eight words in 2.4 s give 200 words per minute. The floor of 0.1 s avoids a division by zero
    // for words without length.
    s.wpm = std::round(static_cast<double>(i - f + 1) / std::max(s.end - s.start, 0.1) * 60);
    out.push_back(std::move(s));
    f = i + 1;
  }
  return out;
}

std::vector<Take> takes_of(const std::vector<Word>& words, const std::vector<Sentence>& sentences,
                           const std::vector<Span>& silences, const std::vector<double>& scenes) {
  // Sentence groups: a long silence, a scene cut or a long gap starts a new one.
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // sentence index ranges
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    if (i > 0) {
      // Only the last sentence of the open group and the next one are compared. The first sentence
      // opened a group, so back() has something to return.
      const Sentence& p = sentences[groups.back().second];
      const Sentence& s = sentences[i];
      bool split = std::any_of(silences.begin(), silences.end(),
                               [&](const Span& x) {
                                 // The silence must fill the gap between the two sentences, with
                                 // 0.05 s of play at each end. If one ends at 10.00 and the next
                                 // starts at 11.15, the gap of 1.15 s is too short by itself. A
                                 // silence from 9.97 to 11.18 lasts 1.21 s and still splits them.
                                 return x.end - x.start >= 1.2 && x.start >= p.end - 0.05 &&
                                        x.end <= s.start + 0.05;
                               }) ||
                   std::any_of(scenes.begin(), scenes.end(),
                               [&](double t) { return t > p.end && t < s.start; }) ||
                   s.start - p.end >= 1.2;
      if (!split) {
        groups.back().second = i;
        continue;
      }
    }
    groups.push_back({i, i});
  }

  std::vector<std::string> tokens;
  tokens.reserve(words.size());
  // tokens[i] belongs to words[i]; blank tokens are kept so that the indices stay the same.
  for (const Word& w : words) tokens.push_back(tok(w));

  std::vector<Take> takes;
  // A section word said on its own, with nothing after it in its group, waits here for the next
  // take.
  std::optional<std::string> pending;
  for (auto [gs, ge] : groups) {
    const std::size_t F = sentences[gs].first, L = sentences[ge].last;

    // Cue words at the head: "take" + number pairs and one section word.
    std::size_t p = 0;
    std::optional<std::string> hint;
    // For "hook two take three" followed by text, this loop takes "hook" with its number, then the
    // "take" pair, and leaves p at 4.
    while (F + p <= L) {
      const std::string& w = tokens[F + p];
      if (in(kSections, w)) {
        // A second section word ends the head and stays in the text.
        if (hint) break;
        // A section word is a cue only at the end of the group, before a number or before a pause
        // over 0.4 s. "Main idea" said in one go stays text. The first test keeps the two others
        // from looking past the group.
        bool cue =
            F + p == L || is_number(tokens[F + p + 1]) || words[F + p + 1].s - words[F + p].e > 0.4;
        if (!cue) break;
        hint = hint_of(w);
        p += 1;
        if (F + p <= L && is_number(tokens[F + p])) p += 1;
      } else if (w == "take") {
        // Without a number, "take" is an ordinary word, as in "take a look".
        if (F + p + 1 <= L && is_number(tokens[F + p + 1]))
          p += 2;
        else
          break;
      } else {
        break;
      }
    }
    const std::size_t s0 = F + p;
    if (s0 > L) {
      // The group held nothing but cues and makes no take. With no section word among them, a hint
      // that was already waiting stays for the next take.
      if (hint) pending = std::move(hint);
      continue;
    }

    // A discard phrase at the tail.
    std::size_t last = L;
    bool discarded = false;
    for (const auto& phrase : kDiscards) {
      const std::size_t k = phrase.size();
      // A phrase longer than the remaining words is skipped, which keeps the comparison below from
      // reaching back into the cue words.
      if (L - s0 + 1 < k) continue;
      if (!std::equal(phrase.begin(), phrase.end(), tokens.begin() + (L + 1 - k))) continue;
      discarded = true;
      // The phrase is cut off only if something is left. With s0 at 10 and L at 13, "scratch that"
      // moves the end to 11. A take that is only "cut" keeps its word, so a take is never empty.
      if (L >= s0 + k) last = L - k;
      break;
    }

    // Measures.
    const std::size_t m = last - s0 + 1;
    std::uint64_t fillers = 0, repeats = 0;
    for (std::size_t j = s0; j <= last; ++j) {
      if (is_filler(tokens[j])) ++fillers;
      // Each word equal to the one before counts, so "the the the" is two repeats. Empty tokens
      // don't count.
      if (j > s0 && !tokens[j - 1].empty() && tokens[j - 1] == tokens[j]) ++repeats;
    }
    const double d = std::max(words[last].e - words[s0].s, 0.1);
    const double wpm = static_cast<double>(m) / d * 60;
    // From 140 to 220 words per minute costs nothing. Outside that the penalty grows with the
    // relative distance: 70 and 330 both give 0.5, which takes 0.25 off the score. With one filler
    // as well the score is 1 - 0.2 - 0.25 = 0.55.
    double pace = wpm < 140 ? (140 - wpm) / 140 : wpm > 220 ? (wpm - 220) / 220 : 0;
    double score =
        1 - 0.2 * static_cast<double>(fillers) - 0.2 * static_cast<double>(repeats) - 0.5 * pace;
    score = support::numbers::round_hundredths(std::clamp(score, 0.0, 1.0));
    std::string why = support::numbers::fixed(wpm, 0) + " wpm";
    auto count = [&](std::uint64_t n, const char* what) {
      why += support::fmt(", {} {}{}", n, what, n == 1 ? "" : "s");
    };
    if (fillers > 0) count(fillers, "filler");
    if (repeats > 0) count(repeats, "repeat");
    // This speaks of fillers and repeats only; the pace can still have lowered the score.
    if (fillers == 0 && repeats == 0) why += ", clean";
    if (discarded) why += ", said \"cut\"";

    Take t;
    t.id = "t" + std::to_string(takes.size() + 1);
    t.start = words[s0].s;
    t.end = words[last].e;
    t.text = joined(words, s0, last);
    // The list names every sentence of the group, even one made only of cue words, while first and
    // last give the trimmed range of words.
    for (std::size_t i = gs; i <= ge; ++i) t.sentences.push_back(sentences[i].id);
    t.score = score;
    t.why = std::move(why);
    t.first = s0;
    t.last = last;
    // The take's own hint wins over a waiting one. A moved-from optional still holds a value, so
    // the reset is needed to keep the hint from reaching the take after this one.
    t.section_hint = hint ? std::move(hint) : std::move(pending);
    pending.reset();
    t.discarded = discarded;
    takes.push_back(std::move(t));
  }
  return takes;
}

void group_takes(std::vector<Take>& takes) {
  std::vector<Group> groups;
  for (Take& t : takes) {
    // Takes join in recording order, so the ids g1, g2 and so on follow the first appearance of
    // each line.
    t.group = join_group(groups, text_range::norm(t.text));
    t.best_in_group = false;
  }
  mark_best(takes, ids_of(groups));
}

bool same_line(std::string_view a, std::string_view b) {
  if (a.starts_with(kScriptKeyPrefix) || b.starts_with(kScriptKeyPrefix)) return a == b;
  if (text_range::similarity(a, b) >= 0.75) return true;
  auto wa = words_of(a), wb = words_of(b);
  // The second test ignores word order, so it needs at least four words on each side; short lines
  // would match by chance.
  if (wa.size() < 4 || wb.size() < 4) return false;
  // Each word of `a` can be matched once, so a word said twice in `b` needs two in `a`.
  std::vector<bool> used(wa.size());
  std::size_t found = 0;
  for (std::string_view w : wb) {
    for (std::size_t i = 0; i < wa.size(); ++i) {
      if (used[i] || wa[i] != w) continue;
      used[i] = true;
      ++found;
      break;
    }
  }
  // Two lines of five words that share four give 2 * 4 / 10 = 0.8, which is just enough.
  return 2.0 * static_cast<double>(found) / static_cast<double>(wa.size() + wb.size()) >= 0.8;
}

// ---------------------------------------------------------------- script

double coverage(std::string_view line, std::string_view text) {
  // This is the share of the line's words found in the text in the same order, by longest common
  // subsequence. "we ship on friday" against "so we ship friday" finds three of four, 0.75. Extra
  // words in the text cost nothing.
  auto l = words_of(line), t = words_of(text);
  if (l.empty()) return 0;
  // Two rows are enough, as each depends only on the one before. After the swap `prev` holds the
  // finished row, so the result is read from there.
  std::vector<std::size_t> prev(t.size() + 1), row(t.size() + 1);
  for (std::size_t i = 1; i <= l.size(); ++i) {
    row[0] = 0;
    for (std::size_t j = 1; j <= t.size(); ++j)
      row[j] = l[i - 1] == t[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
    std::swap(prev, row);
  }
  return static_cast<double>(prev[t.size()]) / static_cast<double>(l.size());
}

// The groups made by group_takes() are replaced from scratch: takes that match a script line are
// grouped by that line, the others by their wording.
void apply_script(std::vector<Take>& takes, const std::vector<ScriptLine>& script) {
  if (takes.empty()) return;
  std::vector<std::string> lines;
  lines.reserve(script.size());
  for (const ScriptLine& s : script) lines.push_back(text_range::norm(s.line));
  for (Take& t : takes) {
    std::string text = text_range::norm(t.text);
    double best = -1;
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      double c = coverage(lines[i], text);
      // On equal coverage the later line wins. An empty script leaves `best` at -1, so each take
      // falls through to the reset below.
      if (c >= best) {
        best = c;
        at = i;
      }
    }
    if (best >= 0.5) {
      t.script_line = at;
      t.script_match = support::numbers::round_hundredths(best);
      // A section said in the recording keeps priority over the one in the script.
      if (!t.section_hint && script[at].section) t.section_hint = script[at].section;
    } else {
      t.script_line.reset();
      t.script_match.reset();
    }
  }
  std::vector<Group> groups;
  for (Take& t : takes) {
    // The line's index is the key, so takes of one line stay together even when their wording
    // differs.
    std::string key = t.script_line ? std::string(kScriptKeyPrefix) + std::to_string(*t.script_line)
                                    : text_range::norm(t.text);
    t.group = join_group(groups, key);
    t.best_in_group = false;
  }
  mark_best(takes, ids_of(groups));
}

// ---------------------------------------------------------------- digest

std::string digest(const MediaMap& map) {
  using support::numbers::fixed;
  std::string out = support::path_text(std::filesystem::path(map.path).filename());
  out += " · " + fixed(map.duration, 1) + " s · " + std::to_string(map.width) + "x" +
         std::to_string(map.height) + " · " + fixed(map.fps, 0) + " fps";
  if (map.loudness && map.loudness->lufs) out += " · " + fixed(*map.loudness->lufs, 1) + " LUFS";
  double speech = 0;
  for (const Span& s : map.speech) speech += s.end - s.start;
  out += "\nSpeech " + fixed(speech, 1) + " s in " + std::to_string(map.speech.size()) +
         " stretches; " + std::to_string(map.scenes.size()) + " scene cuts.\n";
  if (!map.takes.empty()) {
    out += "\nTakes (id · time · group · score):\n";
    for (const Take& t : map.takes) {
      out += "- " + t.id + " · " + fixed(t.start, 2) + "–" + fixed(t.end, 2) + " s · " + t.group;
      if (t.best_in_group) out += " best";
      if (t.section_hint) out += " · → " + *t.section_hint;
      if (t.discarded) out += " · DISCARDED";
      out += " · " + fixed(t.score, 2) + " (" + t.why + ") · \"" + t.text + "\"\n";
    }
  }
  // The vision stage sets these three together; without its results the digest leaves this part
  // out.
  if (map.screen_text && map.faces && map.safe_bands) {
    out += "\nOn screen: " + std::to_string(map.screen_text->size()) + " text spans";
    if (!map.screen_text->empty()) {
      const std::string& text = map.screen_text->front().text;
      std::size_t at = 0;
      // The preview is counted in characters, not bytes, so that it doesn't end inside a UTF-8
      // sequence. An invalid byte counts as one character.
      for (int n = 0; n < 30 && at < text.size(); ++n) {
        std::size_t len = support::utf8_sequence(std::string_view(text).substr(at));
        at += len ? len : 1;
      }
      out += " (\"" + support::utf8_lossy(text.substr(0, at)) + "\"…)";
    }
    double face = 0;
    for (const auto& f : *map.faces) face += f.end - f.start;
    // Face spans are summed one by one and may overlap: two of 20 s in a recording of 30 s add up
    // to 40 and are shown as 30.
    out += "; a face for " + fixed(std::min(face, map.duration), 0) +
           " s; free for overlays (percent from top): ";
    if (map.safe_bands->empty()) out += "none";
    for (std::size_t i = 0; i < map.safe_bands->size(); ++i) {
      const auto& b = (*map.safe_bands)[i];
      if (i > 0) out += ", ";
      out += fixed(b.y0, 0) + "–" + fixed(b.y1, 0);
    }
    out += ".\n";
  }
  for (const std::string& note : map.notes) out += "\nNote: " + note;
  return out;
}

}  // namespace agent::media_map
