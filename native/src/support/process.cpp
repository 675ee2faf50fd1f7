/*
 * Starts programs with posix_spawn, feeds and drains their pipes in one poll loop, and reaps them.
 * spawn opens the pipes, has start launch the program and moves the parent's ends into a Child;
 * Child::wait then loops until the child ends, is cancelled or runs out of time. The Child owns
 * its pid and descriptors: the pid may be signalled only while reaped_ is false, since the system
 * can reuse it afterwards. spawn_detached bypasses Child and leaves the reaping to a thread. The
 * functions at the end cut captured error output down to the lines worth showing.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "support/log.hpp"
#include "support/text.hpp"

extern char** environ;

namespace support::process {
namespace {

using Clock = std::chrono::steady_clock;

// Leaves -1 behind, so a second call does nothing and wait() sees the stream as finished.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Both ends close-on-exec; the child gets its end through dup2, which clears it.
struct Pipe {
  // spawn swaps the parent's ends out against -1, so the destructor closes only what was not
  // handed on.
  int read = -1, write = -1;
  int open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read = fds[0];
    write = fds[1];
    return 0;
  }
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

// The descriptor becomes readable when the process ends, which lets poll wait for that together
// with the pipes. On -1 wait() asks waitpid at short intervals instead.
int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

ExitStatus decode_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
    s.core_dumped = WCOREDUMP(st);
    // Keeps a killed child from looking like exit code 0 to a reader of `code` alone.
    s.code = -1;
  }
  return s;
}

// Spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Starts the program with the given descriptors for its streams (-1 = null
// device); answers the pid or the negated error number.
pid_t start(const Command& c, int in, int out, int err) {
  SpawnSetup s;
  auto* fa = &s.actions;
  // Holds the first failure; each later step is skipped once it is set, and the caller gets it
  // negated, apart from valid pids.
  int rc = 0;
  auto stream = [&](int fd, int target, int null_flags) {
    if (rc) return;
    rc = fd >= 0 ? posix_spawn_file_actions_adddup2(fa, fd, target)
                 : posix_spawn_file_actions_addopen(fa, target, "/dev/null", null_flags, 0);
  };
  stream(in, 0, O_RDONLY);
  stream(out, 1, O_WRONLY);
  stream(err, 2, O_WRONLY);
  // Descriptors that other code opened without close-on-exec stay out as well.
  if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(fa, 3);
  // The file actions run before the program is executed, so a relative program path with a slash
  // is resolved from `cwd`.
  if (!rc && c.cwd) rc = posix_spawn_file_actions_addchdir_np(fa, c.cwd->c_str());

  // The child starts with an empty signal mask and default dispositions, whatever
  // the calling thread blocks or the process ignores (SIGPIPE, for one).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (!rc) rc = posix_spawnattr_setsigmask(&s.attr, &none);
  if (!rc) rc = posix_spawnattr_setsigdefault(&s.attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (c.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group numbered like the child's pid, which is why kill_and_reap can
    // address it as -pid_.
    if (!rc) rc = posix_spawnattr_setpgroup(&s.attr, 0);
  }
  // Without their flags the mask, the dispositions and the group set above would be ignored.
  if (!rc) rc = posix_spawnattr_setflags(&s.attr, flags);
  if (rc) return -rc;

  std::vector<char*> envp;
  if (c.environment) {
    envp.reserve(c.environment->size() + 1);
    // The entries point into the strings of `c`, which outlive the spawn call; posix_spawn does
    // not write to them.
    for (const auto& e : *c.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  char** env = c.environment ? envp.data() : environ;

  std::vector<char*> argv;
  argv.reserve(c.args.size() + 2);
  argv.push_back(const_cast<char*>(c.program.c_str()));
  for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const std::string& prog = c.program.native();
  // Only a name without a slash is searched for in PATH; "./tool" is taken as a path.
  bool search = prog.find('/') == std::string::npos;
  rc = search ? posix_spawnp(&pid, prog.c_str(), fa, &s.attr, argv.data(), env)
              : posix_spawn(&pid, prog.c_str(), fa, &s.attr, argv.data(), env);
  if (rc) return -rc;
  return pid;
}

// Reads what is there; answers false at the end of the stream (or a read error).
bool read_some(int fd, std::string& into) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      // A short read means the pipe was drained. A full buffer of 65536 bytes may have left more
      // behind, so it reads again.
      if (static_cast<std::size_t>(n) < sizeof buf) return true;
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // Still open but empty for now, which is no end of stream. This relies on the non-blocking
    // mode set by spawn; a blocking read would hang the wait loop here.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Blocks SIGPIPE for this thread while input is fed to a child, and swallows
// one that our own write raised, so that a child closing its input early is an
// ordinary event and not the end of the application.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was pending before is not ours, and the destructor must leave it pending.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_);
  }
  void raised() { raised_ = true; }
  ~SigpipeGuard() {
    if (raised_ && !was_pending_) {
      sigset_t pipe_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      timespec zero{0, 0};
      // The zero timeout takes the pending signal without waiting. This has to come before the old
      // mask returns, or the signal would be delivered at that moment.
      while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
  bool was_pending_ = false;
  bool raised_ = false;
};

}  // namespace

// ---------------------------------------------------------------- environment

std::vector<std::string> environment_with(std::string_view name, std::string_view value) {
  std::vector<std::string> out;
  // The "=" belongs to the prefix, so that setting PATH leaves an entry such as PATH_INFO=x alone.
  std::string entry = std::string(name) + "=";
  bool replaced = false;
  for (char** e = environ; e && *e; ++e) {
    std::string_view item(*e);
    if (item.starts_with(entry)) {
      // The first entry is replaced in its place and later duplicates are dropped, so the child
      // finds one value only.
      if (replaced) continue;
      out.push_back(entry + std::string(value));
      replaced = true;
    } else {
      out.emplace_back(item);
    }
  }
  if (!replaced) out.push_back(entry + std::string(value));
  return out;
}

// ---------------------------------------------------------------- ExitStatus

std::string ExitStatus::text() const {
  if (exited()) return support::fmt("exit status: {}", code);
  std::string s = support::fmt("signal: {}", signal);
  // Null for a signal number without a known name; the text then has the number alone.
  if (const char* abbrev = ::sigabbrev_np(signal)) s += support::fmt(" (SIG{})", abbrev);
  if (core_dumped) s += " (core dumped)";
  return s;
}

// ---------------------------------------------------------------- Child

Child::Child(Child&& o) noexcept
    : pid_(o.pid_),
      own_group_(o.own_group_),
      pidfd_(o.pidfd_),
      in_(o.in_),
      out_(o.out_),
      err_(o.err_),
      input_(std::move(o.input_)),
      reaped_(o.reaped_) {
  // The source must no longer own anything, or its destructor would kill the child that has just
  // moved.
  o.pid_ = -1;
  o.pidfd_ = o.in_ = o.out_ = o.err_ = -1;
  o.reaped_ = true;
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // The current child has to be ended first, because its pid and descriptors are overwritten
    // below.
    if (pid_ > 0 && !reaped_) kill_and_reap();
    close_all();
    pid_ = std::exchange(o.pid_, -1);
    own_group_ = o.own_group_;
    pidfd_ = std::exchange(o.pidfd_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
    input_ = std::move(o.input_);
    reaped_ = std::exchange(o.reaped_, true);
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) kill_and_reap();
  close_all();
}

void Child::close_all() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  close_fd(pidfd_);
}

ExitStatus Child::kill_and_reap() {
  // Signalled before waitpid: until the child is reaped its pid, and so the group number, cannot
  // go to another process.
  if (own_group_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int st = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // When waitpid gives no status, the SIGKILL just sent is reported as the cause.
  return r == pid_ ? decode_status(st) : ExitStatus{-1, SIGKILL, false};
}

support::Result<Child> spawn(const Command& command) {
  // A pipe that is not opened keeps -1 at both ends, which start turns into the null device.
  Pipe in, out, err;
  if (command.input)
    if (int e = in.open()) return support::error(support::errno_text(e));
  if (command.capture_stdout)
    if (int e = out.open()) return support::error(support::errno_text(e));
  if (command.capture_stderr)
    if (int e = err.open()) return support::error(support::errno_text(e));

  pid_t pid = start(command, in.read, out.write, err.write);
  if (pid < 0) return support::error(support::errno_text(static_cast<int>(-pid)));

  Child c;
  c.pid_ = pid;
  c.own_group_ = command.own_group;
  c.pidfd_ = pidfd_open(pid);
  std::swap(c.in_, in.write);
  std::swap(c.out_, out.read);
  std::swap(c.err_, err.read);
  // The child's ends are closed here (by ~Pipe), so end of stream is seen.
  for (int fd : {c.in_, c.out_, c.err_})
    if (fd >= 0) set_nonblocking(fd);
  if (command.input) c.input_ = *command.input;
  return c;
}

support::Result<Output> Child::wait(const WaitOptions& options) {
  Output result;
  // Covers a second call and a Child that was moved from; both have nothing to wait for.
  if (pid_ <= 0 || reaped_) return support::error(support::errno_text(ECHILD));

  const auto started = Clock::now();
  auto cancelled = [&] { return options.cancel && options.cancel->load(); };
  auto timed_out = [&] {
    return options.time_limit && Clock::now() - started >= *options.time_limit;
  };
  // Ends the child and returns what the loop has read so far, with `why` as the ending.
  auto stop = [&](Ending why) -> support::Result<Output> {
    result.status = kill_and_reap();
    close_all();
    result.ending = why;
    return std::move(result);
  };

  std::optional<SigpipeGuard> sigpipe;
  if (in_ >= 0) {
    sigpipe.emplace();
    // With nothing to write the child gets its end of input at once.
    if (input_.empty()) close_fd(in_);
  }
  std::size_t written = 0;

  if (cancelled()) return stop(Ending::cancelled);

  for (;;) {
    pollfd fds[4];
    nfds_t n = 0;
    // The set is rebuilt each turn from the descriptors still open; -1 marks one that is not in
    // it.
    int i_out = -1, i_err = -1, i_in = -1, i_pid = -1;
    if (out_ >= 0) i_out = static_cast<int>(n), fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) i_err = static_cast<int>(n), fds[n++] = {err_, POLLIN, 0};
    if (in_ >= 0) i_in = static_cast<int>(n), fds[n++] = {in_, POLLOUT, 0};
    if (pidfd_ >= 0) i_pid = static_cast<int>(n), fds[n++] = {pidfd_, POLLIN, 0};

    // Wake up for the cancel flag, the time limit, and (without a process
    // descriptor) to ask whether the child has ended.
    int timeout = -1;
    // Keeps the smallest wait: an interval of 100 ms with 30 ms left to the limit gives 30.
    // Without any call poll waits for events alone.
    auto shorten = [&](long long ms) {
      if (ms < 0) ms = 0;
      if (timeout < 0 || ms < timeout) timeout = static_cast<int>(ms);
    };
    if (options.cancel) shorten(options.interval.count());
    // Rounded up, so that 0.4 ms left waits 1 ms and does not spin on a timeout of 0.
    if (options.time_limit)
      shorten(std::chrono::ceil<std::chrono::milliseconds>(*options.time_limit -
                                                           (Clock::now() - started))
                  .count());
    // With both outputs closed hardly anything else wakes the loop when the child ends, so it asks
    // more often.
    if (pidfd_ < 0) shorten(out_ < 0 && err_ < 0 ? 10 : 50);

    // With no descriptor left this is a plain sleep that counts as nothing ready; the line above
    // has bounded the timeout in that case.
    int ready = n ? ::poll(fds, n, timeout) : (::poll(nullptr, 0, timeout), 0);
    // An interrupted poll is no error: it goes on to the checks of the child, the flag and the
    // limit.
    if (ready < 0 && errno != EINTR) {
      int e = errno;
      kill_and_reap();
      close_all();
      return support::error(support::errno_text(e));
    }

    if (ready > 0) {
      // Any event leads to a read, a hang-up included, because data may still lie in the pipe
      // after the writer has closed it.
      if (i_out >= 0 && fds[i_out].revents && !read_some(out_, result.out)) close_fd(out_);
      if (i_err >= 0 && fds[i_err].revents && !read_some(err_, result.err)) close_fd(err_);
      if (i_in >= 0 && fds[i_in].revents) {
        if (fds[i_in].revents & (POLLERR | POLLHUP)) {
          close_fd(in_);  // the child closed its input: the rest is not wanted
        } else {
          ssize_t w = ::write(in_, input_.data() + written, input_.size() - written);
          // A write may take only part of the input; `written` is where the next turn goes on.
          if (w > 0) written += static_cast<std::size_t>(w);
          if (w < 0 && errno == EPIPE) sigpipe->raised();
          if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input_.size())
            close_fd(in_);
        }
      }
    }

    // Has the child ended?
    bool ended = false;
    if (pidfd_ < 0 || (i_pid >= 0 && ready > 0 && fds[i_pid].revents)) {
      int st;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        ended = true;
        // Set at once, so that neither the destructor nor an assignment signals a pid that may by
        // now be someone else's.
        reaped_ = true;
        result.status = decode_status(st);
      } else if (r < 0 && errno != EINTR) {
        int e = errno;
        kill_and_reap();
        close_all();
        return support::error(support::errno_text(e));
      }
    }
    if (ended) {
      // Everything the child wrote is in the pipes by now; take it and stop.
      if (out_ >= 0) read_some(out_, result.out);
      if (err_ >= 0) read_some(err_, result.err);
      close_all();
      return result;
    }

    // Looked at after the child's end, so one that finished in the same turn counts as exited. A
    // cancel goes before the time limit.
    if (cancelled()) return stop(Ending::cancelled);
    if (timed_out()) return stop(Ending::timed_out);
  }
}

support::Result<Output> run(const Command& command, const WaitOptions& options) {
  auto child = spawn(command);
  if (!child) return std::move(child).take_error();
  return child->wait(options);
}

support::Result<void> spawn_detached(const Command& command) {
  // A copy, since the caller's command may ask for input or captured output, and here nobody would
  // serve those pipes.
  Command quiet = command;
  quiet.input.reset();
  quiet.capture_stdout = quiet.capture_stderr = false;
  pid_t pid = start(quiet, -1, -1, -1);
  if (pid < 0) return support::error(support::errno_text(static_cast<int>(-pid)));
  try {
    // The thread holds just a copy of the pid, so it can outlive this call and the command.
    std::thread([pid] {
      int st;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    // Without a thread the child stays a zombie until the application ends.
    support::log::warn("support::process", support::fmt("no reaper thread: {}", e.what()));
  }
  return {};
}

// ---------------------------------------------------------------- error output

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Only a "\r" before a line break goes: "a\r\nb\r" gives "a" and "b\r".
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

namespace {
std::string join(const std::vector<std::string_view>& parts, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += '\n';
    out += parts[i];
  }
  return out;
}
}  // namespace

std::string last_lines(std::string_view text, std::size_t n) {
  auto all = lines(text);
  // With 12 lines and n = 10 the join starts at index 2; with fewer than n it starts at 0.
  return join(all, all.size() > n ? all.size() - n : 0);
}

std::string error_digest(std::string_view text) {
  constexpr std::size_t kTail = 10;
  auto all = lines(text);
  std::size_t from = all.size() > kTail ? all.size() - kTail : 0;
  std::string tail = join(all, from);
  for (auto line : all) {
    // Only the first matching line counts, as both ways out below return.
    if (!(line.starts_with("[Parsed_") || line.find("Error ") != std::string_view::npos)) continue;
    // Compares texts, not positions: of 12 lines the tail starts at index 2, and a match at index
    // 0 is put on top, making 11 lines, unless the same text also stands in the tail.
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i] == line) return tail;
    std::string out(line);
    if (!tail.empty()) out += '\n';
    out += tail;
    return out;
  }
  return tail;
}

}  // namespace support::process
