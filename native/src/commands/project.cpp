/*
 * Loads and saves project files at given paths, shows a path in the desktop's file manager and
 * asks ffmpeg for its version. Failures travel as Result values with a readable prefix, except in
 * the version functions, which answer a fixed word instead. Showing a file tries D-Bus first and
 * falls back to xdg-open on its folder. bind() adapts these functions to the command table, and no
 * state is kept between calls.
 */
#include "commands/project.hpp"

#include <gio/gio.h>

#include <string_view>
#include <system_error>
#include <vector>

#include "state.hpp"
#include "support/atomic_file.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace commands::project {

namespace fs = std::filesystem;
using support::json::Value;

support::Result<Value> load_project(const fs::path& path) {
  auto text = support::read_file(path);
  if (!text) return support::error(support::fmt("Failed to read project file: {}", text.error()));
  // Checked before parsing, so that a wrong encoding gets a read error of its own instead of a
  // parse error.
  if (!support::is_utf8(*text))
    return support::error(
        support::fmt("Failed to read project file: {}", "stream did not contain valid UTF-8"));
  auto doc = support::json::parse(*text);
  if (!doc) return support::error(support::fmt("Failed to parse project file: {}", doc.error()));
  if (!doc->value.is_object()) return support::error("Project file is not a JSON object");
  return std::move(doc->value);
}

support::Result<void> save_project(const fs::path& path, const Value& project) {
  // A value that load_project() would refuse to load again is stopped here, before the file is
  // touched.
  if (!project.is_object()) return support::error("Project must be a JSON object");
  const std::string bytes = support::json::write_pretty(project);
  auto written = support::replace_file(path, bytes);
  if (!written)
    return support::error(support::fmt("Failed to write project file: {}", written.error()));
  return {};
}

namespace {

// Asks the session's file manager to show the file selected. False when there
// is no session bus or no file manager answers. A private connection, closed
// again, so nothing of the bus stays behind in the process.
bool show_item(const fs::path& file) {
  GError* error = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return false;
  }
  // A bus address needs both flags: one authenticates as a client, the other performs the Hello
  // exchange that gives the connection its name.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GFile* gfile = g_file_new_for_path(file.c_str());
  char* uri = g_file_get_uri(gfile);
  g_object_unref(gfile);
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  g_free(uri);
  // This call waits at most 3000 ms, so a hanging file manager holds up the caller for three
  // seconds before the fallback. g_variant_new consumes the builder, and the call takes over the
  // floating parameters, so neither is freed here.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
  // The reply has its own reference and outlives the connection, so closing first covers both
  // outcomes below.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

support::Result<void> reveal(const fs::path& path) {
  fs::path target = path;
  std::error_code ec;
  const auto st = fs::status(path, ec);
  // Missing paths and folders skip this branch and go to xdg-open as given.
  if (!ec && fs::exists(st) && !fs::is_directory(st)) {
    // Made absolute because a bare "out.mp4" has an empty parent; in /home/u it becomes
    // /home/u/out.mp4 and the fallback opens /home/u.
    const fs::path file = fs::absolute(path, ec);
    if (!ec && show_item(file)) return {};
    target = file.parent_path();  // the platform's fallback: open the folder holding it
  }
  support::process::Command command;
  command.program = "xdg-open";
  command.args = {target.string()};
  return support::process::spawn_detached(command);
}

support::Result<void> open_in_finder(const fs::path& path) {
  auto shown = reveal(path);
  if (!shown) return support::error(support::fmt("Failed to open Finder: {}", shown.error()));
  return {};
}

std::string version_from_output(std::string_view out) {
  std::string_view line = out.substr(0, out.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  constexpr std::string_view prefix = "ffmpeg version ";
  if (!line.starts_with(prefix)) return "unknown";
  std::string_view rest = support::trim_white(line.substr(prefix.size()));
  if (rest.empty()) return "unknown";
  // The first word: up to the first white space (ASCII is what ffmpeg writes).
  std::size_t end = rest.find_first_of(support::kAsciiWhite);
  return std::string(rest.substr(0, end));
}

std::string ffmpeg_version(const fs::path& ffmpeg) {
  support::process::Command command;
  command.program = ffmpeg;
  command.args = {"-version"};
  auto run = support::process::run(command);
  // A program that cannot be started and one that exits with failure are answered alike.
  if (!run || !run->status.success()) return "not found";
  return version_from_output(support::utf8_lossy(run->out));
}

void bind(CommandTable& table) {
  table.add("load_project", Runs::main, [](const Invocation& inv) -> Reply {
    auto path = inv.arg<support::json::PathText>("path");
    auto value = load_project(path);
    if (!value) return std::move(value).take_error();
    return support::json::write_value(*value);
  });
  table.add("save_project", Runs::main, [](const Invocation& inv) -> Reply {
    auto path = inv.arg<support::json::PathText>("path");
    auto project = inv.arg<Value>("project");
    auto saved = save_project(path, project);
    if (!saved) return std::move(saved).take_error();
    return reply_null();
  });
  table.add("open_in_finder", Runs::main, [](const Invocation& inv) -> Reply {
    auto path = inv.arg<support::json::PathText>("path");
    auto opened = open_in_finder(path);
    if (!opened) return std::move(opened).take_error();
    return reply_null();
  });
  table.add("get_ffmpeg_version", Runs::main, [](const Invocation& inv) -> Reply {
    auto app_state = inv.app().state().try_get<state::AppState>();
    if (!app_state) return reply(std::string("not found"));
    return reply(ffmpeg_version(app_state->ffmpeg_path));
  });
}

}  // namespace commands::project
