/*
 * Runs a local server that passes tool calls to the Montavo window and brings back its answers.
 * start() loads the key, binds a port, spawns the server and writes the connection file; stop()
 * takes this down and answers the calls still waiting. forward() files a PendingCall under a new
 * id, delivers it to the window and blocks until agent_reply() answers that id or the limit
 * passes. AgentState holds what the threads share, with separate mutexes for the separate parts.
 * Changes to the settings file go through update_settings(), which keeps two of them from
 * overwriting each other.
 */
#include "agent/mod.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "agent/connect.hpp"
#include "agent/folders.hpp"
#include "agent/server.hpp"
#include "commands/table.hpp"
#include "support/atomic_file.hpp"
#include "support/log.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/thread_pool.hpp"
#include "support/uuid.hpp"

namespace agent {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view target = "agent";
constexpr const char* kSettingsFile = "agent.json";
constexpr const char* kKeyFile = "agent_key";
constexpr const char* kConnectionFile = "agent_connection.json";

// Every read-modify-write of agent.json in this process, one at a time.
std::mutex& settings_mutex() {
  // A static inside the function is created on first use, and the language makes that safe between
  // threads.
  static std::mutex m;
  return m;
}

// The data folder, created private (0700) when missing.
support::Result<fs::path> ensure_data_dir(commands::AppHandle& app) {
  auto dir = MONTAVO_TRY(data_dir(app));
  auto made = support::paths::make_private_dir(dir);
  switch (made.fault) {
    case support::paths::PrivateDirFault::none:
      return dir;
    case support::paths::PrivateDirFault::system:
      return support::error(support::errno_text(made.error));
    case support::paths::PrivateDirFault::symbolic_link:
      return support::error(support::fmt("{} is a symbolic link", support::path_text(dir)));
    case support::paths::PrivateDirFault::not_a_folder:
      return support::error(support::fmt("{} is not a folder", support::path_text(dir)));
    case support::paths::PrivateDirFault::other_user:
      return support::error(support::fmt("{} belongs to another user", support::path_text(dir)));
  }
  return dir;
}

// The whole file, read without following a link; a file wider than 0600 is
// narrowed on the way. ENOENT and the like come back as the errno.
struct PrivateRead {
  // Zero means that the read went through. After a failure `bytes` can still hold what came before
  // it.
  int error = 0;
  std::string bytes;
};
PrivateRead read_private(const fs::path& path) {
  PrivateRead out;
  auto opened = support::open_regular(path, O_NOFOLLOW);
  if (!opened) {
    // errno is taken at once, before another call can change it.
    out.error = errno;
    return out;
  }
  const int fd = *opened;
  struct stat st{};
  // The mask picks the group and other bits: 0644 leaves 044 and is narrowed, 0600 leaves nothing.
  // If the change fails, the read goes on all the same.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
    (void)::fchmod(fd, 0600);
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read without anything being wrong, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = errno;
      break;
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
    // This bounds the memory a huge file could take; what was read so far is returned without an
    // error.
    if (out.bytes.size() > (1u << 20)) break;  // no key or connection file is this long
  }
  ::close(fd);
  return out;
}

// Signal 0 sends nothing and only asks whether the process exists. EPERM means that it does but
// belongs to another user. Zero and negative values are ruled out first, because kill() takes them
// as process groups.
bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Removes the connection file unless it names another live process: a second
// editor that took over must keep its own file.
void remove_connection_if_ours(commands::AppHandle& app) {
  // The file stays only if it can be read and names another process that is alive. One that is
  // damaged, unreadable or left by a dead process is removed.
  auto dir = app.app_data_dir();
  if (!dir) return;
  const fs::path file = *dir / kConnectionFile;
  auto read = read_private(file);
  if (read.error == ENOENT) return;
  if (read.error == 0) {
    auto c = support::json::read_text<Connection>(read.bytes);
    if (c && static_cast<pid_t>(c->pid) != ::getpid() && process_alive(static_cast<pid_t>(c->pid)))
      return;
  }
  std::error_code ec;
  fs::remove(file, ec);
}

