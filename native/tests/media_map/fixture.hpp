/*
 * Builds one fixed map in memory from hand-written values; no file is read or written. A small
 * helper fills each take from positional arguments, and the map function lists words, sentences
 * and takes that point at each other by id and by inclusive word index. A change to the word list
 * therefore means changing the ranges in sentences and takes too.
 */
#pragma once
// A full media map for the record, cache and digest tests: every field filled,
// some optionals held and some not, texts that need escapes.
#include <string>

#include "agent/media_map.hpp"
#include "common/fixture.hpp"
#include "support/text.hpp"

namespace testing_map {

namespace mm = agent::media_map;
namespace fs = std::filesystem;

// The section hint and the discarded flag are not parameters; a caller sets them on the finished
// take.
inline mm::Take take(std::string id, double start, double end, std::string text,
                     std::vector<std::string> sentences, std::string group, double score, bool best,
                     std::string why, std::uint64_t first, std::uint64_t last) {
  mm::Take t;
  t.id = std::move(id);
  t.start = start;
  t.end = end;
  t.text = std::move(text);
  t.sentences = std::move(sentences);
  t.group = std::move(group);
  t.score = score;
  t.best_in_group = best;
  t.why = std::move(why);
  t.first = first;
  t.last = last;
  return t;
}

// The map of "<folder's parent>/clips/Talk \"one\".mp4" cached in `folder`.
inline mm::MediaMap full_map(const fs::path& folder) {
  mm::MediaMap m;
  m.path = "/media/clips/Talk \"one\" – café.mp4";
  // The last path component is the key, so a folder ending in a slash would give an empty key.
  m.key = folder.filename().string();
  m.duration = 12.345678;
  m.width = 1080;
  m.height = 1920;
  m.fps = 29.97002997002997;
  m.has_audio = true;
  m.loudness = mm::Loudness{-16.04, -1.25};
  m.speech = {{0.5, 3.2}, {4.6, 7.9}, {9.4, 11.0}};
  // The exact gaps between the speech spans, from 0 to the duration.
  m.silences = {{0, 0.5}, {3.2, 4.6}, {7.9, 9.4}, {11.0, 12.345678}};
  m.words = std::vector<mm::Word>{
      {"Hook", 0.5, 0.8},     {"one.", 0.9, 1.1},       {"Hello", 1.6, 1.9}, {"there,", 2.0, 2.3},
      {"friends!", 2.4, 3.2}, {"Hello", 4.6, 5.0},      {"there", 5.1, 5.5}, {"um", 5.6, 5.8},
      {"friends.", 5.9, 6.6}, {"Scratch", 6.8, 7.2},    {"that.", 7.3, 7.9}, {"Buy", 9.4, 9.7},
      {"now", 9.8, 10.2},     {"\"today\"", 10.3, 11.0}};
  // After the word range come the filler count and the words per minute: s2 has 3 words in 1.6 s,
  // 112.5 a minute, held as 113.
  m.sentences = {
      {"s1", 0.5, 1.1, "Hook one.", 0, 1, 0, 200},
      {"s2", 1.6, 3.2, "Hello there, friends!", 2, 4, 0, 113},
      {"s3", 4.6, 6.6, "Hello there um friends.", 5, 8, 1, 120},
      {"s4", 6.8, 7.9, "Scratch that.", 9, 10, 0, 109},
      {"s5", 9.4, 11.0, "Buy now \"today\"", 11, 13, 0, 113},
  };
  m.takes = {
      take("t1", 1.6, 3.2, "Hello there, friends!", {"s1", "s2"}, "g1", 0.72, true,
           "113 wpm, clean", 2, 4),
      take("t2", 4.6, 6.6, "Hello there um friends.", {"s3", "s4"}, "g1", 0.53, false,
           "120 wpm, 1 filler, said \"cut\"", 5, 8),
      take("t3", 9.4, 11.0, "Buy now \"today\"", {"s5"}, "g2", 0.9, true, "113 wpm, clean", 11, 13),
  };
  m.takes[0].section_hint = "Hook";
  m.takes[1].discarded = true;
  m.scenes = {4.2, 9.05};
  m.sheet = mm::Sheet{
      support::path_text(folder / "sheet.jpg"), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 6};
  m.screen_text = std::vector<agent::vision::TextSpan>{
      {"SALE — 50% off everything today only!!", {0.1, 0.08, 0.9, 0.14}, 2, 6},
      {"@montavo", {0.3, 0.85, 0.7, 0.9}, 8, 10}};
  m.faces = std::vector<agent::vision::FaceSpan>{{{0.35, 0.3, 0.65, 0.5}, 0, 7},
                                                 {{0.4, 0.32, 0.6, 0.52}, 8, 14}};
  // Percent of the height, between the boxes above: 16 to 28 lies under the text ending at 0.14
  // and over the faces starting at 0.3.
  m.safe_bands = std::vector<agent::vision::Band>{{16, 28}, {54, 82}};
  m.notes = {"Scene detection was slow.", "Line two\nwith a break."};
  return m;
}

}  // namespace testing_map
