#pragma once
// The agent service as the shell starts and ends it. The service itself is not
// built yet: its state exists and stays empty, it never starts, and the final
// exit only removes a stale connection file.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace commands {
class AppHandle;
}

namespace agent {

struct AgentState {
  mutable std::mutex mutex;
  bool running = false;              // the endpoint is up
  std::uint64_t next_call = 1;       // numbers of forwarded calls
  std::string key;                   // access key, empty until read
  std::optional<std::string> error;  // last start error

  static std::shared_ptr<AgentState> create();  // empty, as at start-up
};

// Starts the service in the background when it is enabled; returns at once.
void start_if_enabled(commands::AppHandle& app);
// In headless mode hides the window "main".
void hide_if_headless(commands::AppHandle& app);
// Final exit: removes agent_connection.json from the app data folder; every
// failure is ignored. The server is not stopped; it ends with the process.
void on_exit(commands::AppHandle& app);

}  // namespace agent
