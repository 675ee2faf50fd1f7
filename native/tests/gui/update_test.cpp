// Self-update end to end: a copy of the test host fetches a manifest from a
// loopback HTTP server, downloads the new executable, checks its minisign
// signature (a key pair made by minisign for the test), replaces itself and
// restarts into the new program with the same arguments.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/fixture.hpp"
#include "desktop/file_server.hpp"
#include "support/base64.hpp"
#include "webdriver.hpp"

namespace fs = std::filesystem;

namespace {

// The manifest's signature and the --update-key argument both carry a whole minisign file, which
// spans several lines, so both go through here.
std::string base64(const std::string& in) { return support::base64::encode(in); }

// Gives each test a private install, served and data folder. SetUp leaves a valid signed update on
// the server; a test may then spoil the served files before it starts the app.
class SelfUpdate : public ::testing::Test {
 protected:
  // The order matters: the new program is written before it is signed, and the manifest comes last
  // because it holds both the signature and the server's address for the program. A failed ASSERT
  // here keeps the test body from running.
  void SetUp() override {
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    display = std::make_unique<gui::Display>();
    // The process id and the test's name keep suites that run at the same time apart; a folder
    // left under a reused id is cleared first.
    dir = fs::temp_directory_path() /
          ("montavo-update-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "install");
    fs::create_directories(dir / "served");
    fs::create_directories(dir / "data");
    // The app replaces its own executable, so it runs from a copy and the built host stays as it
    // was.
    app = dir / "install" / "montavo";
    fs::copy_file(MONTAVO_DESKTOP_HOST, app);
    // Kept in memory to show, byte for byte, that a refused update changed nothing.
    original = test_common::read_file(app);
    marker = dir / "restarted.txt";
    // The "new version": a program that records how it was started.
    new_program = "#!/bin/sh\necho \"$@\" > '" + marker.string() + "'\n";
    // The temporary stream closes at the end of the statement, so minisign reads a complete file.
    std::ofstream(dir / "served" / "montavo", std::ios::binary) << new_program;
    // -W makes a key without a password, so minisign asks for nothing. A run over 20 seconds gives
    // an empty status, which does not equal 0 and fails here.
    ASSERT_EQ(gui::Child({"minisign", "-G", "-W", "-f", "-p", (dir / "test.pub").string(), "-s",
                          (dir / "test.key").string()})
                  .wait(std::chrono::seconds(20)),
              0);
    // The signature covers the program's bytes as they are now; any later change to the served
    // file no longer matches it.
    ASSERT_EQ(gui::Child({"minisign", "-S", "-s", (dir / "test.key").string(), "-m",
                          (dir / "served" / "montavo").string(), "-x",
                          (dir / "served" / "montavo.minisig").string()})
                  .wait(std::chrono::seconds(20)),
              0);
    auto scope = std::make_shared<desktop::Scope>();
    scope->allow(desktop::Pattern::directory(dir / "served", true));
    auto s = desktop::FileServer::start(scope, "montavo://localhost");
    ASSERT_TRUE(s.ok());
    server = std::move(s).value();
    // Version 0.14.0 is above the 0.13.2 that the tests pass as the running version, so there is
    // an update to offer.
    nlohmann::json manifest = {
        {"version", "0.14.0"},
        {"notes", "New things"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server->url_for(dir / "served" / "montavo")},
            {"signature", base64(test_common::read_file(dir / "served" / "montavo.minisig"))}}}}}};
    std::ofstream(dir / "served" / "latest.json") << manifest.dump();
  }
  // The server is stopped before the files it serves are deleted.
  void TearDown() override {
    server.reset();
    fs::remove_all(dir);
  }
  // Runs the installed copy until it has ended (it restarts once on success).
  std::pair<std::optional<int>, std::string> run_app() {
    const fs::path log = dir / "app.log";
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Kept as a member because a test compares these arguments with those the restarted program
    // wrote down.
    args = {app.string(),
            "--data-dir",
            (dir / "data").string(),
            "--version",
            "0.13.2",
            "--update-endpoint",
            server->url_for(dir / "served" / "latest.json"),
            "--update-key",
            base64(test_common::read_file(dir / "test.pub")),
            "--self-update"};
    // The child writes to the log through fd; this process then closes its own copy and reads the
    // file by name after the wait.
    gui::Child child(args, {}, fd);
    ::close(fd);
    auto status = child.wait(std::chrono::seconds(30));
    return {status, test_common::read_file(log)};
  }
  std::unique_ptr<gui::Display> display;
  fs::path dir, app, marker;
  std::string original, new_program;
  std::vector<std::string> args;
  std::unique_ptr<desktop::FileServer> server;
};

}  // namespace

