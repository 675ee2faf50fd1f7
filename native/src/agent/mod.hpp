#pragma once
// The agent service: its process-wide state, settings (agent.json), access key
// (agent_key), connection file (agent_connection.json), start and stop, the
// forwarding of tool calls to the window and the status record. The checks of
// paths an assistant names are in agent/folders.
//
// Threads: every operation here blocks and may run on any thread; start, stop,
// forward and the settings updates are meant for worker threads (forward waits
// for the window for up to the reply time limit). Each field of AgentState has
// its own lock; no operation holds two of them at once or one across a wait.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace commands {
class AppHandle;
class CommandTable;
}

namespace agent {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint16_t kDefaultPort = 47815;
inline constexpr std::chrono::seconds kReplyLimit{180};

// The answer of a forwarded call: the window's value, or an error text.
using CallAnswer = support::Result<support::json::Value>;

// Dropping the last copy (or calling fire) stops the endpoint it belongs to:
// it stops accepting, finishes the requests in progress and ends.
class Shutdown {
 public:
  // `stop` asks the server to stop; `ended` becomes ready when it has ended.
  Shutdown(std::function<void()> stop, std::shared_future<void> ended)
      : stop_(std::move(stop)), ended_(std::move(ended)) {}
  ~Shutdown() { fire(); }
  Shutdown(const Shutdown&) = delete;
  Shutdown& operator=(const Shutdown&) = delete;
  void fire();  // once; later calls do nothing
  // Blocks until the server has answered its last request and ended.
  void wait_ended() const;

 private:
  std::mutex mutex_;
  std::function<void()> stop_;
  std::shared_future<void> ended_;
};

struct Running {
  std::string url;  // "http://127.0.0.1:{port}/mcp"
  std::uint16_t port = 0;
  std::shared_ptr<Shutdown> shutdown;
};

struct Activity {
  std::optional<std::string> client;  // name given at the last initialize
  std::optional<Clock::time_point> seen;  // last authorised request
  std::optional<Clock::time_point> call;  // last tool call
};

// One waiting forwarded call: the window's answer is handed over once.
class PendingCall {
 public:
  void answer(CallAnswer a);
  // Waits until an answer arrives, the deadline passes (none), or the call is
  // dropped without an answer (dropped() true).
  std::optional<CallAnswer> wait_until(Clock::time_point deadline);
  void drop();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<CallAnswer> answer_;
  bool dropped_ = false;
};

class AgentState {
 public:
  struct Options {
    std::uint16_t port = kDefaultPort;         // the port tried first
    std::chrono::milliseconds reply_limit = kReplyLimit;  // forwarded calls
  };
  AgentState() = default;
  explicit AgentState(Options options) : options_(options) {}
  ~AgentState();  // calls still waiting are dropped
  AgentState(const AgentState&) = delete;
  AgentState& operator=(const AgentState&) = delete;
  static std::shared_ptr<AgentState> create();  // the initial values
  static std::shared_ptr<AgentState> create(Options options);

  const Options& options() const { return options_; }

  std::string token() const;
  void set_token(std::string key);

  void saw_request();
  void saw_client(std::optional<std::string> name);
  void saw_call();
  Activity activity() const;
  void set_activity(Activity a);  // tests age the activity with it
  void clear_activity();

  std::optional<std::string> error() const;
  void set_error(std::optional<std::string> text);

  // The live endpoint's URL and port, or none while stopped.
  std::optional<Running> running() const;

  std::uint64_t next_id() { return next_id_.fetch_add(1); }

  // Waiting calls, for forward, agent_reply and stop.
  std::shared_ptr<PendingCall> add_pending(std::uint64_t id);
  std::shared_ptr<PendingCall> take_pending(std::uint64_t id);
  std::vector<std::shared_ptr<PendingCall>> take_all_pending();
  std::size_t pending_count() const;

 private:
  friend support::Result<std::string> start(commands::AppHandle& app);
  friend void stop(commands::AppHandle& app);
  // Replaces the record; the replaced one (its server stops) is handed back so
  // it ends outside the lock.
  std::optional<Running> replace_running(std::optional<Running> next);