// The limit counts characters, not bytes, so a multibyte character is never split: with a limit of
// 2, "éé1" keeps its first four bytes. An invalid byte counts as one character.
std::string cut_chars(const std::string& s, std::size_t max_chars) {
  std::size_t i = 0, n = 0;
  while (i < s.size() && n < max_chars) {
    std::size_t len = support::utf8_sequence(std::string_view(s).substr(i));
    i += len ? len : 1;
    ++n;
  }
  return s.substr(0, i);
}

std::uint64_t whole_secs(Clock::duration d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // A negative span would turn into a huge number as unsigned, so it becomes 0. Fractions are cut
  // off: 2.9 s gives 2.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::vector<std::string> process_args() {
  std::vector<std::string> out;
  // The kernel separates the arguments with NUL bytes, and the program's own name comes first. If
  // the file can't be opened, the list is empty.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) out.push_back(arg);
  return out;
}

// "180" for whole seconds, "0.25" otherwise.
std::string seconds_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
  return support::fmt("{}", static_cast<double>(limit.count()) / 1000.0);
}

}  // namespace

// ---------------------------------------------------------------- state

void Shutdown::fire() {
  // The callback is taken out under the lock, so it runs at most once however many threads fire.
  // It is called after the lock is released, so it can use this object without a deadlock. The
  // explicit nullptr matters because a moved-from function has no defined content.
  std::function<void()> stop;
  {
    std::lock_guard lock(mutex_);
    stop = std::move(stop_);
    stop_ = nullptr;
  }
  if (stop) stop();
}

void Shutdown::wait_ended() const {
  // Waiting on a future without a shared state is undefined, hence the check; without one this
  // returns at once.
  if (ended_.valid()) ended_.wait();
}

void PendingCall::answer(CallAnswer a) {
  {
    std::lock_guard lock(mutex_);
    // The first outcome stands: a second answer, or one after a drop, is ignored.
    if (answer_ || dropped_) return;
    answer_ = std::move(a);
  }
  // The waiter is woken after the lock is released, so it doesn't wake only to block on the mutex.
  cv_.notify_all();
}

void PendingCall::drop() {
  {
    std::lock_guard lock(mutex_);
    // An answer that is already there survives, because wait_until() looks at it before the flag.
    dropped_ = true;
  }
  cv_.notify_all();
}

// An empty result means only that the deadline passed; a dropped call comes back as an error. The
// answer is moved out, so a single caller may collect it.
std::optional<CallAnswer> PendingCall::wait_until(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  cv_.wait_until(lock, deadline, [&] { return answer_.has_value() || dropped_; });
  if (answer_) return std::move(*answer_);
  if (dropped_) return CallAnswer(support::error("The Montavo window dropped the call."));
  return std::nullopt;
}

AgentState::~AgentState() {
  // Threads still waiting hold their own pointers to these calls; the drop wakes them before their
  // deadline.
  for (auto& call : take_all_pending()) call->drop();
}

std::shared_ptr<AgentState> AgentState::create() { return std::make_shared<AgentState>(); }
std::shared_ptr<AgentState> AgentState::create(Options options) {
  return std::make_shared<AgentState>(options);
}

std::string AgentState::token() const {
  // The caller gets a copy made under the lock, since set_token() can replace the string at any
  // moment.
  std::lock_guard lock(token_mutex_);
  return token_;
}

void AgentState::set_token(std::string key) {
  std::lock_guard lock(token_mutex_);
  token_ = std::move(key);
}

void AgentState::saw_request() {
  std::lock_guard lock(activity_mutex_);
  activity_.seen = Clock::now();
}

void AgentState::saw_client(std::optional<std::string> name) {
  std::lock_guard lock(activity_mutex_);
  // A request without a name keeps the one seen before.
  if (name) activity_.client = std::move(name);
  activity_.seen = Clock::now();
}

void AgentState::saw_call() {
  std::lock_guard lock(activity_mutex_);
  // Both fields get the same instant, so a call also counts as a sign of life.
  activity_.seen = activity_.call = Clock::now();
}

