// The exit protocol of the desktop layer, seen from outside the process.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/fixture.hpp"
#include "webdriver.hpp"

namespace fs = std::filesystem;

namespace {
// Runs the desktop test host as a child process and judges how it ends by its exit code, its
// captured output and the log it writes with --exit-log. Every test gets its own display and
// directory. Where an exit is provoked from outside, the test first waits for the log to read
// "ready", then sends a signal or a window message and compares the whole log, so a missing,
// repeated or reordered step fails.
class Exit : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    display = std::make_unique<gui::Display>();
    dir = fs::temp_directory_path() /
          ("montavo-exit-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The name holds the process id and the test name, so parallel runs stay apart; leftovers
    // under a reused id are cleared here.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::unique_ptr<gui::Display> display;
  fs::path dir;
};
}  // namespace

TEST_F(Exit, SignalsAreQuitRequestsAndOnlyCodelessOnesCanBeHeld) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    const auto log = dir / ("exit-" + std::to_string(sig) + ".log");
    const auto out = dir / ("out-" + std::to_string(sig) + ".txt");
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    gui::Child app(
        {MONTAVO_DESKTOP_HOST, "--data-dir", (dir / "data").string(), "--exit-log", log.string()},
        {}, fd);
    ::close(fd);
    // A signal sent before the host is ready could meet the default action and kill it without any
    // exit request.
    ASSERT_TRUE(gui::wait_until([&] { return test_common::read_file(log) == "ready\n"; },
                                std::chrono::seconds(15)))
        << test_common::read_file(log) << test_common::read_file(out);
    ::kill(app.pid(), sig);
    // Held once; the exit with a code that follows cannot be held.
    EXPECT_EQ(app.wait(std::chrono::seconds(15)), 7);
    // The signal makes a request without a code, which the host holds. It then exits with 7: that
    // request carries a code, goes through, and "final" is the last line.
    EXPECT_EQ(test_common::read_file(log), "ready\nrequested none\nrequested 7\nfinal\n");
  }
}

TEST_F(Exit, AFailedSetupEndsTheStartWithItsError) {
  const auto out = dir / "out.txt";
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  gui::Child app({MONTAVO_DESKTOP_HOST, "--data-dir", (dir / "data").string(), "--fail-setup"}, {},
                 fd);
  ::close(fd);
  EXPECT_EQ(app.wait(std::chrono::seconds(15)), 1);
  EXPECT_NE(test_common::read_file(out).find("Montavo: menu went missing"), std::string::npos)
      << test_common::read_file(out);
}

// The window manager's close button sends WM_DELETE_WINDOW; so does this test.
TEST_F(Exit, ClosingTheWindowCanBeHeldAndThenEndsTheApp) {
  const auto log = dir / "close.log";
  gui::Child app(
      {MONTAVO_DESKTOP_HOST, "--data-dir", (dir / "data").string(), "--exit-log", log.string()});
  ASSERT_TRUE(gui::wait_until([&] { return test_common::read_file(log) == "ready\n"; },
                              std::chrono::seconds(15)))
      << test_common::read_file(log);
  ::Display* x = XOpenDisplay(display->name().c_str());
  ASSERT_NE(x, nullptr);
  // The application's top-level window is the one whose name is "Montavo".
  auto find = [&]() -> Window {
    Window root_return, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    // This looks at direct children of the root window, so it relies on no window manager having
    // wrapped the application's window in a frame.
    XQueryTree(x, DefaultRootWindow(x), &root_return, &parent, &children, &count);
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      // Xlib allocates the name and the child list, so both are released with XFree; a window
      // without a name is skipped.
      if (XFetchName(x, children[i], &name) && name) {
        if (std::string(name) == "Montavo") found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  };
  Window window = 0;
  ASSERT_TRUE(gui::wait_until([&] { return (window = find()) != 0; }, std::chrono::seconds(10)));
  auto close = [&] {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    // Format 32 makes the receiver read the data as longs, which is why the atom and the time go
    // into data.l.
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server sends the event to the client that created the window.
    // XSendEvent merely queues the request, hence the flush.
    XSendEvent(x, window, False, NoEventMask, &e);
    XFlush(x);
  };
  close();
  ASSERT_TRUE(
      gui::wait_until([&] { return test_common::read_file(log) == "ready\nclose requested\n"; },
                      std::chrono::seconds(10)))
      << test_common::read_file(log);
  EXPECT_FALSE(app.wait(std::chrono::milliseconds(200)).has_value());  // still running
  close();
  // Not held: the window goes, which is an exit request like Quit.
  EXPECT_EQ(app.wait(std::chrono::seconds(15)), 7);
  // The first close adds one line and is held; the second lets the window go, which starts the
  // same request sequence as a signal.
  EXPECT_EQ(test_common::read_file(log),
            "ready\nclose requested\nclose requested\nrequested none\nrequested 7\nfinal\n");
  XCloseDisplay(x);
}
