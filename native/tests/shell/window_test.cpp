// The real executable under Xvfb: the window "main" with its title, size and
// menu, and the close protocol as the user and the system trigger it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "common/fixture.hpp"
#include "http_fixture.hpp"
#include "support/json.hpp"
#include "x11_window.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using shell_test::Answer;
using shell_test::HttpFixture;
using test_common::TempDir;

// Children die with the test program, so that a failed run leaves no server
// or window behind.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& e : extra_env) env.push_back(e);
  std::vector<char*> a, en;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) en.push_back(const_cast<char*>(s.c_str()));
  en.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::execve(a[0], a.data(), en.data());
    ::_exit(127);
  }
  return pid;
}

// The exit status, or nullopt when the process is still running at the deadline.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // Only the write end goes to the server, as its display-number channel.
    int write_end = ::fcntl(fds[1], F_DUPFD, 10);
    pid_ = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(write_end), "-screen", "0",
                  "1600x1200x24", "-nolisten", "tcp"},
                 {});
    ::close(write_end);
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Pages shown instead of the editor. Both listen for the close request and
// report to the server; only the answering one calls finish_close.
std::string page(bool answers) {
  return std::string(R"(<!doctype html><html><head><title>test</title></head><body><script>
const m = window.__MONTAVO__;
m.listen("menu-command", (id) => fetch("/menu-command?" + encodeURIComponent(id)));
m.listen("app-close-requested", () => {
  fetch("/seen-close").finally(() => {)") +
         (answers ? R"(m.invoke("finish_close");)" : "") + R"(});
});
fetch("/ready?" + innerWidth + "x" + innerHeight);
</script></body></html>)";
}

class Window_ : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new Xvfb(); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  struct Running {
    pid_t pid = -1;
    std::unique_ptr<shell_test::X11> x;
    unsigned long window = 0;
  };

  // Starts the executable and waits until its window shows and the page is ready.
  Running start(bool page_answers) {
    server_.set_handler([page_answers](const shell_test::Request& r) {
      Answer a;
      a.content_type = r.target == "/" ? "text/html" : "text/plain";
      a.body = r.target == "/" ? page(page_answers) : "ok";
      return a;
    });
    Running run;
    const int ready_before = count_prefix("/ready?");
    run.pid = spawn({MONTAVO_EXECUTABLE},
                    {"DISPLAY=" + xvfb_->display(), "XDG_DATA_HOME=" + data_.path().string(),
                     "MONTAVO_TEST_PAGE_URL=" + server_.origin() + "/",
                     "MONTAVO_TEST_MENU_FILE=" + (data_.path() / "menu.txt").string(),
                     // The toolkit's own allocations outlive the process on purpose.
                     "ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_GT(run.pid, 0);
    run.x = std::make_unique<shell_test::X11>(xvfb_->display());
    EXPECT_TRUE(run.x->connected());
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      if (auto w = run.x->find("Montavo")) {
        run.window = *w;
        if (count_prefix("/ready?") > ready_before) break;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (run.window == 0 || count_prefix("/ready?") == ready_before) {
      int status = 0;
      if (::waitpid(run.pid, &status, WNOHANG) == run.pid)
        ADD_FAILURE() << "montavo ended early with status " << status;
    }
    EXPECT_NE(run.window, 0u) << "no window titled Montavo";
    EXPECT_EQ(count_prefix("/ready?"), ready_before + 1) << "the page did not load";
    return run;
  }

  void close_window(const Running& run) { run.x->request_close(run.window); }

  int count(const std::string& target) const {
    int n = 0;
    for (const auto& r : server_.requests()) n += r.target == target;
    return n;
  }
  // Requests whose target begins with `prefix`.
  int count_prefix(const std::string& prefix) const {
    int n = 0;
    for (const auto& r : server_.requests()) n += r.target.starts_with(prefix);
    return n;
  }

  // Waits for the end; answers the status and how long the end took.
  std::pair<std::optional<int>, double> finish(Running& run) {
    const auto t0 = Clock::now();
    auto status = wait_exit(run.pid, 20s);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!status) {
      ::kill(run.pid, SIGKILL);
      ::waitpid(run.pid, nullptr, 0);
    }
    run.x.reset();
    return {status, secs};
  }

  static Xvfb* xvfb_;
  HttpFixture server_{[](const auto&) { return Answer{}; }};
  TempDir data_;
};
Xvfb* Window_::xvfb_ = nullptr;

TEST_F(Window_, MainWindowWithMenuClosesWhenThePageAnswers) {
  ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
  auto run = start(true);
  ASSERT_NE(run.window, 0u);
  // The page gets the configured inner size; the menu bar sits above it.
  EXPECT_EQ(count("/ready?1200x800"), 1);
  auto [width, height] = run.x->size(run.window);
  EXPECT_EQ(width, 1200);
  EXPECT_GT(height, 800);

  std::ifstream in(data_.path() / "menu.txt");
  std::stringstream menu;
  menu << in.rdbuf();
  EXPECT_EQ(menu.str(),
            "Montavo\n"
            "  [quit] Quit Montavo (CmdOrCtrl+Q)\n"
            "File\n"
            "  [export_project] Export Project…\n"
            "  [export_csv] Export CSV…\n"
            "  -\n"
            "  Close Window\n"
            "Edit\n"
            "  Undo\n"
            "  Redo\n"
            "  -\n"
            "  Cut\n"
            "  Copy\n"
            "  Paste\n"
            "  Select All\n"
            "View\n"
            "  Toggle Full Screen\n"
            "Window\n"
            "  Minimize\n"
            "Help\n"
            "  About Montavo\n");

  close_window(run);
  auto [status, secs] = finish(run);
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(*status, 0);
  EXPECT_LT(secs, 3.5);
  EXPECT_EQ(count("/seen-close"), 1);
}

TEST_F(Window_, HeldCloseEndsAfterTheWatchdog) {
  ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
  auto run = start(false);
  ASSERT_NE(run.window, 0u);
  const auto first = Clock::now();
  close_window(run);
  // A second click while the first is held asks the page again.
  const auto deadline = first + 3s;
  while (Clock::now() < deadline && count("/seen-close") < 1) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(count("/seen-close"), 1);
  close_window(run);
  auto status = finish(run).first;
  const double since_first = std::chrono::duration<double>(Clock::now() - first).count();
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(*status, 0);
  EXPECT_GE(since_first, 3.8);
  EXPECT_LT(since_first, 10.0);
  EXPECT_EQ(count("/seen-close"), 2);
}

TEST_F(Window_, SigtermIsTheSystemsQuitRequest) {
  ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
  for (bool answers : {false, true}) {
    auto run = start(answers);
    ASSERT_NE(run.window, 0u);
    const int seen_before = count("/seen-close");
    ::kill(run.pid, SIGTERM);
    auto [status, secs] = finish(run);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, 0) << answers;
    if (answers)
      EXPECT_LT(secs, 3.5);
    else
      EXPECT_GE(secs, 3.8);
    EXPECT_EQ(count("/seen-close") - seen_before, 1) << answers;
  }
}

TEST_F(Window_, QuitAndExportItemsOfTheMenu) {
  ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
  auto run = start(false);
  ASSERT_NE(run.window, 0u);
  // Keyboard path through the menu bar: F10 opens the application menu, Right
  // moves to File, whose first two items are the exports.
  run.x->type(run.window, "F10 Right Down Down Return");
  run.x->type(run.window, "F10 Right Down Return");
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline &&
         (count("/menu-command?export_csv") < 1 || count("/menu-command?export_project") < 1))
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(count("/menu-command?export_csv"), 1);
  EXPECT_EQ(count("/menu-command?export_project"), 1);

  // Quit is held like a close, and the page never answers.
  run.x->type(run.window, "Control_L+q");
  auto [status, secs] = finish(run);
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(*status, 0);
  EXPECT_GE(secs, 3.8);
  EXPECT_EQ(count("/seen-close"), 1);
}