Activity AgentState::activity() const {
  std::lock_guard lock(activity_mutex_);
  return activity_;
}

void AgentState::set_activity(Activity a) {
  std::lock_guard lock(activity_mutex_);
  activity_ = std::move(a);
}

void AgentState::clear_activity() { set_activity({}); }

std::optional<std::string> AgentState::error() const {
  std::lock_guard lock(error_mutex_);
  return error_;
}

void AgentState::set_error(std::optional<std::string> text) {
  std::lock_guard lock(error_mutex_);
  error_ = std::move(text);
}

std::optional<Running> AgentState::running() const {
  std::lock_guard lock(running_mutex_);
  if (!running_) return std::nullopt;
  // The copy shares the shutdown handle with the stored record, so firing it stops the real
  // server.
  return Running{running_->url, running_->port, running_->shutdown};
}

// The exchange is one step under the lock, so two callers can't both get the same record. The old
// one is handed back for the caller to end outside the lock.
std::optional<Running> AgentState::replace_running(std::optional<Running> next) {
  std::lock_guard lock(running_mutex_);
  std::swap(running_, next);
  return next;
}

std::shared_ptr<PendingCall> AgentState::add_pending(std::uint64_t id) {
  // The map and the waiting thread share the call, so it outlives its removal from the map.
  auto call = std::make_shared<PendingCall>();
  std::lock_guard lock(pending_mutex_);
  pending_[id] = call;
  return call;
}

// Taking the entry settles who may answer. agent_reply(), stop() and a timeout in forward() can
// meet here, and only one of them gets the call; the others get null.
std::shared_ptr<PendingCall> AgentState::take_pending(std::uint64_t id) {
  std::lock_guard lock(pending_mutex_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return nullptr;
  auto call = std::move(it->second);
  pending_.erase(it);
  return call;
}

// The calls are handed out so that the caller can answer or drop them after the lock is released.
std::vector<std::shared_ptr<PendingCall>> AgentState::take_all_pending() {
  std::vector<std::shared_ptr<PendingCall>> out;
  std::lock_guard lock(pending_mutex_);
  out.reserve(pending_.size());
  for (auto& [id, call] : pending_) out.push_back(std::move(call));
  pending_.clear();
  return out;
}

std::size_t AgentState::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

AgentState& state_of(commands::AppHandle& app) { return app.state().get<AgentState>(); }

// ---------------------------------------------------------------- files

support::Result<fs::path> data_dir(commands::AppHandle& app) {
  // This only names the folder; ensure_data_dir() is the one that creates it.
  auto dir = app.app_data_dir();
  if (!dir) return support::error(support::fmt("No app data folder: {}", dir.error()));
  return std::move(dir).value();
}

// The file is rewritten in place, and a symbolic link as the last part of the path is refused. The
// mode given to open() counts only for a new file, so an existing one is narrowed separately
// below.
support::Result<void> write_private(const fs::path& path, std::string_view bytes) {
  // Not blocking on a FIFO in the file's place (ENXIO without a reader).
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0 && errno == ENXIO) return support::error("not a regular file");
  if (fd < 0) return support::error(support::errno_text(errno));
  struct stat st {};
  // A FIFO that has a reader, or a device, does open; it is turned away here before anything is
  // written.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return support::error("not a regular file");
  }
  // Emptied and narrowed before the secret goes in.
  if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0) {
    // close() may change errno, so it is saved first.
    int e = errno;
    ::close(fd);
    return support::error(support::errno_text(e));
  }
  int e = support::write_all(fd, bytes);
  // The bytes are pushed to disk before success is reported. The first error is the one kept: a
  // failing close counts only if nothing failed before it.
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) return support::error(support::errno_text(e));
  return {};
}

// No data folder or no file means defaults; a file that can't be read or parsed is an error.
// update_settings() depends on this difference to avoid writing over a damaged file.
support::Result<AgentSettings> load_settings(commands::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return AgentSettings{};
  std::error_code ec;
  const fs::path file = *dir / kSettingsFile;
  // The link itself is looked at, not its target, so a dangling link doesn't pass for a missing
  // file.
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return AgentSettings{};
  auto text = support::read_regular_file(file);
  if (!text) return support::error(text.error());
  return support::json::read_text<AgentSettings>(*text);
}

