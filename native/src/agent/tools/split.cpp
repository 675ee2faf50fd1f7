// Split parts and the recording split tools: stretches of a recording named
// by seconds, takes, sentences or spoken words, resolved to seconds.
#include <algorithm>
#include <cmath>

#include "agent/folders.hpp"
#include "agent/mod.hpp"
#include "agent/text_range.hpp"
#include "agent/tools/native.hpp"
#include "agent/tools/tools.hpp"
#include "support/numbers.hpp"

namespace agent::tools {

namespace {

using native::member;

// Seconds. The message in resolve_part spells this limit out as text, so change both together.
constexpr double kShortest = 0.2;

using media_map::MediaMap;
using media_map::Word;

// The answer when indices in the map don't fit its word list, given instead of reading past the
// end.
support::Error broken(const MediaMap& map) {
  return support::error(support::fmt("The media map of {} doesn't hold together.", map.path));
}

// Both indices are inclusive. Testing `last` against the size is enough for `first` too, since
// first <= last. A map without words is never within range.
bool within(const MediaMap& map, std::uint64_t first, std::uint64_t last) {
  return map.words && first <= last && last < map.words->size();
}

// Start, end and text of words first..last.
support::Result<std::pair<std::pair<double, double>, std::string>> word_range(
    const MediaMap& map, std::uint64_t first, std::uint64_t last) {
  // Must come before the next two lines: the span is built from a raw pointer and checks nothing
  // itself. Words 3..5 give a run of 5 - 3 + 1 = 3.
  if (!within(map, first, last)) return broken(map);
  auto bounds = text_range::padded_bounds(*map.words, first, last, map.duration, map.fps);
  std::span<const Word> run(map.words->data() + first, last - first + 1);
  return std::pair{bounds, join(run)};
}

// Resolves from_text in three steps: find every occurrence, choose one by `nth` or by its being
// the only one, then find the last word from to_text or from the sentence.
support::Result<std::pair<std::pair<double, double>, std::string>> spoken(const MediaMap& map,
                                                                          const Value& part,
                                                                          const std::string& from) {
  MONTAVO_TRY_VOID(native::need_words(map));
  const auto& words = *map.words;
  const Value* to = member(part, "to_text");
  const Value* nth_value = member(part, "nth");
  std::optional<std::uint64_t> nth;
  // A whole number can be stored as unsigned or as signed, so both forms are read. A negative,
  // fractional or non-numeric nth leaves `nth` empty and counts as not given.
  if (nth_value && nth_value->is_number_unsigned()) nth = nth_value->get<std::uint64_t>();
  if (nth_value && nth_value->is_number_integer() && !nth_value->is_number_unsigned() &&
      nth_value->get<std::int64_t>() >= 0)
    nth = static_cast<std::uint64_t>(nth_value->get<std::int64_t>());

  auto hits = text_range::find_phrase(words, from, 0);
  if (hits.empty()) return support::error(support::fmt("\"{}\" isn't said in this recording.", from));
  // All hits are checked here, before `words` is indexed with them or they are handed to
  // describe().
  for (const auto& h : hits)
    if (h.first > h.last || h.last >= words.size()) return broken(map);
  text_range::Hit hit;
  if (nth) {
    // Counts from 1. With three hits, 1 to 3 are accepted, while 0 and 4 are refused with a list
    // of the occurrences.
    if (*nth == 0 || *nth > hits.size())
      return support::error(support::fmt("\"{}\" is said {} times, so nth {} doesn't exist: {}",
                                         from, hits.size(), *nth,
                                         text_range::describe(words, hits)));
    hit = hits[*nth - 1];
  } else {
    // Without nth the phrase has to be said exactly once. Otherwise the error lists the
    // occurrences and the range of nth, so that the caller can choose and call again.
    if (hits.size() != 1)
      return support::error(support::fmt("\"{}\" is said {} times; add nth (1-{}): {}", from,
                                         hits.size(), hits.size(),
                                         text_range::describe(words, hits)));
    hit = hits[0];
  }
  std::uint64_t last = hit.last;
  if (to && to->is_string()) {
    const std::string& to_text = to->get_ref<const std::string&>();
    // The search is given the first word of the chosen hit, not the word after it, and the first
    // match is taken.
    auto ends = text_range::find_phrase(words, to_text, hit.first);
    if (ends.empty())
      return support::error(support::fmt("\"{}\" isn't said after \"{}\" ({} s).", to_text, from,
                                         support::numbers::fixed(words[hit.first].s, 2)));
    last = ends[0].last;
  } else {
    // Without to_text the part ends with the sentence that holds the hit's first word. The max
    // keeps a phrase whole when it runs into the next sentence: a hit on words 8..12 in a sentence
    // of words 5..10 ends at 12. If no sentence holds the word, the part ends with the phrase.
    for (const auto& s : map.sentences) {
      if (s.first <= hit.first && s.last >= hit.first) {
        last = std::max<std::uint64_t>(hit.last, s.last);
        break;
      }
    }
  }
  // `last` may come from a second search or from a sentence, neither checked so far; word_range
  // checks it before reading.
  return word_range(map, hit.first, last);
}

}  // namespace

namespace native {

// Adds the notes of the map to the error, so that the caller sees what the analysis had to say.
// Run it before anything that dereferences `map.words`.
support::Result<void> need_words(const MediaMap& map) {
  if (map.words) return {};
  return support::error("No words for this recording. " + notes_text(map));
}

std::string notes_text(const MediaMap& map) {
  std::string out;
  for (const auto& n : map.notes) {
    if (!out.empty()) out += ' ';
    out += n;
  }
  return out;
}

// A map without words also fails here, but as one that doesn't hold together. Callers therefore
// test for words first, to give the clearer message.
support::Result<std::pair<double, double>> take_bounds(const MediaMap& map,
                                                       const media_map::Take& take) {
  if (!within(map, take.first, take.last)) return broken(map);
  return text_range::padded_bounds(*map.words, take.first, take.last, map.duration, map.fps);
}

}  // namespace native

std::string join(std::span<const Word> words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += support::trim_white(words[i].t);
  }
  return out;
}

