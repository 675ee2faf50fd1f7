// Media map access: the speech model and the cached map of a recording.
#include <system_error>

#include "agent/tools/tools.hpp"
#include "commands/captions.hpp"
#include "commands/table.hpp"
#include "state.hpp"

namespace agent::tools {

namespace fs = std::filesystem;

std::optional<fs::path> speech_model(commands::AppHandle& app) {
  auto models = commands::captions::models_dir(app);
  if (!models) return std::nullopt;
  // The base model is preferred even when both are there.
  for (const char* name : {"ggml-base.en-q5_1.bin", "ggml-small.en-q5_1.bin"}) {
    std::error_code ec;
    fs::path file = *models / name;
    if (fs::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

support::Result<media_map::MediaMap> analyze(commands::AppHandle& app, const fs::path& path) {
  const auto& programs = app.state().get<state::AppState>();
  media_map::Tools context;
  context.ffmpeg = programs.ffmpeg_path;
  context.ffprobe = programs.ffprobe_path;
  context.model = speech_model(app);
  auto data = app.app_data_dir();
  if (!data) return std::move(data).take_error();
  context.maps = *data / "maps";
  const fs::path maps = context.maps;
  auto map = MONTAVO_TRY(
      blocking([context = std::move(context), path] { return media_map::analyze(context, path); }));
  // Every tool reads word, sentence and take indices of the map; one that does
  // not hold together is refused here instead of being read out of range.
  if (!media_map::consistent(map, maps / map.key))
    return support::error(
        support::fmt("The media map of {} doesn't hold together.", support::path_text(path)));
  return map;
}

}  // namespace agent::tools
