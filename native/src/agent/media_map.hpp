#pragma once
// The media map of a recording: its facts, loudness, speech and pauses, words,
// sentences, takes, scene cuts, contact sheet, on-screen text, faces and free
// bands; the cache file "map.json" that keeps a finished map; the analysis
// that makes one; script matching and the digest for the assistant.
//
//   media_map::Tools tools{maps, model, ffmpeg, ffprobe};
//   auto map = media_map::analyze(tools, path);       // cached after the first run
//   media_map::apply_script(map->takes, script);      // in memory only
//   std::string text = media_map::digest(*map);
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/vision.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace agent::media_map {

// Format version: written into every map and hashed into the cache key.
inline constexpr std::uint32_t kVersion = 5;

// ---------------------------------------------------------------- records
// Written in declaration order; an optional without value is written as null.

// Loudness of one span: integrated loudness (LUFS) and true peak (dBFS).
struct Loudness {
  std::optional<double> lufs;
  std::optional<double> peak_db;
};
MONTAVO_RECORD(Loudness, (lufs, optional), (peak_db, optional))

struct Span {
  double start = 0;
  double end = 0;
};
MONTAVO_RECORD(Span, (start, required), (end, required))

// One recognised word: text, start and end in seconds.
struct Word {
  std::string t;
  double s = 0;
  double e = 0;
};
MONTAVO_RECORD(Word, (t, required), (s, required), (e, required))

struct Sentence {
  std::string id;  // "s1", "s2", ...
  double start = 0;
  double end = 0;
  std::string text;
  std::uint64_t first = 0;  // word indices, inclusive
  std::uint64_t last = 0;
  std::uint64_t fillers = 0;
  double wpm = 0;  // whole number
};
MONTAVO_RECORD(Sentence, (id, required), (start, required), (end, required), (text, required),
               (first, required), (last, required), (fillers, required), (wpm, required))

// One spoken attempt. Script matching sets script_line and script_match (and
// may change section_hint, group and best_in_group) on maps held in memory; the
// cache file never holds them.
struct Take {
  std::string id;  // "t1", "t2", ...
  double start = 0;
  double end = 0;
  std::string text;
  std::vector<std::string> sentences;  // sentence ids, in order
  std::string group;                   // "g1", "g2", ...
  double score = 0;                    // 0..1, two decimals
  bool best_in_group = false;
  std::string why;
  std::uint64_t first = 0;  // first and last kept word, inclusive
  std::uint64_t last = 0;
  std::optional<std::string> section_hint;
  bool discarded = false;
  std::optional<std::uint64_t> script_line;
  std::optional<double> script_match;
};
MONTAVO_RECORD(Take, (id, required), (start, required), (end, required), (text, required),
               (sentences, required), (group, required), (score, required),
               (best_in_group, required), (why, required), (first, required), (last, required),
               (section_hint, optional), (discarded, defaulted), (script_line, optional),
               (script_match, optional))

// The contact sheet: "sheet.jpg" in the map's folder, one tile per time.
struct Sheet {
  std::string path;
  std::vector<double> times;  // two decimals, tile order
  std::uint64_t cols = 0;
};
MONTAVO_RECORD(Sheet, (path, required), (times, required), (cols, required))

struct MediaMap {
  std::uint32_t version = kVersion;
  std::string path;  // the analysed file, as text
  std::string key;   // 20 lowercase hex digits; also the name of the map's folder
  double duration = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double fps = 0;
  bool has_audio = false;
  std::optional<Loudness> loudness;
  std::vector<Span> speech;
  std::vector<Span> silences;
  std::optional<std::vector<Word>> words;  // none: no recognition ran
  std::vector<Sentence> sentences;
  std::vector<Take> takes;
  std::vector<double> scenes;
  std::optional<Sheet> sheet;
  std::optional<std::vector<vision::TextSpan>> screen_text;  // none: no on-screen scan
  std::optional<std::vector<vision::FaceSpan>> faces;
  std::optional<std::vector<vision::Band>> safe_bands;
  std::vector<std::string> notes;  // in stage order
};
MONTAVO_RECORD(MediaMap, (version, required), (path, required), (key, required),
               (duration, required), (width, required), (height, required), (fps, required),
               (has_audio, required), (loudness, optional), (speech, required),
               (silences, required), (words, optional), (sentences, required), (takes, required),
               (scenes, required), (sheet, optional), (screen_text, optional), (faces, optional),
               (safe_bands, optional), (notes, required))

// ---------------------------------------------------------------- cache file

// "map.json": compact JSON, keys in declaration order, no final line break.
std::string write_map(const MediaMap& map);
// The reader of "map.json": one map object and nothing but white space after
// it; every required key present at every depth, no key of a record twice,
// records as objects, integers whole and in range, boxes of four numbers,
// version 5; keys that no record names are skipped whatever their values. A
// number too large for a double reads as null (a non-finite float). The error
// says what was refused.
support::Result<MediaMap> read_map(std::string_view text);
// Whether the map's indices and references hold together: every sentence and
// take has first <= last < the word count (no words: none at all), a take's
// sentences exist, and its sheet is "sheet.jpg" in the folder `folder`.
bool consistent(const MediaMap& map, const std::filesystem::path& folder);

// The cached map of `key` under `maps`, when it can be reused: it reads back
// (read_map), is consistent, its sheet image (if any) exists, and it has words
// unless the file has no sound or `have_model` is false. Never fails.
std::optional<MediaMap> read_cache(const std::filesystem::path& maps, std::string_view key,
                                   bool have_model);
// Writes "map.json" into the map's folder in one plain write;
// "Can't write the map: {}" on failure.
support::Result<void> write_cache(const MediaMap& map, const std::filesystem::path& folder);

// The value form for the agent tools: the keys and values of the file, object
// members in ascending byte order of their keys.
support::json::Value to_value(const MediaMap& map);

// ---------------------------------------------------------------- analysis

// The context of one analysis, built by the agent tools per call.
struct Tools {
  std::filesystem::path maps;                  // cache folder ("maps" in the app data folder)
  std::optional<std::filesystem::path> model;  // speech model; none when not downloaded
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
};

// The stages that other modules carry out. analyze() uses default_stages();
// tests and benchmarks replace single stages. An empty `vision` skips the
// on-screen scan (the map then has no screen_text, faces or safe_bands).
struct Stages {
  std::function<support::Result<std::vector<float>>(const std::filesystem::path& ffmpeg,
                                                    const std::string& path)>
      read_pcm;
  // The recognised words, as the recogniser gives them (trimmed afterwards), of
  // the samples that read_pcm gave for `path`.
  std::function<support::Result<std::vector<Word>>(const Tools& tools, const std::string& path,
                                                   const std::vector<float>& samples)>
      transcribe;
  std::function<support::Result<vision::Layers>(
      const std::filesystem::path& ffmpeg, const std::string& path,
      const std::filesystem::path& folder, double duration)>
      vision;
};
Stages default_stages();

// The map of `path`: from the cache when it can be reused, else analysed and
// written to "<maps>/<key>/map.json". Blocks (ffmpeg runs, recognition); run it
// on the blocking pool.
support::Result<MediaMap> analyze(const Tools& tools, const std::filesystem::path& path);
support::Result<MediaMap> analyze(const Tools& tools, const std::filesystem::path& path,
                                  const Stages& stages);

// Cache key: 20 lowercase hex digits of SHA-256 over the path text, the size,
// the modification time in milliseconds and the version. "Can't read {}: {}".
support::Result<std::string> file_key(const std::filesystem::path& path);

// Runs ffmpeg with `args` (stdin and stdout to nothing) and answers its whole
// error output; failures: "Could not run ffmpeg: {}", else the last line of its
// error output, or "ffmpeg failed" when it wrote none.
support::Result<std::string> run(const std::filesystem::path& ffmpeg,
                                 const std::vector<std::string>& args);

// The ebur128 arguments for the span [start, end) of `path`.
std::vector<std::string> loudness_args(const std::string& path, double start,
                                       std::optional<double> end);
// The values of the last "Summary:" block of ebur128's output; lufs only above
// -69; values that are not finite count as absent.
Loudness parse_loudness(std::string_view error_output);
// Measures the span with ffmpeg's EBU R128 meter. Never fails: both values are
// absent when ffmpeg cannot run or fails. Stateless; blocks for the run.
Loudness loudness_between(const std::filesystem::path& ffmpeg, const std::string& path,
                          double start, std::optional<double> end);

// One JPEG frame of `video` at `time` (below 0: 0), `width` pixels wide.
support::Result<void> frame_jpg(const std::filesystem::path& ffmpeg, const std::string& video,
                                std::uint32_t width, double time, const std::filesystem::path& out);

// Speech activity of 16 kHz mono samples: voiced 20 ms frames joined over gaps
// under 0.35 s, spans under 0.1 s dropped, ends capped at `duration`.
std::vector<Span> speech_spans(const std::vector<float>& samples, double duration);
// The pauses of at least 0.35 s around the speech spans, within [0, duration].
std::vector<Span> silences_of(const std::vector<Span>& speech, double duration);

// Scene detection: the arguments, and the cut times (two decimals) read from
// the showinfo lines of its error output.
std::vector<std::string> scene_args(const std::string& path);
std::vector<double> parse_showinfo_times(std::string_view error_output);

// Contact-sheet layout: up to 24 tiles, `step` seconds apart, 6 per row.
struct SheetPlan {
  double step = 1;
  std::uint64_t tiles = 1;
  std::uint64_t cols = 1;
  std::uint64_t rows = 1;
};
SheetPlan sheet_plan(double duration);
// "fps=1/{:.3},scale=240:-2,tile={}x{}:padding=4:margin=4"
std::string sheet_filter(const SheetPlan& plan);
// The run that writes the sheet of `path` to `out` (a JPEG).
std::vector<std::string> sheet_args(const std::string& path, const SheetPlan& plan,
                                    const std::string& out);

// One ffmpeg run in place of several that read the same one input with the same
// input options: the first run's arguments up to and including its "-i" and
// input, then the outputs (all after the input) of each run in turn. ffmpeg
// decodes the input once and hands every output's filters the same frames.
std::vector<std::string> one_decode(const std::vector<std::vector<std::string>>& runs);

// ---------------------------------------------------------------- sentences and takes

// The normalised text of a word.
std::string tok(const Word& word);
// Sentences of the words: ends at ".", "!" or "?" and at gaps over 0.8 s.
std::vector<Sentence> sentences_of(const std::vector<Word>& words);
// The takes of the sentences (between long silences, scene cuts and gaps),
// with cue words cut from the head, discard phrases from the tail, and scores;
// not yet grouped.
std::vector<Take> takes_of(const std::vector<Word>& words, const std::vector<Sentence>& sentences,
                           const std::vector<Span>& silences, const std::vector<double>& scenes);
// Groups the takes that say the same line and marks the best of each group.
void group_takes(std::vector<Take>& takes);
// Whether two group keys belong to one group (`a` is the group's key).
bool same_line(std::string_view a, std::string_view b);
// Group keys of script lines begin with this prefix, which norm never yields.
inline constexpr std::string_view kScriptKeyPrefix = "\x01script:";

// ---------------------------------------------------------------- script and digest

// One line of a script as the assistant wrote it (not trimmed, not
// normalised), with the section it stood under; position in the list = index.
// The agent tools' script argument reads into this record.
struct ScriptLine {
  std::optional<std::string> section;
  std::string line;
};

// Longest common word subsequence of `line` and `text` (both normalised) over
// the line's word count; 0 for an empty line.
double coverage(std::string_view line, std::string_view text);
// Matches every take to its best script line (coverage at least 0.5), then
// regroups the takes and picks the best of each group again.
void apply_script(std::vector<Take>& takes, const std::vector<ScriptLine>& script);
// A short plain-text summary of the map for the assistant.
std::string digest(const MediaMap& map);

}  // namespace agent::media_map