TEST_F(Window_, AgentHeadlessServesWithoutEverShowingTheWindow) {
  ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
  server_.set_handler([](const shell_test::Request& r) {
    Answer a;
    a.content_type = r.target == "/" ? "text/html" : "text/plain";
    a.body = r.target == "/" ? page(false) : "ok";
    return a;
  });
  // A port of the system's choice instead of the default one.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  const int port = ntohs(addr.sin_port);
  const auto data = data_.path() / "com.quillwerk.montavo";
  // A data folder left readable to others (by an older version) is narrowed.
  std::filesystem::create_directories(data);
  ::chmod(data.c_str(), 0755);
  pid_t pid = spawn({MONTAVO_EXECUTABLE, "--agent-headless"},
                    {"DISPLAY=" + xvfb_->display(), "XDG_DATA_HOME=" + data_.path().string(),
                     "MONTAVO_TEST_PAGE_URL=" + server_.origin() + "/",
                     "MONTAVO_TEST_AGENT_PORT=" + std::to_string(port), "MONTAVO_AGENT=",
                     "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_GT(pid, 0);
  shell_test::X11 x(xvfb_->display());
  const auto conn = data / "agent_connection.json";
  const auto deadline = Clock::now() + 30s;
  bool shown = false;
  // The whole record: the file is written in place, so it exists before it holds the token.
  auto connection = [&] {
    auto c = support::json::Value::parse(test_common::read_file(conn), nullptr, false);
    return c.is_object() && c.contains("token") ? c : support::json::Value();
  };
  while (Clock::now() < deadline && !(!connection().is_null() && count_prefix("/ready?") > 0)) {
    shown = shown || x.find("Montavo").has_value();
    std::this_thread::sleep_for(20ms);
  }
  const auto c = connection();
  ASSERT_FALSE(c.is_null()) << "the service did not start";
  EXPECT_EQ(count_prefix("/ready?"), 1) << "the hidden page did not load";
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "projects and the agent's files stay private";
  EXPECT_EQ(c["url"], "http://127.0.0.1:" + std::to_string(port) + "/mcp");
  httplib::Client client("127.0.0.1", port);
  const httplib::Headers key = {{"Authorization", "Bearer " + c["token"].get<std::string>()}};
  auto ping = client.Post("/mcp", key,
                          R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "application/json");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
  std::this_thread::sleep_for(300ms);
  shown = shown || x.find("Montavo").has_value();
  EXPECT_FALSE(shown) << "the window was shown";
  // The switch does not turn the setting on.
  EXPECT_FALSE(std::filesystem::exists(data / "agent.json"));
  ::kill(pid, SIGTERM);
  auto status = wait_exit(pid, 20s);
  if (!status) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(conn)) << "the final exit keeps the connection file";
}

// A FIFO where the agent's settings belong is read at start on the main
// thread: it must not hold the window up until some writer appears.
TEST_F(Window_, AFifoForTheAgentSettingsLeavesTheWindowWorking) {
  ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
  const auto data = data_.path() / "com.quillwerk.montavo";
  std::filesystem::create_directories(data);
  ASSERT_EQ(::mkfifo((data / "agent.json").c_str(), 0600), 0);
  auto run = start(true);
  ASSERT_NE(run.window, 0u);
  ::kill(run.pid, SIGTERM);
  auto [status, secs] = finish(run);
  ASSERT_TRUE(status) << "still running " << secs << " s after SIGTERM";
  EXPECT_EQ(*status, 0);
}

// Headless, the service is the whole point: when it cannot start the app says
// why on standard error and ends with a failure instead of idling unseen.
TEST_F(Window_, HeadlessEndsWithTheReasonWhenTheServiceCannotStart) {
  ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& key)> put;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a link in the key's place",
       [](const std::filesystem::path& key) {
         test_common::write_file(key.parent_path() / "elsewhere", std::string(64, 'a'));
         std::filesystem::create_symlink("elsewhere", key);
       },
       "Too many levels of symbolic links"},
      {"a FIFO in the key's place",
       [](const std::filesystem::path& key) { ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0); },
       "not a regular file"},
  };
  for (const auto& c : cases) {
    TempDir home;
    const auto data = home.path() / "com.quillwerk.montavo";
    std::filesystem::create_directories(data);
    c.put(data / "agent_key");
    const auto err = home.path() / "stderr.txt";
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
      ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
      ::setenv("MONTAVO_TEST_PAGE_URL", (server_.origin() + "/").c_str(), 1);
      ::setenv("MONTAVO_TEST_AGENT_PORT", "0", 1);
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      ::execl(MONTAVO_EXECUTABLE, MONTAVO_EXECUTABLE, "--agent-headless", nullptr);
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    auto status = wait_exit(pid, 30s);
    if (!status) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(status) << c.name << ": still running 30 s after the failed start";
    EXPECT_NE(*status, 0) << c.name;
    const std::string text = test_common::read_file(err);
    EXPECT_NE(text.find("Agent server didn't start: "), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << c.name << ": " << text;
  }
}

}  // namespace

namespace {

TEST(McpStdioMode, RunsOnlyTheBridge) {
  // No display and no input: the bridge alone runs, writes nothing and ends well.
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(err[1], 2);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::unsetenv("DISPLAY");
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    ::execl(MONTAVO_EXECUTABLE, MONTAVO_EXECUTABLE, "--agent-headless", "--mcp-stdio", nullptr);
    ::_exit(127);
  }
  ::close(err[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  auto status = wait_exit(pid, 10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(text, "");
}

}  // namespace