TEST_F(SelfUpdate, ReplacesTheExecutableAndRestartsIt) {
  auto [status, log] = run_app();
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(test_common::read_file(app), new_program);
  // The served file was written without an execute bit, and HTTP carries none, so the bit found
  // here was set during the installation.
  EXPECT_TRUE((fs::status(app).permissions() & fs::perms::owner_exec) != fs::perms::none);
  // The restarted program got the same arguments.
  std::string expected;
  // Rebuilds what the script's echo prints: "$@" leaves out the program's path, so the loop starts
  // at 1, and echo puts one space between arguments and a newline at the end.
  for (size_t i = 1; i < args.size(); ++i) expected += (i > 1 ? " " : "") + args[i];
  EXPECT_EQ(test_common::read_file(marker), expected + "\n");
  // One entry means that no partial download or backup stays beside the executable.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "install"), fs::directory_iterator()), 1);
}

TEST_F(SelfUpdate, ATamperedDownloadIsRefusedAndNothingIsReplaced) {
  // The manifest still holds the signature of the shorter file. The added line is valid shell, so
  // if the script were run, the marker would appear and show it.
  std::ofstream(dir / "served" / "montavo", std::ios::binary | std::ios::app) << "echo tampered\n";
  auto [status, log] = run_app();
  EXPECT_EQ(status, 3) << log;
  EXPECT_NE(log.find("update failed: the update's signature does not match its contents"),
            std::string::npos)
      << log;
  EXPECT_EQ(test_common::read_file(app), original);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "install"), fs::directory_iterator()), 1);
}

// The page's road: check, then download and install with progress events.
TEST_F(SelfUpdate, ThePageChecksDownloadsWithProgressAndInstalls) {
  // Without --self-update the app stays open and the page decides when to update.
  gui::Session session(
      app.string(),
      {"--data-dir", (dir / "data").string(), "--version", "0.13.2", "--update-endpoint",
       server->url_for(dir / "served" / "latest.json"), "--update-key",
       base64(test_common::read_file(dir / "test.pub")), "--automation"});
  ASSERT_TRUE(session.ok()) << session.error();
  // A session can exist before the page has set up its bridge, so the script below waits for that
  // object first.
  ASSERT_TRUE(
      gui::wait_until([&] { return session.execute("return !!window.__MONTAVO__").get<bool>(); },
                      std::chrono::seconds(10)));
  // No arguments are passed, so the driver's callback is arguments[0]. Both outcomes call it: a
  // rejected command comes back as an "error" field instead of running into the script time-out.
  auto result = session.execute_async(R"JS(
    const done = arguments[0];
    const bridge = window.__MONTAVO__;
    (async () => {
      const offer = await bridge.invoke('updater:check');
      const events = [];
      const channel = 'montavo://updater/test';
      const off = bridge.listen(channel, e => events.push(e));
      await bridge.invoke('updater:download_and_install', {version: offer.version, channel});
      // Events and the reply travel separately; "Finished" is the last event.
      while (!events.length || events[events.length - 1].event !== 'Finished')
        await new Promise(r => setTimeout(r, 10));
      off();
      return {offer, events};
    })().then(done, e => done({error: String(e)}));
  )JS");
  ASSERT_FALSE(result.contains("error")) << result.dump();
  EXPECT_EQ(result["offer"], nlohmann::json({{"version", "0.14.0"},
                                             {"currentVersion", "0.13.2"},
                                             {"date", "2026-12-01T10:00:00Z"},
                                             {"body", "New things"}}));
  const auto& events = result["events"];
  // The least possible run is Started, one Progress and Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(),
            nlohmann::json({{"event", "Started"}, {"contentLength", new_program.size()}}));
  size_t received = 0;
  // Skips the first and last events. The number of chunks is left open and only their sum is
  // fixed: chunks of 40 and 25 bytes would have to belong to a program of 65.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    received += events[i]["chunkLength"].get<size_t>();
  }
  EXPECT_EQ(received, new_program.size());
  EXPECT_EQ(test_common::read_file(app), new_program);
}
