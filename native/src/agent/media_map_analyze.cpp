// The analysis of one recording: cache lookup, then the stages (the sound and
// the pictures side by side), then the cache write.
#include <future>
#include <system_error>

#include "agent/media_map.hpp"
#include "commands/captions.hpp"
#include "ffmpeg/probe.hpp"
#include "support/numbers.hpp"
#include "support/text.hpp"

namespace agent::media_map {

namespace fs = std::filesystem;

// These are the stages analyze() runs when the caller passes none of its own. It tests only vision
// for being set. It calls read_pcm for every recording with sound, and transcribe when there is a
// speech model too, so a custom set needs those two in these cases.
Stages default_stages() {
  Stages s;
  s.read_pcm = [](const fs::path& ffmpeg, const std::string& path) {
    return commands::captions::read_pcm(ffmpeg, path);
  };
  // The file was probed and decoded for speech activity already, with the
  // probe and the command line that transcribe() would run again.
  s.transcribe = [](const Tools& tools, const std::string&,
                    const std::vector<float>& samples) -> support::Result<std::vector<Word>> {
    // The model is dereferenced unchecked: analyze() calls this stage only when tools.model has a
    // value.
    auto words = MONTAVO_TRY(commands::captions::transcribe_samples(*tools.model, samples));
    std::vector<Word> out;
    out.reserve(words.size());
    for (auto& w : words) out.push_back({std::move(w.text), w.start, w.end});
    return out;
  };
  s.vision = [](const fs::path& ffmpeg, const std::string& path, const fs::path& folder,
                double duration) { return vision_layers(ffmpeg, path, folder, duration); };
  return s;
}

// ---------------------------------------------------------------- analysis

support::Result<MediaMap> analyze(const Tools& tools, const fs::path& path) {
  return analyze(tools, path, default_stages());
}

support::Result<MediaMap> analyze(const Tools& tools, const fs::path& path, const Stages& stages) {
  // A key that can't be made is no error yet. The lookup is skipped, and the same call further
  // down reports the failure if it persists.
  if (auto key = file_key(path))
    if (auto cached = read_cache(tools.maps, *key, tools.model.has_value()))
      return std::move(*cached);

  MediaMap map;
  map.path = support::path_text(path);
  auto info = MONTAVO_TRY(ffmpeg::probe::probe_clip(tools.ffprobe, map.path));
  map.duration = info.duration_secs;
  map.width = info.width;
  map.height = info.height;
  map.fps = info.fps;
  map.has_audio = info.has_audio;

  // From here the key is required, because it names the folder that takes the sheet, the vision
  // stage's files and the cache entry.
  map.key = MONTAVO_TRY(file_key(path));
  fs::path folder = tools.maps / map.key;
  {
    std::error_code ec;
    // A folder left by an earlier run is fine: create_directories sets no error for one that
    // exists.
    fs::create_directories(folder, ec);
    if (ec)
      return support::error(
          support::fmt("Can't create {}: {}", support::path_text(folder), support::error_text(ec)));
  }

  // The sound (speech activity, then the words), the loudness and the pictures
  // read the file side by side; the map takes their results in stage order.
  struct Sound {
    std::vector<Span> speech;
    // Unset means that no model was there to listen; an empty list means that it heard no words.
    std::optional<std::vector<Word>> words;
  };
  // Both futures are declared after `map` so that they are destroyed before it. A future from
  // std::async waits for its task in its destructor, and the tasks read `map` by reference. While
  // they run, this thread must not change map.path or map.duration.
  std::future<support::Result<Sound>> sound;
  std::future<Loudness> loudness;
  if (map.has_audio) {
    sound = std::async(std::launch::async, [&]() -> support::Result<Sound> {
      Sound out;
      auto samples = MONTAVO_TRY(stages.read_pcm(tools.ffmpeg, map.path));
      out.speech = speech_spans(samples, map.duration);
      if (tools.model) {
        auto raw = MONTAVO_TRY(stages.transcribe(tools, map.path, samples));
        std::vector<Word> words;
        words.reserve(raw.size());
        for (Word& w : raw) {
          // Words that are blank after trimming are dropped here, so they don't count towards the
          // pace of a sentence or take.
          std::string_view t = support::trim_white(w.t);
          if (t.empty()) continue;
          words.push_back({std::string(t), w.s, w.e});
        }
        out.words = std::move(words);
      }
      return out;
    });
    loudness = std::async(std::launch::async, [&] {
      return loudness_between(tools.ffmpeg, map.path, 0, std::nullopt);
    });
  } else {
    map.notes.emplace_back("No audio track: no speech, words or takes.");
    // Without sound the whole recording counts as one silence. The words stay unset, so no takes
    // are built.
    map.silences.push_back({0, map.duration});
  }
  if (!tools.model && map.has_audio)
    map.notes.emplace_back(
        "Words, sentences and takes need the speech model: ask the user to turn on Captions "
        "once in Montavo (it downloads the model), then analyse again.");

  // Scene cuts and the contact sheet from one decode, under the sheet's input
  // options (it overwrites). When that run fails, each runs alone again, so
  // that each stage gets its own note.
  SheetPlan plan = sheet_plan(map.duration);
  std::string sheet_path = support::path_text(folder / "sheet.jpg");
  std::vector<std::string> scenes_run = scene_args(map.path);
  std::vector<std::string> sheet_run = sheet_args(map.path, plan, sheet_path);
  support::Result<std::string> scenes = run(tools.ffmpeg, one_decode({sheet_run, scenes_run}));
  // One run made both, so at first they share its result: the sheet needs only the success, the
  // scenes also the output.
  support::Result<std::string> sheet = scenes;
  if (!scenes) {
    scenes = run(tools.ffmpeg, scenes_run);
    sheet = run(tools.ffmpeg, sheet_run);
  }
  if (scenes)
    map.scenes = parse_showinfo_times(*scenes);
  else
    map.notes.push_back("Scene detection failed: " + scenes.error());
  if (!sheet) {
    map.notes.push_back("Contact sheet failed: " + sheet.error());
  } else {
    Sheet s{sheet_path, {}, plan.cols};
    s.times.reserve(plan.tiles);
    // Each tile's time is its index times the step: with a step of 2.5 s the tiles stand at 0,
    // 2.5, 5 and so on.
    for (std::uint64_t i = 0; i < plan.tiles; ++i)
      s.times.push_back(support::numbers::round_hundredths(static_cast<double>(i) * plan.step));
    map.sheet = std::move(s);
  }

  if (stages.vision) {
    auto layers = stages.vision(tools.ffmpeg, map.path, folder, map.duration);
    if (!layers) {
      map.notes.push_back("On-screen text and faces failed: " + layers.error());
    } else {
      // The bands are worked out before the two lists are moved into the map. All three fields are
      // set together or not at all.
      map.safe_bands = vision::safe_bands(layers->texts, layers->faces, 0, map.duration);
      map.screen_text = std::move(layers->texts);
      map.faces = std::move(layers->faces);
    }
  }

  if (map.has_audio) {
    map.loudness = loudness.get();
    // A failed decode or transcription ends the analysis with no cache written, while a failed
    // picture stage leaves only a note.
    auto heard = MONTAVO_TRY(sound.get());
    map.speech = std::move(heard.speech);
    map.silences = silences_of(map.speech, map.duration);
    if (heard.words) {
      // The sentences are built before the words are moved away.
      map.sentences = sentences_of(*heard.words);
      map.words = std::move(heard.words);
    }
  }
  if (map.words) {
    // Takes are split at silences and scene cuts, so this step waits until both the sound and the
    // pictures are in the map.
    map.takes = takes_of(*map.words, map.sentences, map.silences, map.scenes);
    group_takes(map.takes);
  }

  MONTAVO_TRY_VOID(write_cache(map, folder));
  return map;
}

}  // namespace agent::media_map
