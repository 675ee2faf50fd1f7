// The runner against real programs. The scripts are test fixtures only; the
// product never starts a shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/process.hpp"

namespace fs = std::filesystem;
namespace proc = support::process;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
proc::Command sh(std::string script) { return {"/bin/sh", {"-c", std::move(script)}}; }

std::size_t open_fds() {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// One folder per test and process: CTest runs the tests of this file in parallel.
fs::path fresh_dir(const char* name) {
  auto d =
      fs::path(testing::TempDir()) /
      (std::string(name) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name() +
       "_" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}
}  // namespace

TEST(Process, ExitStatusAndItsText) {
  const struct {
    const char* script;
    bool success;
    const char* text;
  } cases[] = {
      {"exit 0", true, "exit status: 0"},
      {"exit 3", false, "exit status: 3"},
      {"exit 255", false, "exit status: 255"},
      {"kill -9 $$", false, "signal: 9 (SIGKILL)"},
      {"kill -TERM $$", false, "signal: 15 (SIGTERM)"},
  };
  for (const auto& c : cases) {
    auto out = proc::run(sh(c.script));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->status.success(), c.success) << c.script;
    EXPECT_EQ(out->status.text(), c.text) << c.script;
    EXPECT_EQ(out->ending, proc::Ending::exited);
  }
  EXPECT_EQ((proc::ExitStatus{-1, 11, true}.text()), "signal: 11 (SIGSEGV) (core dumped)");
}

TEST(Process, SpawnErrorsAreTheBareSystemText) {
  auto dir = fresh_dir("montavo_proc_spawn");
  std::ofstream(dir / "not_executable") << "#!/bin/sh\n";
  const struct {
    proc::Command cmd;
    const char* text;
  } cases[] = {
      {{dir / "missing"}, "No such file or directory"},
      {{"montavo-no-such-program"}, "No such file or directory"},  // PATH search
      {{dir / "not_executable"}, "Permission denied"},
      {{"/bin/true", {}, dir / "no_such_folder"}, "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto child = proc::spawn(c.cmd);
    ASSERT_FALSE(child) << c.cmd.program;
    EXPECT_EQ(child.error(), c.text) << c.cmd.program;
  }
  fs::remove_all(dir);
}

TEST(Process, ReadsBothStreamsTogetherWithoutDeadlock) {
  // A megabyte of error output before any standard output: a runner that read
  // one stream after the other would hang here.
  auto out = proc::run(sh("head -c 1000000 /dev/zero >&2; head -c 300000 /dev/zero; echo end >&2"));
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->out.size(), 300000u);
  EXPECT_EQ(out->err.size(), 1000004u);
  EXPECT_EQ(out->err.substr(1000000), "end\n");

  proc::Command quiet = sh("echo visible; echo hidden >&2");
  quiet.capture_stderr = false;
  out = proc::run(quiet);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "visible\n");
  EXPECT_EQ(out->err, "");
}

TEST(Process, StandardInputIsTheNullDeviceUnlessBytesAreGiven) {
  auto out = proc::run({"/bin/cat"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "");

  std::string big(3'000'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  out = proc::run({"/bin/cat", {}, {}, big});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->out, big);

  // The child stops reading early: no SIGPIPE for us, the run ends normally.
  out = proc::run({"/bin/sh", {"-c", "head -c 10 >/dev/null; echo done"}, {}, big});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "done\n");
}

TEST(Process, RunsInTheGivenWorkingFolder) {
  auto dir = fresh_dir("montavo_proc_cwd");
  std::ofstream(dir / "input.txt") << "relative";
  auto out = proc::run({"/bin/cat", {"input.txt"}, dir});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "relative");
  out = proc::run({"/bin/pwd", {}, dir});
  ASSERT_TRUE(out);
  EXPECT_EQ(fs::path(out->out.substr(0, out->out.size() - 1)), fs::canonical(dir));
  fs::remove_all(dir);
}

TEST(Process, CancelKillsAndReapsWithinTheInterval) {
  std::atomic<bool> cancel{false};
  auto child = proc::spawn(sh("echo started; exec sleep 30"));
  ASSERT_TRUE(child);
  pid_t pid = child->pid();
  Clock::time_point set_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    set_at = Clock::now();
    cancel = true;
  });
  auto out = child->wait({.cancel = &cancel, .interval = 50ms});
  auto returned = Clock::now();
  canceller.join();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->ending, proc::Ending::cancelled);
  EXPECT_EQ(out->status.text(), "signal: 9 (SIGKILL)");
  EXPECT_EQ(out->out, "started\n");  // what came before the cancel is kept
  EXPECT_LT(returned - set_at, 50ms + 250ms);
  EXPECT_NE(::kill(pid, 0), 0);  // reaped: the pid is gone
}

