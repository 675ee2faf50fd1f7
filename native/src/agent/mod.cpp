#include "agent/mod.hpp"

#include <filesystem>
#include <system_error>

#include "commands/table.hpp"

namespace agent {

std::shared_ptr<AgentState> AgentState::create() { return std::make_shared<AgentState>(); }

void start_if_enabled(commands::AppHandle&) {
  // No service in this build: never enabled, so nothing starts and nothing fails.
}

void hide_if_headless(commands::AppHandle&) {
  // Headless mode belongs to the service; without it the window always shows.
}

void on_exit(commands::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return;
  std::error_code ec;
  std::filesystem::remove(*dir / "agent_connection.json", ec);
}

}  // namespace agent
