// The product's services in the real app, played by a loopback stand-in: an
// update is offered, downloaded, checked against its signature and installed, and
// the app restarts into the new version with its project reopened; a modal notice
// waits while the demo is new, shows its texts as text, and stays dismissed.
#include <fcntl.h>

#include <condition_variable>
#include <mutex>

#include "board_app.hpp"
#include "common/http_server.hpp"
#include "common/ports.hpp"
#include "support/base64.hpp"

namespace editor_test {
namespace {

class Services : public BoardApp {
 protected:
  void SetUp() override {
    BoardApp::SetUp();
    service = std::make_unique<test_common::HttpServer>(
        [this](const test_common::HttpRequest& r) { return answer(r); });
    extra_env = {"MONTAVO_TEST_SERVICE_ORIGIN=" + service->origin(),
                 "MONTAVO_TEST_UPDATE_ENDPOINT=" + service->origin() + "/updates/latest.json"};
  }
  void TearDown() override {
    release_notices();
    BoardApp::TearDown();
    app.kill();
    service.reset();
    if (!HasFailure()) fs::remove_all(dir);
  }

  test_common::HttpAnswer answer(const test_common::HttpRequest& r) {
    std::unique_lock lock(mutex);
    if (r.target.starts_with("/api/notifications?")) {
      released_cv.wait(lock, [&] { return released; });
      return {.body = Json({{"notifications", notices}}).dump()};
    }
    if (const auto f = files.find(r.target); f != files.end())
      return {.body = f->second, .content_type = "application/octet-stream"};
    return {.status = 404, .reason = "Not Found", .body = "{}"};
  }
  // Notices are answered only from now on (the page asks at its start).
  void hold_notices() {
    std::lock_guard lock(mutex);
    released = false;
  }
  void release_notices() {
    std::lock_guard lock(mutex);
    released = true;
    released_cv.notify_all();
  }

  // Starts `program` with automation allowed and attaches a session to it; what
  // the program turns into on a restart keeps the same inspector address. A port
  // free a moment ago may be taken by another suite before the app binds it: then
  // the app starts again on another.
  void launch(const fs::path& program) {
    for (int attempt = 0; attempt < 3 && !(session && session->ok()); ++attempt) {
      inspector = "127.0.0.1:" + std::to_string(test_common::free_port());
      const int fd =
          ::open((dir / "app.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      app = gui::Child({program.string(), "--automation"},
                       with_extra_env({"XDG_DATA_HOME=" + xdg.string(), "LANG=C.UTF-8",
                                       "LANGUAGE=", "LC_ALL=C.UTF-8",
                                       "WEBKIT_INSPECTOR_SERVER=" + inspector}),
                       fd);
      ::close(fd);
      session = gui::Session::attach(inspector, 40s);
    }
    ASSERT_NO_FATAL_FAILURE(attach());
  }
  // Attaches to the app at `inspector` unless a session is there already, and waits
  // for the editor's first screen.
  void attach() {
    if (!session) session = gui::Session::attach(inspector, 60s);
    ASSERT_TRUE(session->ok()) << session->error() << "\n" << app_log();
    ASSERT_TRUE(
        wait_for("return !!document.querySelector('main h1, header [data-testid=formula]')", 20s))
        << page_text();
  }
  std::string app_log() { return test_common::read_file(dir / "app.log"); }

  // A quiet helper program that succeeds.
  bool run(const std::vector<std::string>& argv) {
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    gui::Child child(argv, {}, quiet);
    ::close(quiet);
    return child.wait(30s) == std::optional<int>(0);
  }
  std::string pill(const std::string& part) {
    return js("const e = document.querySelector(arguments[0]); return e ? e.textContent : ''",
              {"[data-testid=update-" + part + "]"})
        .get<std::string>();
  }
  bool notice_dialog_shown() {
    return js("return !!document.querySelector('[data-testid=notice-dialog]')").get<bool>();
  }

  std::unique_ptr<test_common::HttpServer> service;
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = true;
  Json notices = Json::array();
  std::map<std::string, std::string> files;  // request target → body
  gui::Child app;
  std::string inspector;
};

TEST_F(Services, AnUpdateIsInstalledAndTheAppRestartsIntoItWithItsProjectReopened) {
  // The installed app: a copy the update may replace, reporting an older version.
  fs::create_directories(dir / "install");
  const fs::path installed = dir / "install" / "montavo";
  fs::copy_file(MONTAVO_EXECUTABLE, installed);
  // ffmpeg and ffprobe lie beside the executable, where it looks for them.
  for (const char* tool : {"ffmpeg", "ffprobe"})
    fs::create_symlink(fs::path(MONTAVO_EXECUTABLE).parent_path() / tool, dir / "install" / tool);
  extra_env.push_back("MONTAVO_TEST_VERSION=0.13.2");
  // The new version: a program that leaves a mark and runs the app as 0.14.0.
  const fs::path marker = dir / "restarted";
  const std::string next = "#!/bin/sh\necho \"$@\" > '" + marker.string() +
                           "'\nMONTAVO_TEST_VERSION=0.14.0 exec '" MONTAVO_EXECUTABLE "' \"$@\"\n";
  std::ofstream(dir / "next", std::ios::binary) << next;
  ASSERT_TRUE(run({"minisign", "-G", "-W", "-f", "-p", (dir / "key.pub").string(), "-s",
                   (dir / "key.sec").string()}));
  ASSERT_TRUE(run({"minisign", "-S", "-s", (dir / "key.sec").string(), "-m", (dir / "next").string(),
                   "-x", (dir / "next.minisig").string()}));
  extra_env.push_back("MONTAVO_TEST_UPDATE_PUBKEY=" +
                      support::base64::encode(test_common::read_file(dir / "key.pub")));
  files["/files/montavo-0.14.0"] = next;
  files["/updates/latest.json"] =
      Json({{"version", "0.14.0"},
            {"notes", "Faster renders"},
            {"pub_date", "2026-12-20T09:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", service->origin() + "/files/montavo-0.14.0"},
                {"signature", support::base64::encode(
                                  test_common::read_file(dir / "next.minisig"))}}}}}})
          .dump();

  ASSERT_NO_FATAL_FAILURE(launch(installed));
  ASSERT_NO_FATAL_FAILURE(open_new_project());
  const auto clips = make_clips({"kept"});
  ASSERT_NO_FATAL_FAILURE(add_clips(0, clips));

  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=update-pill]')", 20s))
      << page_text() << app_log();
  EXPECT_EQ(pill("title"), "Montavo 0.14.0 is out");
  EXPECT_EQ(pill("sub"), "you're on 0.13.2");
  click("[data-testid=update-pill] button", "Update");
  // Downloaded, verified and installed; the countdown then restarts the app.
  ASSERT_TRUE(wait_for("return document.querySelector('[data-testid=update-title]')"
                       "  ?.textContent.startsWith('Restarting in')",
                       30s))
      << page_text() << app_log();
  EXPECT_EQ(test_common::read_file(installed), next);
  // The whole line: the shell creates the file before echo writes to it.
  ASSERT_TRUE(gui::wait_until([&] { return test_common::read_file(marker).ends_with('\n'); }, 30s))
      << app_log();
  EXPECT_EQ(test_common::read_file(marker), "--automation\n");

  // The new version runs, says so once, and shows the project as it was.
  session.reset();
  ASSERT_NO_FATAL_FAILURE(attach());
  ASSERT_TRUE(wait_for("return document.querySelector('[data-testid=update-title]')"
                       "  ?.textContent == 'Updated to 0.14.0'",
                       20s))
      << page_text() << app_log();
  EXPECT_EQ(invoke("app:version"), Json({{"ok", "0.14.0"}}));
  ASSERT_TRUE(wait_for("return document.querySelectorAll('[data-testid=clip-card]').length == 1",
                       20s))
      << page_text();
  EXPECT_TRUE(wait_for_text("kept")) << page_text();
}