// The first form whose values have the right types wins, and a form that doesn't fit is passed
// over: `start` without `end`, together with a `take`, uses the take. Each branch sets start and
// end, and the limits after them apply to all forms alike.
support::Result<Value> resolve_part(const MediaMap& map, const Value& part) {
  const Value* section = member(part, "section");
  if (!section || !section->is_string()) return support::error("Missing `section`.");
  const Value* start_v = member(part, "start");
  const Value* end_v = member(part, "end");
  const Value* take_v = member(part, "take");
  const Value* sentences_v = member(part, "sentences");
  const Value* from_v = member(part, "from_text");

  double start = 0, end = 0;
  // Stays null for start+end, where no words are looked up. The other forms fill it with what is
  // said.
  Value text = nullptr;
  if (start_v && end_v && start_v->is_number() && end_v->is_number()) {
    start = start_v->get<double>();
    end = end_v->get<double>();
  } else if (take_v && take_v->is_string()) {
    const std::string& id = take_v->get_ref<const std::string&>();
    auto take = std::find_if(map.takes.begin(), map.takes.end(),
                             [&](const media_map::Take& t) { return t.id == id; });
    if (take == map.takes.end()) return support::error(support::fmt("No take {}.", id));
    MONTAVO_TRY_VOID(native::need_words(map));
    auto bounds = MONTAVO_TRY(native::take_bounds(map, *take));
    std::tie(start, end) = bounds;
    text = take->text;
  } else if (sentences_v && sentences_v->is_array()) {
    if (sentences_v->empty()) return support::error("`sentences` is empty.");
    // Starting from the opposite extremes lets the first sentence set both values. The order of
    // the ids doesn't matter: words 20..29 followed by words 10..19 give 10..29, and whatever lies
    // between the outer sentences is included.
    std::uint64_t first = UINT64_MAX, last = 0;
    for (const Value& item : *sentences_v) {
      const std::string id = item.is_string() ? item.get<std::string>() : std::string();
      auto s = std::find_if(map.sentences.begin(), map.sentences.end(),
                            [&](const media_map::Sentence& x) { return x.id == id; });
      if (s == map.sentences.end()) return support::error(support::fmt("No sentence {}.", id));
      first = std::min(first, s->first);
      last = std::max(last, s->last);
    }
    MONTAVO_TRY_VOID(native::need_words(map));
    auto range = MONTAVO_TRY(word_range(map, first, last));
    std::tie(start, end) = range.first;
    text = std::move(range.second);
  } else if (from_v && from_v->is_string()) {
    auto range = MONTAVO_TRY(spoken(map, part, from_v->get<std::string>()));
    std::tie(start, end) = range.first;
    text = std::move(range.second);
  } else {
    return support::error("Give start+end, take, sentences or from_text.");
  }

  // The limits come before the length test, so the test sees what would really be cut. In a 10 s
  // recording, 12 to 15 becomes 12 to 10 and is refused; -1 to 3 becomes 0 to 3. A NaN duration
  // means the length isn't known, and the end then stays as given.
  start = std::max(start, 0.0);
  if (!std::isnan(map.duration)) end = std::min(end, map.duration);
  if (end - start < kShortest)
    return support::error(support::fmt("The part {}\u2013{} s is shorter than 0.2 s.",
                                       support::numbers::fixed(start, 2),
                                       support::numbers::fixed(end, 2)));
  Value out = Value::object();
  out["section"] = *section;
  out["start"] = start;
  out["end"] = end;
  out["text"] = std::move(text);
  return out;
}