// This is for callers that only read: damage looks like defaults here, so the result must not be
// written back.
AgentSettings read_settings(commands::AppHandle& app) {
  auto s = load_settings(app);
  return s ? std::move(s).value() : AgentSettings{};
}

// No lock is taken here; update_settings() calls this with settings_mutex() held.
support::Result<void> write_settings(commands::AppHandle& app, const AgentSettings& settings) {
  auto dir = MONTAVO_TRY(ensure_data_dir(app));
  return support::replace_file(dir / kSettingsFile, support::json::write_pretty(settings));
}

// Loading, changing and writing happen under one lock, so no change is lost. `change` returns
// whether there is anything to write. It must not call update_settings() itself, as the mutex
// isn't recursive.
support::Result<void> update_settings(commands::AppHandle& app,
                                      const std::function<bool(AgentSettings&)>& change,
                                      Damaged damaged) {
  std::lock_guard lock(settings_mutex());
  auto loaded = load_settings(app);
  if (!loaded && damaged == Damaged::keep) {
    // The user's folder choice may be in there: only their own choice replaces it.
    support::log::warn(target, support::fmt("agent.json left as it is: {}", loaded.error()));
    return {};
  }
  AgentSettings s = loaded ? std::move(loaded).value() : AgentSettings{};
  if (!change(s)) return {};
  return write_settings(app, s);
}

void remember_client(commands::AppHandle& app, const std::string& name) {
  // The name is cut before the comparison, so that a long name finds its shortened entry instead
  // of being added again.
  const std::string kept = cut_chars(name, kMaxClientName);
  (void)update_settings(app, [&](AgentSettings& s) {
    if (std::find(s.seen_clients.begin(), s.seen_clients.end(), kept) != s.seen_clients.end())
      return false;
    // A full list takes no new names and drops no old ones.
    if (s.seen_clients.size() >= kMaxClients) return false;
    s.seen_clients.push_back(kept);
    return true;
  });
}

void forget_client(commands::AppHandle& app, const std::string& name) {
  (void)update_settings(app, [&](AgentSettings& s) {
    auto n = std::erase(s.seen_clients, name);
    // The file is written only if the name was in the list.
    return n > 0;
  });
}

// ---------------------------------------------------------------- key

std::string make_key() {
  // Two random UUIDs without their dashes give 64 hexadecimal digits, well over the 32 bytes
  // stored_key() asks for.
  std::string key;
  for (int i = 0; i < 2; ++i) {
    std::string u = support::uuid::new_v4();
    std::erase(u, '-');
    key += u;
  }
  return key;
}

namespace {

support::Result<std::string> store_new_key(commands::AppHandle& app) {
  std::string key = make_key();
  auto dir = MONTAVO_TRY(ensure_data_dir(app));
  // The key is returned only once it is on disk, so a failed write hands out nothing.
  MONTAVO_TRY_VOID(write_private(dir / kKeyFile, key));
  return key;
}

// The stored key when the file holds one (32 bytes or more after stripping).
std::optional<std::string> stored_key(const fs::path& dir) {
  auto read = read_private(dir / kKeyFile);
  // A file that can't be read, isn't UTF-8 or is too short counts as no key, and load_key() then
  // makes a new one over it.
  if (read.error != 0 || !support::is_utf8(read.bytes)) return std::nullopt;
  std::string_view key = support::trim_white(read.bytes);
  if (key.size() < 32) return std::nullopt;
  return std::string(key);
}

}  // namespace

support::Result<std::string> load_key(commands::AppHandle& app) {
  auto dir = MONTAVO_TRY(data_dir(app));
  if (auto key = stored_key(dir)) return *key;
  return store_new_key(app);
}

