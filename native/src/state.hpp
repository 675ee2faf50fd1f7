#pragma once
// Process-wide state of the shell, registered once at setup and never replaced.
#include <atomic>
#include <filesystem>
#include <memory>

namespace state {

struct AppState {
  std::filesystem::path ffmpeg_path;   // found once at start-up, unchanged afterwards
  std::filesystem::path ffprobe_path;
  // Render cancellation: set by cancel_generation, cleared when a render starts.
  std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace state
