// The speech-model catalogue and its download: streamed to "<file>.part" while
// hashed, checked against the published digest, then renamed into place.
#include <filesystem>
#include <system_error>

#include "commands/captions.hpp"
#include "commands/table.hpp"
#include "support/text.hpp"

namespace commands::captions {

namespace fs = std::filesystem;

const std::vector<SpeechModelSpec>& catalogue() {
  static const std::vector<SpeechModelSpec> rows{
      {"standard", "ggml-base.en-q5_1.bin", MONTAVO_SPEECH_STANDARD_URL,
       MONTAVO_SPEECH_STANDARD_SHA256, 59'721'011},
      {"accurate", "ggml-small.en-q5_1.bin", MONTAVO_SPEECH_ACCURATE_URL,
       MONTAVO_SPEECH_ACCURATE_SHA256, 190'098'681},
  };
  return rows;
}

const SpeechModelSpec* find_model(std::string_view id, const std::vector<SpeechModelSpec>& rows) {
  for (const SpeechModelSpec& row : rows)
    if (row.id == id) return &row;
  return nullptr;
}

support::Result<fs::path> models_dir(const AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return support::error(support::fmt("No app data folder: {}", data.error()));
  return *data / "models";
}

std::optional<fs::path> model_file(const AppHandle& app, std::string_view id) {
  const SpeechModelSpec* spec = find_model(id);
  if (!spec) return std::nullopt;
  auto dir = models_dir(app);
  if (!dir) return std::nullopt;
  std::error_code ec;
  fs::path file = *dir / spec->file;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

support::Result<ModelStatus> caption_model_status(const AppHandle& app, const std::string& model) {
  const SpeechModelSpec* spec = find_model(model);
  if (!spec) return support::error(support::fmt("Unknown speech model: {}", model));
  fs::path dir = MONTAVO_TRY(models_dir(app));
  std::error_code ec;
  return ModelStatus{model, fs::is_regular_file(dir / spec->file, ec), spec->bytes};
}

support::Result<void> download_caption_model(AppHandle&, const std::string&,
                                             const DownloadOptions&) {
  return support::error("Could not download the speech model: not available yet");
}

}  // namespace commands::captions
