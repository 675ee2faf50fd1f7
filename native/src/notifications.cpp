/*
 * Fetches the product's notices, hides those the user has dismissed and registers the two commands
 * that expose this to the page. fetch() asks the service first and then filters the reply against
 * the state file; dismiss() reads that file, adds an id and writes it back under a lock. The file
 * is the only record of dismissals: nothing is cached in memory, so each fetch sees what the last
 * completed dismissal wrote.
 */
#include "notifications.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "commands/table.hpp"
#include "lib/config.hpp"
#include "server.hpp"
#include "support/atomic_file.hpp"
#include "support/text.hpp"

namespace notifications {

std::filesystem::path state_path(const std::filesystem::path& app_data_dir) {
  return app_data_dir / "notifications.json";
}

NotificationsState read_state(const std::filesystem::path& file) {
  auto text = support::read_file(file);
  if (!text) return {};
  auto state = support::json::read_text<NotificationsState>(*text);
  // A parse error is dropped here on purpose of the contract: callers get an empty list, and the
  // next successful dismissal writes a fresh file over the malformed one.
  return state ? std::move(state).value() : NotificationsState{};
}

support::Result<void> write_state(const std::filesystem::path& file,
                                  const NotificationsState& state) {
  std::error_code ec;
  // A folder that already exists is not an error here, so this is a no-op after the first write.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return support::error(support::error_text(ec));
  return support::write_file(file, support::json::write_pretty(support::json::to_value(state)));
}

support::Result<std::vector<AppNotification>> fetch(std::string_view origin,
                                                    const std::filesystem::path& state_file) {
  auto reply =
      server::get_json<NotificationsReply>(origin, "/api/notifications",
                                           {{"app_version", lib::config::app().identity.version},
                                            {"platform", std::string(lib::config::platform)}});
  // A failed request returns before the state file is touched.
  if (!reply) return std::move(reply).take_error();

  const NotificationsState state = read_state(state_file);
  std::vector<AppNotification> shown;
  for (auto& n : reply->notifications) {
    if (std::find(state.dismissed.begin(), state.dismissed.end(), n.id) != state.dismissed.end())
      continue;
    // Only a secure link may be offered; a label without a link means nothing.
    if (!n.cta_url || !n.cta_url->starts_with("https://")) {
      n.cta_url.reset();
      n.cta_label.reset();
    }
    shown.push_back(std::move(n));
  }
  return shown;
}

support::Result<void> dismiss(const std::filesystem::path& state_file, const std::string& id) {
  // Dismissals run as pool tasks: without this, two of them read the same state
  // and the later write drops the other's id (or the writes interleave).
  static std::mutex writing;
  std::lock_guard lock(writing);
  NotificationsState state = read_state(state_file);
  // A repeated id succeeds without a write and keeps its old place in the list, so dismissing it
  // again does not make it newer.
  if (std::find(state.dismissed.begin(), state.dismissed.end(), id) != state.dismissed.end())
    return {};
  state.dismissed.push_back(id);
  // Ids are appended, so the oldest are at the front. With 200 stored, the push makes 201, end
  // minus 200 is the second element, and just the first is erased. A longer list read from disk is
  // cut to 200 in the same step.
  if (state.dismissed.size() > max_dismissed)
    state.dismissed.erase(state.dismissed.begin(),
                          state.dismissed.end() - static_cast<std::ptrdiff_t>(max_dismissed));
  return write_state(state_file, state);
}

void bind(commands::CommandTable& table) {
  using commands::Invocation;
  using commands::Reply;
  using commands::Runs;
  table.add("fetch_notifications", Runs::task, [](const Invocation& inv) -> Reply {
    // Without a data folder nothing was ever dismissed.
    auto dir = inv.app().app_data_dir();
    // An empty path opens no file, so read_state() gives its empty default and fetch() filters
    // nothing.
    auto shown =
        fetch(lib::config::service_origin(), dir ? state_path(*dir) : std::filesystem::path());
    if (!shown) return std::move(shown).take_error();
    return commands::reply(*shown);
  });
  table.add("dismiss_notification", Runs::task, [](const Invocation& inv) -> Reply {
    auto id = inv.arg<std::string>("id");
    auto dir = inv.app().app_data_dir();
    // Unlike fetching, dismissing needs the folder, since there would be nowhere to record the id.
    if (!dir) return support::error(support::fmt("No app data folder: {}", dir.error()));
    auto done = dismiss(state_path(*dir), id);
    if (!done) return std::move(done).take_error();
    return commands::reply_null();
  });
}

}  // namespace notifications
