#pragma once
// An X server of a test's own (Xvfb on a free display) for tests that run the
// real app or a window, and the child processes such tests start.
//
//   test_common::Display display;  // DISPLAY is set for this process and its children
//   test_common::Child app({MONTAVO_EXECUTABLE, "--agent-headless"}, {"XDG_DATA_HOME=..."});
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace test_common {

// A child process started directly (no shell) in a process group of its own,
// killed with its group and reaped on destruction.
class Child {
 public:
  Child() = default;
  // `extra_env` entries win over inherited ones of the same name; `output_fd`
  // >= 0 receives the child's standard output and error.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
        int output_fd = -1) {
    // The first of two entries with one name is the one a program reads: the
    // inherited entry gives way to the one asked for.
    auto name_of = [](std::string_view e) { return e.substr(0, e.find('=') + 1); };
    std::vector<std::string> env = extra_env;
    for (char** e = environ; *e; ++e)
      if (std::none_of(extra_env.begin(), extra_env.end(),
                       [&](const std::string& x) { return name_of(x) == name_of(*e); }))
        env.emplace_back(*e);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);  // its own group, so that kill() takes its helpers too
      if (output_fd >= 0) {
        ::dup2(output_fd, 1);
        ::dup2(output_fd, 2);
      }
      std::vector<char*> a, ev;
      for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      for (const auto& s : env) ev.push_back(const_cast<char*>(s.c_str()));
      ev.push_back(nullptr);
      ::execvpe(a[0], a.data(), ev.data());
      ::_exit(127);
    }
  }
  Child(Child&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  Child& operator=(Child&& o) noexcept {
    if (this != &o) {
      kill();
      pid_ = o.pid_;
      o.pid_ = -1;
    }
    return *this;
  }
  ~Child() { kill(); }
  int pid() const { return pid_; }

  // Exit status once ended within `timeout`, else nullopt.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    if (pid_ < 0) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void kill() {
    if (pid_ < 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  int pid_ = -1;
};

// Xvfb on a free display; sets DISPLAY for this process and its children.
class Display {
 public:
  Display() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    server_ = Child({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1400x1000x24",
                     "-nolisten", "tcp"});
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + number;
    ::setenv("DISPLAY", name_.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
  }
  const std::string& name() const { return name_; }

 private:
  Child server_;
  std::string name_;
};

}  // namespace test_common
