/*
 * Runs one named command without a window and writes its outcome as text lines. drive() parses the
 * arguments, builds a HeadlessApp whose event sink writes lines, and passes both to call(), which
 * turns the table's callback into a blocking wait. Events can arrive from other threads before the
 * final line, so one mutex in drive() guards the writer.
 */
#include "commands/headless.hpp"

#include "agent/mod.hpp"
#include <future>
#include <memory>
#include <mutex>

#include "agent/mod.hpp"
#include "sidecar.hpp"
#include "state.hpp"
#include "support/paths.hpp"

namespace commands {

HeadlessApp::HeadlessApp(Options options) : options_(std::move(options)) {
  auto app_state = std::make_shared<state::AppState>();
  app_state->ffmpeg_path = lib::resolve_sidecar("ffmpeg");
  app_state->ffprobe_path = lib::resolve_sidecar("ffprobe");
  state_.manage(std::move(app_state));
  state_.manage(agent::AgentState::create());
}

support::Result<std::filesystem::path> HeadlessApp::app_data_dir() const {
  if (options_.data_dir) return *options_.data_dir;
  return support::paths::app_data_dir();
}

support::Result<std::filesystem::path> HeadlessApp::resource_dir() const {
  if (options_.resource_dir) return *options_.resource_dir;
  return support::paths::resource_dir();
}

void HeadlessApp::emit(std::string_view event, std::string payload_json) {
  // The lock is held while the sink runs, so a sink must not call emit() on the same thread:
  // std::mutex is not recursive.
  std::lock_guard lock(emit_mutex_);
  if (options_.on_event) options_.on_event(event, payload_json);
}

Reply call(const CommandTable& table, AppHandle& app, std::string_view name,
           support::json::Document args) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto reply = promise->get_future();
  // The callback co-owns the promise and has to run exactly once. A second set_value would throw,
  // and without a first one get() below would wait forever, since this frame keeps the promise
  // alive.
  if (!table.invoke(app, name, std::move(args),
                    [promise](Reply r) { promise->set_value(std::move(r)); }))
    return support::error(not_found(name));
  return reply.get();
}

namespace {

// JSON text holds raw line breaks only as white space (inside strings they are
// escaped), so blanks in their place keep one record per line.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

std::string error_line(std::string_view message) {
  std::string out = "error ";
  support::json::append_string(out, message);
  return one_line(std::move(out));
}

constexpr std::string_view kUsage =
    "usage: montavo-call [--data-dir DIR] [--resource-dir DIR] COMMAND [JSON-ARGS]";

}  // namespace

int drive(const CommandTable& table, std::span<const std::string> args,
          const std::function<void(std::string_view line)>& write_line) {
  // Events of other threads and the final line never interleave.
  std::mutex lines_mutex;
  auto line = [&](std::string_view text) {
    std::lock_guard lock(lines_mutex);
    write_line(text);
  };
  HeadlessApp::Options options;
  std::optional<std::string> command, json_args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Options count only before the command word. For --data-dir /tmp/a list_projects {} the first
    // pass takes two arguments through ++i, then the command and its JSON follow; a third plain
    // word is a usage error.
    if (!command && (a == "--data-dir" || a == "--resource-dir")) {
      if (i + 1 >= args.size()) {
        line(error_line(kUsage));
        return 1;
      }
      (a == "--data-dir" ? options.data_dir : options.resource_dir) = args[++i];
    } else if (!command) {
      command = a;
    } else if (!json_args) {
      json_args = a;
    } else {
      line(error_line(kUsage));
      return 1;
    }
  }
  if (!command) {
    line(error_line(kUsage));
    return 1;
  }
  auto doc = support::json::parse(json_args ? *json_args : "{}");
  if (!doc) {
    line(error_line("JSON-ARGS: " + doc.error()));
    return 1;
  }

  // Events arrive on any thread; HeadlessApp hands them over one at a time.
  options.on_event = [&line](std::string_view event, const std::string& payload) {
    line(one_line("event " + std::string(event) + " " + payload));
  };
  // Declared after the mutex and the line writer, so it is destroyed before them and the sink's
  // references hold for its whole life.
  HeadlessApp app(std::move(options));
  auto reply = call(table, app, *command, std::move(*doc));
  if (!reply) {
    line(error_line(reply.error()));
    return 1;
  }
  line(one_line("ok " + *reply));
  return 0;
}

}  // namespace commands