support::Result<std::string> agent_key(commands::AppHandle& app) {
  AgentState& state = state_of(app);
  // While the server is stopped the file decides which key counts; while it runs, the one in
  // memory does.
  if (!state.running()) return load_key(app);
  // The endpoint accepts only the key it holds; a key file that lost it gets it back.
  std::string key = state.token();
  auto dir = MONTAVO_TRY(ensure_data_dir(app));
  // An absent key also compares unequal, so this covers a missing file as well as a different one.
  if (stored_key(dir) != key) MONTAVO_TRY_VOID(write_private(dir / kKeyFile, key));
  return key;
}

support::Result<std::string> new_agent_key(commands::AppHandle& app) {
  AgentState& state = state_of(app);
  // The file comes first: if it can't be written, the server goes on with the old key. After that
  // the state gets the new key and the activity seen under the old one is cleared.
  std::string key = MONTAVO_TRY(store_new_key(app));
  state.set_token(key);
  state.clear_activity();
  // The connection file contains the key too, so it is written again; with no server running this
  // does nothing.
  MONTAVO_TRY_VOID(write_connection(app));
  return key;
}

// ---------------------------------------------------------------- start, stop

support::Result<std::string> start(commands::AppHandle& app) {
  AgentState& state = state_of(app);
  // A second start is harmless and returns the address of the server that is already up.
  if (auto r = state.running()) return r->url;

  // Any step may leave this lambda early, and its outcome is recorded in one place below.
  auto attempt = [&]() -> support::Result<std::string> {
    std::string key = MONTAVO_TRY(load_key(app));
    // The key is in place before the server is spawned, so that its first request can be checked.
    state.set_token(std::move(key));
    auto listener = server::bind(state.options().port);
    // If the wanted port is taken, port 0 lets the system pick a free one. The address is
    // therefore built from the port the listener reports.
    if (!listener) listener = server::bind(0);
    if (!listener) return support::error(support::fmt("No free port: {}", listener.error()));
    const std::uint16_t port = listener->port();
    std::string url = support::fmt("http://127.0.0.1:{}/mcp", port);
    auto shutdown = MONTAVO_TRY(server::spawn(app, std::move(listener).value()));
    // A record replaced by an overlapping start stops its server when dropped here.
    auto replaced = state.replace_running(Running{url, port, std::move(shutdown)});
    replaced.reset();
    // This reads the running record and the key from the state, so it comes after both are set.
    MONTAVO_TRY_VOID(write_connection(app));
    support::log::info(target, support::fmt("Agent server on {}", url));
    return url;
  };
  auto result = attempt();
  // A successful start also clears the error of an earlier one.
  state.set_error(result ? std::nullopt : std::optional<std::string>(result.error()));
  return result;
}

support::Result<void> write_connection(commands::AppHandle& app) {
  AgentState& state = state_of(app);
  auto running = state.running();
  if (!running) return {};
  auto dir = MONTAVO_TRY(ensure_data_dir(app));
  // The process id lets remove_connection_if_ours() tell this process's file from that of another
  // live one.
  Connection c{running->url, state.token(), static_cast<std::uint32_t>(::getpid())};
  return write_private(dir / kConnectionFile, support::json::write_pretty(c));
}

void stop(commands::AppHandle& app) {
  AgentState& state = state_of(app);
  // The record is taken out before the server is told to stop, so running() no longer reports it.
  if (auto was = state.replace_running(std::nullopt); was && was->shutdown) was->shutdown->fire();
  state.set_error(std::nullopt);
  state.clear_activity();
  remove_connection_if_ours(app);
  // The callers blocked in forward() get an answer now rather than waiting for their limit.
  for (auto& call : state.take_all_pending())
    call->answer(CallAnswer(support::error("Agent Mode was turned off.")));
}

void on_exit(commands::AppHandle& app) { remove_connection_if_ours(app); }

