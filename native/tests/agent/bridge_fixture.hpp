/*
 * Runs the executable as a child process with its three standard streams on pipes, so that a test
 * writes request lines with send() and reads answers with line(). Output bytes gather in one
 * buffer, which line() cuts at newlines and finish() hands over as the rest. finish() is the
 * orderly end: it closes the input first and collects the exit status. A Bridge destroyed without
 * it kills the child instead.
 */
#pragma once
// The real executable in bridge mode ("--mcp-stdio") on pipes, one line at a time.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace agent_test {

class Bridge {
 public:
  // `env` entries ("NAME=value") are set for the child on top of ours.
  explicit Bridge(const std::vector<std::string>& env = {}) {
    // O_CLOEXEC keeps the pipe ends out of the executed program, while the copies dup2 makes on 0,
    // 1 and 2 lose the flag and stay open. A leftover write end of the input would keep the child
    // from seeing its end.
    int in[2], out[2], err[2];
    ::pipe2(in, O_CLOEXEC);
    ::pipe2(out, O_CLOEXEC);
    ::pipe2(err, O_CLOEXEC);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Covers a parent that died before prctl took effect, when no death signal would come any
      // more.
      if (::getppid() != parent) ::_exit(127);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
      ::setenv("ASAN_OPTIONS", "detect_leaks=1", 1);
      ::execl(MONTAVO_EXECUTABLE, MONTAVO_EXECUTABLE, "--mcp-stdio", nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Bridge() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  void send(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(in_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // The next output line, or none when nothing comes within `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      // Worked out anew each round, so output arriving in pieces can't stretch the limit.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[65536];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Closes the input and waits: the exit status, and everything left on both outputs.
  int finish(std::string& rest_out, std::string& err_out) {
    ::close(in_);
    in_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    rest_out = buffer_ + drain(out_);
    err_out = drain(err_);
    // A child ended by a signal gives 128 plus its number, so SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  static std::string drain(int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool reaped_ = false;
  std::string buffer_;
};

}  // namespace agent_test
