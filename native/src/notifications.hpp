#pragma once
// Notices of the product web service: fetched on demand, filtered by the user's
// dismissals (notifications.json in the app data folder) and by safe links.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace commands {
class CommandTable;
}

namespace notifications {

inline std::string default_kind() { return "info"; }
inline std::string default_display() { return "banner"; }

struct AppNotification {
  std::string id;
  std::string title;
  std::string body;
  std::string kind = default_kind();
  std::string display = default_display();
  std::optional<std::string> cta_label;
  std::optional<std::string> cta_url;
  std::optional<std::string> date;
};
MONTAVO_RECORD(AppNotification, (id, required), (title, required), (body, defaulted),
               (kind, defaulted), (display, defaulted), (cta_label, optional), (cta_url, optional),
               (date, optional))

struct NotificationsReply {
  std::vector<AppNotification> notifications;
};
MONTAVO_RECORD(NotificationsReply, (notifications, defaulted))

// Dismissed ids, oldest first, at most `max_dismissed`.
struct NotificationsState {
  std::vector<std::string> dismissed;
};
MONTAVO_RECORD(NotificationsState, (dismissed, defaulted))

inline constexpr std::size_t max_dismissed = 200;

std::filesystem::path state_path(const std::filesystem::path& app_data_dir);

// A missing, unreadable or malformed file reads as no dismissals.
NotificationsState read_state(const std::filesystem::path& file);
// Creates the file's folder, writes the pretty document in one plain write.
support::Result<void> write_state(const std::filesystem::path& file,
                                  const NotificationsState& state);

// GET <origin>/api/notifications?app_version=..&platform=.., minus dismissed
// notices, calls to action kept only with an "https://" link.
support::Result<std::vector<AppNotification>> fetch(std::string_view origin,
                                                    const std::filesystem::path& state_file);

// Appends `id` (once) and keeps the most recent `max_dismissed`.
support::Result<void> dismiss(const std::filesystem::path& state_file, const std::string& id);

// fetch_notifications, dismiss_notification
void bind(commands::CommandTable& table);

}  // namespace notifications