// A live id isn't enough, since the system reuses ids after a process ends. The name of the
// executable has to fit too.
bool is_live_montavo(pid_t pid) {
  if (!process_alive(pid)) return false;
#if MONTAVO_TEST_BUILD
  // The tests serve the endpoint from their own executables.
  if (const char* any = std::getenv("MONTAVO_TEST_AGENT_ANY_PID"); any && std::string_view(any) == "1")
    return true;
#endif
  std::error_code ec;
  // The link can be unreadable, for example for another user's process; that counts as no.
  fs::path exe = fs::read_symlink(support::fmt("/proc/{}/exe", pid), ec);
  if (ec) return false;
  std::string name = exe.filename().string();
  constexpr std::string_view deleted = " (deleted)";  // replaced by an update while running
  // Linux adds the suffix to the link's target when the file is gone: "montavo (deleted)" becomes
  // "montavo" again.
  if (name.ends_with(deleted)) name.resize(name.size() - deleted.size());
  if (name == "montavo") return true;
  auto self = support::paths::executable_path();
  // An executable under another name still recognises processes that run under that same name.
  return self && self->filename() == name;
}

// ---------------------------------------------------------------- forwarding

namespace {

support::Error unreachable_text(const std::string& why) {
  return support::error(support::fmt("Couldn't reach the Montavo window: {}", why));
}

// What the window's side makes of a call that no page will answer.
class CallDelivery final : public commands::Delivery {
 public:
  explicit CallDelivery(std::shared_ptr<PendingCall> call) : call_(std::move(call)) {}
  void dropped() override { call_->drop(); }
  void unreachable(std::string why) override { call_->answer(CallAnswer(unreachable_text(why))); }

 private:
  std::shared_ptr<PendingCall> call_;
};

}  // namespace

CallAnswer forward(commands::AppHandle& app, std::string_view tool, support::json::Value args) {
  AgentState& state = state_of(app);
  const std::uint64_t id = state.next_id();
  // The entry exists before the message leaves, so that even an immediate reply finds its id.
  auto call = state.add_pending(id);
  support::json::Value payload = support::json::Value::object();
  payload["args"] = std::move(args);
  payload["id"] = id;
  payload["tool"] = std::string(tool);
  // Held by the window until its page listens; dropped once this call stops waiting.
  auto delivery = std::make_shared<CallDelivery>(call);
  auto sent = app.deliver("agent-call", support::json::write_value(payload), delivery);
  if (!sent) {
    // Nothing was sent and nobody will answer, so the entry must not stay in the map.
    state.take_pending(id);
    return unreachable_text(sent.error());
  }
  const auto limit = state.options().reply_limit;
  if (auto answer = call->wait_until(Clock::now() + limit)) {
    // A page that went away, or a window out of reach, leaves the entry behind.
    state.take_pending(id);
    return std::move(*answer);
  }
  // Timed out; an answer that raced in just now still wins.
  if (!state.take_pending(id)) {
    if (auto answer = call->wait_until(Clock::now() + std::chrono::seconds(1)))
      return std::move(*answer);
  }
  return support::error(
      support::fmt("The Montavo window didn't answer within {} s.", seconds_text(limit)));
}

void agent_reply(AgentState& state, std::uint64_t id, bool ok, support::json::Value result) {
  auto call = state.take_pending(id);
  // An unknown id, or one already answered or timed out, is ignored.
  if (!call) return;
  if (ok) {
    call->answer(CallAnswer(std::move(result)));
  } else if (result.is_string()) {
    call->answer(CallAnswer(support::error(result.get<std::string>())));
  } else {
    call->answer(CallAnswer(support::error(support::json::write_value(result))));
  }
}

// ---------------------------------------------------------------- status, switches

bool headless(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a == kHeadlessFlag; });
}

bool headless() { return headless(process_args()); }

bool env_wants_agent() {
  const char* v = std::getenv("MONTAVO_AGENT");
  // Only the exact value "1" counts; "true" or "yes" doesn't.
  return v && std::string_view(v) == "1";
}

