#pragma once
// The one process runner. Programs are started directly from an argument list
// (never through a shell), with standard input from the null device unless bytes
// are given, close-on-exec pipes and no other inherited descriptors, so that a
// child only ever sees its own three standard streams.
//
//   auto child = support::process::spawn({ffmpeg, args, work_dir});
//   if (!child) return support::error(support::fmt("Failed to spawn ffmpeg: {}", child.error()));
//   auto out = child->wait({.cancel = flag.get(), .interval = 100ms});
//   if (!out) return support::error(support::fmt("Error waiting for ffmpeg: {}", out.error()));
//   if (out->ending == Ending::cancelled) ...
//   if (!out->status.success()) ... out->status.text() ... error_digest(out->err)
//
// Error texts of spawn() and wait() are the system's alone ("No such file or
// directory"); the caller names the step and the program.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace support::process {

struct Command {
  // A bare name ("ffmpeg") is looked up in PATH; any other path is used as is.
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program name
  std::optional<std::filesystem::path> cwd;
  std::optional<std::string> input;  // standard input; none = the null device
  bool capture_stdout = true;        // false: the null device
  bool capture_stderr = true;
  // The child's whole environment ("NAME=value" entries); none: this process's.
  std::optional<std::vector<std::string>> environment;
  // The child leads a process group of its own, and a kill on cancel or time-out
  // reaches the whole group (helpers it started included).
  bool own_group = false;
};

// This process's environment with `name` set to `value` (added when absent).
std::vector<std::string> environment_with(std::string_view name, std::string_view value);

struct ExitStatus {
  int code = 0;    // exit code when the process exited
  int signal = 0;  // the signal that ended it, 0 when it exited
  bool core_dumped = false;

  bool exited() const { return signal == 0; }
  bool success() const { return signal == 0 && code == 0; }
  // "exit status: 1", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)"
  std::string text() const;
};

enum class Ending {
  exited,     // ended by itself; see the status
  cancelled,  // the cancel flag was seen: killed (SIGKILL) and reaped
  timed_out,  // the time limit passed: killed (SIGKILL) and reaped
};

struct Output {
  ExitStatus status;
  Ending ending = Ending::exited;
  std::string out;  // standard output as read (raw bytes)
  std::string err;  // standard error as read (raw bytes)
};

struct WaitOptions {
  // Looked at right after the start and then at least every `interval`.
  const std::atomic<bool>* cancel = nullptr;
  std::chrono::milliseconds interval{100};
  // Counted from the call of wait().
  std::optional<std::chrono::milliseconds> time_limit;
};

class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child that was never waited for is killed and reaped.
  ~Child();

  pid_t pid() const { return pid_; }

  // Writes the input, reads both outputs together and reaps the child. Output
  // that a left-over grandchild writes after the child ended is not waited for.
  // On a cancel or the time limit the child is killed and reaped; what it wrote
  // until then is kept. May be called once.
  support::Result<Output> wait(const WaitOptions& options = {});

 private:
  friend support::Result<Child> spawn(const Command& command);
  Child() = default;
  void close_all();
  ExitStatus kill_and_reap();

  pid_t pid_ = -1;
  bool own_group_ = false;
  int pidfd_ = -1;  // -1 when the kernel offers none; then the loop polls
  int in_ = -1, out_ = -1, err_ = -1;
  std::string input_;
  bool reaped_ = false;
};

support::Result<Child> spawn(const Command& command);

// spawn() followed by wait(); the error is the system text of either step.
support::Result<Output> run(const Command& command, const WaitOptions& options = {});

// Starts a program that the application does not wait for ("open this folder"):
// all standard streams on the null device; a thread reaps it when it ends, so no
// zombie is left. The error is the system's text of the start.
support::Result<void> spawn_detached(const Command& command);

// ---------------------------------------------------------------- error output
// Error output split into lines: at "\n", a "\r" before it dropped, a final line
// break making no empty last line. The views point into `text`.
std::vector<std::string_view> lines(std::string_view text);

// The last `n` lines (fewer when there are fewer) in their order, joined by "\n".
std::string last_lines(std::string_view text, std::size_t n);

// The render digest: the last ten lines, preceded by the first line from the top
// that starts with "[Parsed_" or contains "Error " when no line of the ten has
// that same text; joined by "\n".
std::string error_digest(std::string_view text);

}  // namespace support::process