  Options options_;
  mutable std::mutex pending_mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<PendingCall>> pending_;
  mutable std::mutex running_mutex_;
  std::optional<Running> running_;
  std::atomic<std::uint64_t> next_id_{1};
  mutable std::mutex token_mutex_;
  std::string token_;
  mutable std::mutex error_mutex_;
  std::optional<std::string> error_;
  mutable std::mutex activity_mutex_;
  Activity activity_;
};

// The managed AgentState of `app` (a wiring bug throws std::logic_error).
AgentState& state_of(commands::AppHandle& app);

// ---------------------------------------------------------------- settings

struct AgentSettings {
  bool enabled = false;
  std::vector<std::string> allowed_folders;
  std::vector<std::string> seen_clients;
};
MONTAVO_RECORD(AgentSettings, (enabled, defaulted), (allowed_folders, defaulted),
               (seen_clients, defaulted))

struct Connection {
  std::string url;
  std::string token;
  std::uint32_t pid = 0;
};
MONTAVO_RECORD(Connection, (url, required), (token, required), (pid, required))

// "No app data folder: {}" with the resolver's text.
support::Result<std::filesystem::path> data_dir(commands::AppHandle& app);

// Writes `bytes` to a file that is private from its first byte: opened without
// following a link, created 0600, written, flushed to disk and set to 0600 (an
// existing wider file is narrowed). The error is the system's text.
support::Result<void> write_private(const std::filesystem::path& path, std::string_view bytes);

// The stored settings; the defaults when the file is missing or cannot be read
// as AgentSettings (never fails).
AgentSettings read_settings(commands::AppHandle& app);
// The same, but a file that exists and cannot be read or is malformed is an
// error (the reason); a missing file or folder gives the defaults.
support::Result<AgentSettings> load_settings(commands::AppHandle& app);
// Writes the whole record atomically (temporary file, flush, rename), keeping
// the file's mode; the data folder is created (0700) when missing.
support::Result<void> write_settings(commands::AppHandle& app, const AgentSettings& settings);
// What a change does with a file that exists but cannot be read: `keep` leaves
// it untouched (logged), `replace` writes the defaults plus the change.
enum class Damaged { keep, replace };
// Read, change, write under the process-wide settings lock.
support::Result<void> update_settings(commands::AppHandle& app,
                                      const std::function<bool(AgentSettings&)>& change,
                                      Damaged damaged = Damaged::keep);
void remember_client(commands::AppHandle& app, const std::string& name);
void forget_client(commands::AppHandle& app, const std::string& name);

// Client names remembered: at most this many, each cut to this many characters.
inline constexpr std::size_t kMaxClients = 100;
inline constexpr std::size_t kMaxClientName = 200;

// ---------------------------------------------------------------- key, start, stop

std::string make_key();  // 64 lower-case hexadecimal digits from the system's random source
support::Result<std::string> load_key(commands::AppHandle& app);
// While serving: the key in use (the file rewritten with it when missing or
// different); otherwise load_key.
support::Result<std::string> agent_key(commands::AppHandle& app);
support::Result<std::string> new_agent_key(commands::AppHandle& app);

// Starts the endpoint unless it runs; answers its URL. Blocks for the bind only.
support::Result<std::string> start(commands::AppHandle& app);
support::Result<void> write_connection(commands::AppHandle& app);
// Stops the endpoint (requests in progress still get their answers), clears
// error and activity, removes the connection file when it is ours or stale and
// ends every waiting call with "Agent Mode was turned off.".
void stop(commands::AppHandle& app);
// Final exit: removes the connection file when it is ours or stale.
void on_exit(commands::AppHandle& app);

// Whether `pid` is a live Montavo process.
bool is_live_montavo(pid_t pid);

// ---------------------------------------------------------------- forwarding

// Hands one tool call to the window (event "agent-call" {args, id, tool}, held
// until the page listens for it) and waits for its agent_reply, at most the
// state's reply limit from now. Failures: "Couldn't reach the Montavo window:
// {}", "The Montavo window didn't answer within {} s.", "The Montavo window
// dropped the call." (the page that had it went away), "Agent Mode was turned
// off.", or the window's own error.
CallAnswer forward(commands::AppHandle& app, std::string_view tool, support::json::Value args);
// The window's answer to call `id`; unknown or late ids are ignored.
void agent_reply(AgentState& state, std::uint64_t id, bool ok, support::json::Value result);

// ---------------------------------------------------------------- status, switches

struct AgentInfo {
  bool enabled = false;
  bool running = false;
  std::optional<std::string> url;
  std::optional<std::string> error;
  std::vector<std::string> allowed_folders;
  std::optional<std::string> home;
  std::string stdio_command;
  std::string platform = "linux";
  std::optional<std::string> desktop_config;
  std::optional<std::string> client;
  std::optional<std::uint64_t> seen_secs;
  std::optional<std::uint64_t> call_secs;
};
MONTAVO_RECORD(AgentInfo, (enabled, required), (running, required), (url, optional),
               (error, optional), (allowed_folders, required), (home, optional),
               (stdio_command, required), (platform, required), (desktop_config, optional),
               (client, optional), (seen_secs, optional), (call_secs, optional))

inline constexpr std::string_view kHeadlessFlag = "--agent-headless";

// Whether "--agent-headless" is among the process arguments (program path included).
bool headless();
bool headless(const std::vector<std::string>& args);
// Whether the environment asks for the service (MONTAVO_AGENT exactly "1").
bool env_wants_agent();

void start_if_enabled(commands::AppHandle& app);
void hide_if_headless(commands::AppHandle& app);
AgentInfo agent_info(commands::AppHandle& app);
support::Result<AgentInfo> set_agent_enabled(commands::AppHandle& app, bool enabled);

// ---------------------------------------------------------------- commands

// agent_key, new_agent_key, agent_info, set_agent_enabled, set_agent_folders, agent_reply.
void bind(commands::CommandTable& table);

}  // namespace agent
