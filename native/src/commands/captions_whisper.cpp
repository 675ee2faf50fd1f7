// The whisper.cpp recogniser.
#include "commands/captions.hpp"

namespace commands::captions {

support::Result<std::unique_ptr<Recognizer>> load_whisper(const std::filesystem::path&) {
  return support::error("Could not load the speech model: not available yet");
}

}  // namespace commands::captions