void start_if_enabled(commands::AppHandle& app) {
  // Any one of the three is enough. The settings come last, so their file isn't read when the
  // variable or the flag already decides.
  if (!env_wants_agent() && !headless() && !read_settings(app).enabled) return;
  const bool without_window = headless();
  // The task holds `app` by reference, so `app` must outlive it.
  support::task_pool().post([&app, without_window] {
    auto r = start(app);
    if (r) return;
    const std::string why = support::fmt("Agent server didn't start: {}", r.error());
    support::log::error(target, why);
    if (!without_window) return;
    // Headless, the service is all the app is for: say why and end as a failure.
    std::fprintf(stderr, "%s\n", why.c_str());
    std::fflush(stderr);
    // _Exit ends the process from this pool thread without running destructors or exit handlers.
    // It needn't flush streams either, hence the explicit flush before it.
    std::_Exit(1);
  });
}

void hide_if_headless(commands::AppHandle& app) {
  if (!headless()) return;
  app.hide_main_window();
  support::log::info(target, "Agent Mode: headless, window hidden");
}

AgentInfo agent_info(commands::AppHandle& app) {
  AgentState& state = state_of(app);
  AgentSettings settings = read_settings(app);
  AgentInfo info;
  info.enabled = settings.enabled;
  auto running = state.running();
  info.running = running.has_value();
  if (running) info.url = running->url;
  Activity a = state.activity();
  // The clock is read after the activity was copied, and once for both ages, so that they fit
  // together.
  const auto now = Clock::now();
  // A client is shown for five minutes after its last request: at 299.9 s it counts as 299 and
  // still appears, at 300 s it is gone.
  if (a.seen && whole_secs(now - *a.seen) < 300) {
    info.client = a.client ? *a.client : std::string("An app");
    info.seen_secs = whole_secs(now - *a.seen);
    if (a.call) info.call_secs = whole_secs(now - *a.call);
  }
  info.error = state.error();
  info.allowed_folders = std::move(settings.allowed_folders);
  if (auto home = support::paths::home_dir()) info.home = support::path_text(*home);
  info.stdio_command = connect::stdio_exe();
  info.platform = "linux";
  if (auto config = connect::desktop_config_path()) info.desktop_config = support::path_text(*config);
  return info;
}

support::Result<AgentInfo> set_agent_enabled(commands::AppHandle& app, bool enabled) {
  // The choice is saved first; if that fails, the server stays as it was and the error is
  // returned.
  MONTAVO_TRY_VOID(update_settings(app, [&](AgentSettings& s) {
    s.enabled = enabled;
    return true;
  }));
  if (enabled)
    (void)start(app);
  else
    stop(app);
  return agent_info(app);
}

// ---------------------------------------------------------------- commands

void bind(commands::CommandTable& t) {
  using commands::Invocation;
  using commands::Reply;
  using commands::Runs;
  // The two helpers differ only in the value they write as JSON; an error passes through with its
  // text unchanged.
  auto text = [](support::Result<std::string> r) -> Reply {
    if (!r) return support::error(r.error());
    return support::json::write(*r);
  };
  auto info = [](support::Result<AgentInfo> r) -> Reply {
    if (!r) return support::error(r.error());
    return commands::reply(*r);
  };
  t.add("agent_info", Runs::main,
        [](const Invocation& in) -> Reply { return commands::reply(agent_info(in.app())); });
  t.add("agent_key", Runs::main, [text](const Invocation& in) { return text(agent_key(in.app())); });
  t.add("new_agent_key", Runs::main,
        [text](const Invocation& in) { return text(new_agent_key(in.app())); });
  t.add("set_agent_enabled", Runs::task, [info](const Invocation& in) {
    bool enabled = in.arg<bool>("enabled");
    return info(set_agent_enabled(in.app(), enabled));
  });
  t.add("set_agent_folders", Runs::main, [info](const Invocation& in) {
    auto given = in.arg<std::vector<support::json::PathText>>("folders");
    return info(set_agent_folders(in.app(), std::vector<std::string>(given.begin(), given.end())));
  });
  t.add("agent_reply", Runs::main, [](const Invocation& in) -> Reply {
    auto id = in.arg<std::uint64_t>("id");
    bool ok = in.arg<bool>("ok");
    auto result = in.arg<support::json::Value>("result");
    // The page gets null back whether or not a call was still waiting for this id.
    agent_reply(state_of(in.app()), id, ok, std::move(result));
    return commands::reply_null();
  });
}

}  // namespace agent
