#pragma once
// An application handle without a window, for montavo-call and the tests: fixed
// or default folders, AppState registered, events handed to a callback.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/table.hpp"

namespace commands {

class HeadlessApp : public AppHandle {
 public:
  using EventSink = std::function<void(std::string_view event, const std::string& payload_json)>;

  struct Options {
    // None: the platform's folders (support::paths).
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> resource_dir;
    // Called for every event, one at a time (emit() serialises the calls).
    EventSink on_event;
  };

  // Registers AppState with ffmpeg and ffprobe found by lib::resolve_sidecar.
  explicit HeadlessApp(Options options);

  support::Result<std::filesystem::path> app_data_dir() const override;
  support::Result<std::filesystem::path> resource_dir() const override;
  void emit(std::string_view event, std::string payload_json) override;
  support::ManagedState& state() override { return state_; }

 private:
  Options options_;
  std::mutex emit_mutex_;
  support::ManagedState state_;
};

// Runs one request to its reply through `table`, waiting for task commands:
// the result's JSON text, or the error text (an unknown name included).
Reply call(const CommandTable& table, AppHandle& app, std::string_view name,
           support::json::Document args);

// The whole of montavo-call on a given table:
//   [--data-dir DIR] [--resource-dir DIR] COMMAND [JSON-ARGS]
// Writes "event NAME PAYLOAD-JSON" per event and then "ok RESULT-JSON" or
// "error "TEXT"" (a JSON string) through `line`, each without its line break
// and never containing one; missing JSON-ARGS means {}. Answers the exit
// status: 0 for ok, 1 otherwise (bad usage included).
int drive(const CommandTable& table, std::span<const std::string> args,
          const std::function<void(std::string_view line)>& line);

}  // namespace commands