TEST_F(Services, AModalNoticeWaitsWhileTheDemoIsNewShowsAsTextAndStaysDismissed) {
  notices = Json::array(
      {{{"id", "tips-1"}, {"title", "Three new caption looks"}, {"body", "Try them\n  today."}},
       {{"id", "news-7"},
        {"title", "<b>Montavo</b> news"},
        {"body", "First part.\n\n  <img src=x onerror=alert(1)>\nsecond line  \n\n\n"},
        {"kind", "warning"},
        {"display", "modal"},
        {"cta_label", "Read more"},
        {"cta_url", "javascript:alert(1)"}}});
  hold_notices();
  ASSERT_NO_FATAL_FAILURE(launch(MONTAVO_EXECUTABLE));
  // The demo opens before the notices arrive.
  ASSERT_NO_FATAL_FAILURE(getting_started());
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=demo-shelf]')", 30s))
      << page_text();
  release_notices();
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=notice-banner]')", 20s))
      << page_text();
  EXPECT_EQ(js("return document.querySelector('[data-testid=notice-banner]').title"),
            "Three new caption looks — Try them today.");
  // Not over a demo that has not rendered yet.
  EXPECT_FALSE(wait_for("return !!document.querySelector('[data-testid=notice-dialog]')", 1500ms));

  // Back on the Projects screen the notice shows, its texts as text, without the unsafe link.
  click("button", "Projects");
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=notice-dialog]')", 10s))
      << page_text();
  const Json shown = js(R"JS(
    const d = document.querySelector('[data-testid=notice-dialog]');
    return {
      heading: d.querySelector('h2').textContent,
      paragraphs: [...d.querySelectorAll('p')].map(p => p.textContent),
      markup: d.querySelectorAll('b, img').length,
      buttons: [...d.querySelectorAll('button')].map(b => b.textContent),
    };
  )JS");
  EXPECT_EQ(shown["heading"], "<b>Montavo</b> news");
  EXPECT_EQ(shown["paragraphs"],
            Json::array({"First part.", "<img src=x onerror=alert(1)>\nsecond line"}));
  EXPECT_EQ(shown["markup"], 0);
  EXPECT_EQ(shown["buttons"], Json::array({"Got it"}));
  click("[data-testid=notice-dialog] button", "Got it");
  ASSERT_TRUE(wait_for("return !document.querySelector('[data-testid=notice-dialog]')", 5s));
  ASSERT_TRUE(gui::wait_until(
      [&] {
        const Json state = read_json(data / "notifications.json");
        return state.is_object() && state["dismissed"] == Json::array({"news-7"});
      },
      10s))
      << test_common::read_file(data / "notifications.json");

  // The next launch still gets both from the service and shows only the banner.
  session.reset();
  app.kill();
  ASSERT_NO_FATAL_FAILURE(launch(MONTAVO_EXECUTABLE));
  ASSERT_TRUE(wait_for("return !!document.querySelector('[data-testid=notice-banner]')", 20s))
      << page_text();
  EXPECT_FALSE(notice_dialog_shown());
}

}  // namespace
}  // namespace editor_test
