// Media map access: the speech model and the cached map of a recording.
#include <system_error>

#include "agent/tools.hpp"
#include "commands/captions.hpp"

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

}  // namespace agent::tools
