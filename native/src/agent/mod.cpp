#include "agent/mod.hpp"

#include <filesystem>
#include <system_error>

#include "commands/table.hpp"

namespace agent {

std::shared_ptr<AgentState> AgentState::create() { return std::make_shared<AgentState>(); }
std::shared_ptr<AgentState> AgentState::create(Options options) {
  return std::make_shared<AgentState>(options);
}

std::string AgentState::token() const {
  std::lock_guard lock(token_mutex_);
  return token_;
}

std::optional<std::string> AgentState::error() const {
  std::lock_guard lock(error_mutex_);
  return error_;
}

std::optional<Running> AgentState::running() const {
  std::lock_guard lock(running_mutex_);
  if (!running_) return std::nullopt;
  return Running{running_->url, running_->port, nullptr};
}

void start_if_enabled(commands::AppHandle&) {}

void hide_if_headless(commands::AppHandle&) {}

void on_exit(commands::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return;
  std::error_code ec;
  std::filesystem::remove(*dir / "agent_connection.json", ec);
}

}  // namespace agent