TEST(Process, FlagAlreadySetStopsRightAfterTheStart) {
  std::atomic<bool> cancel{true};
  auto start = Clock::now();
  auto out = proc::run(sh("exec sleep 30"), {.cancel = &cancel, .interval = 10s});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->ending, proc::Ending::cancelled);
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(Process, TimeLimitKillsTheChild) {
  auto start = Clock::now();
  auto out = proc::run(sh("exec sleep 30"), {.interval = 50ms, .time_limit = 300ms});
  auto took = Clock::now() - start;
  ASSERT_TRUE(out);
  EXPECT_EQ(out->ending, proc::Ending::timed_out);
  EXPECT_FALSE(out->status.success());
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);

  // A run that ends in time is not touched.
  out = proc::run(sh("echo quick"), {.interval = 50ms, .time_limit = 10s});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->ending, proc::Ending::exited);
  EXPECT_EQ(out->out, "quick\n");
}

TEST(Process, AGrandchildHoldingThePipesDoesNotHoldUpTheRun) {
  auto start = Clock::now();
  auto out = proc::run(sh("sleep 3 & echo parent done"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "parent done\n");
  EXPECT_LT(Clock::now() - start, 2500ms);
}

TEST(Process, ChildSeesOnlyItsThreeStreamsAndNothingLeaksHere) {
  int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  int stray = ::dup2(opened, 200);  // deliberately without close-on-exec
  ::close(opened);
  ASSERT_EQ(stray, 200);
  std::size_t before = open_fds();
  // The shell lists its own descriptors; 3 is the folder it is reading.
  auto out = proc::run(sh("for f in /proc/$$/fd/*; do echo ${f##*/}; done"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "0\n1\n2\n3\n");
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(proc::run(sh("echo x >&2"), {.interval = 10ms}));
  auto cancel = std::atomic<bool>{true};
  ASSERT_TRUE(proc::run(sh("exec sleep 5"), {.cancel = &cancel}));
  EXPECT_EQ(open_fds(), before);
  ::close(stray);
}

TEST(Process, ChildGetsDefaultSignalHandling) {
  // SIGPIPE ignored here must not stay ignored in the child.
  auto old = ::signal(SIGPIPE, SIG_IGN);
  auto out = proc::run({"/bin/grep", {"SigIgn", "/proc/self/status"}});
  ::signal(SIGPIPE, old);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->out.starts_with("SigIgn:\t")) << out->out;
  unsigned long long ignored = std::stoull(out->out.substr(8), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << out->out;
}

TEST(Process, DetachedChildIsReaped) {
  auto dir = fresh_dir("montavo_proc_detached");
  auto marker = dir / "ran";
  ASSERT_TRUE(proc::spawn_detached(sh("echo yes > '" + marker.string() + "'")));
  auto deadline = Clock::now() + 5s;
  auto zombies = [] {
    int n = 0;
    for (auto& e : fs::directory_iterator("/proc")) {
      std::ifstream stat(e.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) == 2 &&
          ppid == ::getpid() && state == 'Z')
        ++n;
    }
    return n;
  };
  while ((!fs::exists(marker) || zombies() > 0) && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(zombies(), 0);
  auto missing = proc::spawn_detached({dir / "missing"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  fs::remove_all(dir);
}

TEST(ErrorOutput, LinesAndLastLines) {
  const struct {
    const char* text;
    std::size_t n;
    const char* last;
  } cases[] = {
      {"", 4, ""},
      {"one", 4, "one"},
      {"one\n", 4, "one"},             // a final break makes no empty line
      {"a\r\nb\r\nc\r\n", 2, "b\nc"},  // "\r" before "\n" dropped
      {"a\nb\nc\nd\ne\n", 4, "b\nc\nd\ne"},
      {"a\n\nb\n", 4, "a\n\nb"},  // inner empty lines stay
      {"a\nb", 1, "b"},
      {"x\ry\n", 4, "x\ry"},  // a lone "\r" is text
  };
  for (const auto& c : cases) EXPECT_EQ(proc::last_lines(c.text, c.n), c.last) << c.text;
  EXPECT_EQ(proc::lines("a\n\n").size(), 2u);
}

TEST(ErrorOutput, RenderDigestPutsTheFirstCauseInFrontWhenItIsNotInTheTail) {
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\n";
  std::string tail = proc::last_lines(ten, 10);
  const struct {
    std::string text;
    std::string digest;
  } cases[] = {
      // The only failing line, followed by ten more.
      {"[Parsed_scale_0 @ 0x1] bad size\n" + ten, "[Parsed_scale_0 @ 0x1] bad size\n" + tail},
      // "Error " with its blank, anywhere in the line; the first of several wins.
      {"head\nConversion failed: Error while opening\n[Parsed_x] later\n" + ten,
       "Conversion failed: Error while opening\n" + tail},
      // "Error" without the blank, or "Parsed_" not at the start, is no cause.
      {"Errors: none\nsee [Parsed_x]\n" + ten, tail},
      // The cause among the last ten: once, in its place.
      {"a\nb\n[Parsed_overlay_3] fail\n" + proc::last_lines(ten, 9),
       "[Parsed_overlay_3] fail\n" + proc::last_lines(ten, 9)},
      // The same text earlier and in the tail counts as in the tail.
      {"Error opening\nq\nr\n" + proc::last_lines(ten, 9) + "\nError opening\n",
       proc::last_lines(ten, 9) + "\nError opening"},
      {"short\nError here\n", "short\nError here"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(proc::error_digest(c.text), c.digest) << c.text;
}