// All or nothing: the first part that fails ends the call and the parts resolved before it are
// dropped. An empty list gives an empty array.
support::Result<Value> resolve_parts(const MediaMap& map, const Value& list) {
  Value out = Value::array();
  std::size_t i = 0;
  for (const Value& part : list) {
    auto r = resolve_part(map, part);
    // The index counts from 0, as in the caller's own list.
    if (!r) return support::error(support::fmt("parts[{}]: {}", i, r.error()));
    out.push_back(std::move(*r));
    ++i;
  }
  return out;
}

namespace native {

// Lists the takes as possible parts and cuts nothing. Discarded takes are listed too, marked by
// their flag. Each row carries a take id that resolve_part accepts under `take`.
support::Result<ToolOutput> propose_split(commands::AppHandle& app, const Value& args) {
  auto path = MONTAVO_TRY(arg_str(args, "path"));
  auto checked = MONTAVO_TRY(agent::check_path(app, path, true));
  auto map = MONTAVO_TRY(analyze(app, checked));
  // Has to run before the rows are built, because they read the script match from the takes.
  MONTAVO_TRY_VOID(apply_script_arg(map, args));
  if (!map.words) return support::error(notes_text(map));
  Value rows = Value::array();
  for (const auto& take : map.takes) {
    auto bounds = MONTAVO_TRY(take_bounds(map, take));
    Value row = Value::object();
    row["take"] = take.id;
    row["group"] = take.group;
    row["best_in_group"] = take.best_in_group;
    row["score"] = take.score;
    row["why"] = take.why;
    row["start"] = bounds.first;
    row["end"] = bounds.second;
    row["text"] = take.text;
    // An absent hint or match is written as null, so every row has the same keys.
    row["section_hint"] = take.section_hint ? Value(*take.section_hint) : Value(nullptr);
    row["discarded"] = take.discarded;
    row["script_line"] = take.script_line ? Value(*take.script_line) : Value(nullptr);
    row["script_match"] = take.script_match ? Value(*take.script_match) : Value(nullptr);
    rows.push_back(std::move(row));
  }
  Value out = Value::object();
  out["path"] = map.path;
  out["duration"] = map.duration;
  out["parts"] = std::move(rows);
  return ToolOutput{{}, std::nullopt, std::move(out)};
}

// Turns every part into seconds before the window hears of the split, so one bad part means
// nothing is forwarded.
support::Result<ToolOutput> split_recording(commands::AppHandle& app, const Value& args) {
  auto path = MONTAVO_TRY(arg_str(args, "path"));
  auto checked = MONTAVO_TRY(agent::check_path(app, path, true));
  // Looked up before the analysis, which can be slow, so that a call without parts fails at once.
  const Value* list = member(args, "parts");
  if (!list || !list->is_array()) return support::error("Missing `parts`.");
  auto map = MONTAVO_TRY(analyze(app, checked));
  auto resolved = MONTAVO_TRY(resolve_parts(map, *list));
  Value call = Value::object();
  // Forwards the path the folder check returned, not the text from the arguments.
  call["path"] = support::path_text(checked);
  call["parts"] = std::move(resolved);
  auto answer = MONTAVO_TRY(agent::forward(app, "split_recording", std::move(call)));
  return ToolOutput{{}, std::nullopt, std::move(answer)};
}

}  // namespace native

}  // namespace agent::tools
