#pragma once
// Media maps made by hand and planted in the map cache of a test application,
// so that the tools read them as if the file had been analysed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/media_map.hpp"
#include "tools/window.hpp"

namespace tools_test {

namespace media_map = agent::media_map;
namespace vision = agent::vision;

// Writes `file` (any bytes) when it is missing and caches `map` as its analysis.
inline fs::path plant(ToolApp& app, const fs::path& file, media_map::MediaMap map) {
  if (!fs::exists(file)) test_common::write_file(file, "not analysed");
  const fs::path real = fs::canonical(file);
  auto key = media_map::file_key(real);
  EXPECT_TRUE(key.ok()) << key.error();
  map.key = *key;
  map.path = support::path_text(real);
  const fs::path folder = app.root.path() / "data" / "maps" / *key;
  fs::create_directories(folder);
  auto written = media_map::write_cache(map, folder);
  EXPECT_TRUE(written.ok()) << written.error();
  return real;
}

// A talk of twenty words, one every half second, in five sentences:
//   s1 "Welcome back to the channel"   words 0-4
//   s2 "Today we test the new camera"  words 5-10
//   s3 "Welcome back everyone"         words 11-13
//   s4 "Buy it now"                    words 14-16
//   s5 "Thanks for watching"           words 17-19
// and one take per sentence (t1..t5); t3 repeats t1's line, so they share g1.
inline media_map::MediaMap talk_map() {
  media_map::MediaMap map;
  map.duration = 12;
  map.fps = 25;
  map.width = 1080;
  map.height = 1920;
  const char* texts[] = {"Welcome", "back",   "to",  "the",    "channel", "Today", "we",
                         "test",    "the",    "new", "camera", "Welcome", "back",  "everyone",
                         "Buy",     "it",     "now", "Thanks", "for",     "watching"};
  std::vector<media_map::Word> words;
  for (int i = 0; i < 20; ++i) words.push_back({texts[i], 0.3 + 0.5 * i, 0.3 + 0.5 * i + 0.35});
  map.words = words;
  const std::pair<std::uint64_t, std::uint64_t> ranges[] = {{0, 4}, {5, 10}, {11, 13}, {14, 16},
                                                            {17, 19}};
  const char* groups[] = {"g1", "g2", "g1", "g3", "g4"};
  for (int i = 0; i < 5; ++i) {
    media_map::Sentence s;
    s.id = "s" + std::to_string(i + 1);
    s.first = ranges[i].first;
    s.last = ranges[i].second;
    s.start = words[s.first].s;
    s.end = words[s.last].e;
    for (auto w = s.first; w <= s.last; ++w) s.text += (w > s.first ? " " : "") + words[w].t;
    map.sentences.push_back(s);
    media_map::Take t;
    t.id = "t" + std::to_string(i + 1);
    t.start = s.start;
    t.end = s.end;
    t.text = s.text;
    t.sentences = {s.id};
    t.group = groups[i];
    t.score = i == 2 ? 0.9 : 0.6;
    t.best_in_group = i != 0;  // t3 is the better take of g1
    t.why = "clean";
    t.first = s.first;
    t.last = s.last;
    map.takes.push_back(t);
  }
  map.notes = {};
  return map;
}

}  // namespace tools_test
