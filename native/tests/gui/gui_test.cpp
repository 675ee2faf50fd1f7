// The desktop layer under Xvfb, driven through WebKitWebDriver: the test host
// runs the real window, webview, bridge, file server and plug-ins.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/fixture.hpp"
#include "common/ports.hpp"
#include "desktop/file_server.hpp"
#include "webdriver.hpp"

namespace fs = std::filesystem;
using gui::Json;

namespace {

// Tests the page's bridge to the desktop host from both ends: scripts run in the page through a
// WebDriver session, and results are read from the page, the file system or plain HTTP. One
// display serves the whole suite, while each test has its own directory and session. SetUp does
// not launch the host; a test calls start() itself, so it can prepare files first or start a
// second time on the same data directory. Calls to the host go through invoke, which turns a
// rejection into a value that can be compared.
class Gui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GTK, fontconfig and GStreamer keep caches until exit; the host is not
    // where leaks of our own would hide (the unit suites run with leak checks).
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    display = std::make_unique<gui::Display>();
  }
  static void TearDownTestSuite() { display.reset(); }
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() /
          ("montavo-gui-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    opener_log = dir / "opened.txt";
  }
  void TearDown() override {
    // The session goes first, so that the host is no longer using the data directory when it is
    // deleted.
    session.reset();
    fs::remove_all(dir);
  }
  void start() {
    // Calling this again after a reset gives a new process on the same data directory. Links are
    // recorded in opener_log, which lies outside that directory.
    session = std::make_unique<gui::Session>(
        MONTAVO_DESKTOP_HOST,
        std::vector<std::string>{"--data-dir", (dir / "data").string(), "--automation"},
        std::vector<std::string>{"MONTAVO_TEST_OPENER_LOG=" + opener_log.string()});
    ASSERT_TRUE(session->ok()) << session->error();
    ASSERT_TRUE(
        gui::wait_until([&] { return session->execute("return !!window.__MONTAVO__").get<bool>(); },
                        std::chrono::seconds(10)));
  }
  // {"ok": result} or {"err": error string}
  Json invoke(const std::string& cmd, const Json& args = Json::object()) {
    // WebDriver appends its completion callback after the given arguments, so with two arguments
    // it is arguments[2]. Both outcomes call it; a rejection left unhandled would leave the script
    // waiting until it times out.
    return session->execute_async(
        "const done = arguments[2];"
        "window.__MONTAVO__.invoke(arguments[0], arguments[1]).then(r => done({ok: r}), e => "
        "done({err: e}));",
        {cmd, args});
  }
  static inline std::unique_ptr<gui::Display> display;
  fs::path dir, opener_log;
  std::unique_ptr<gui::Session> session;
};

}  // namespace

// Another suite's driver on the port meant for ours answers as ours would; only
// the socket's owner tells them apart.
TEST(Driver, APortHeldByAnotherDriverIsNotTakenForOurs) {
  const int port = test_common::free_port();
  gui::Child theirs({"WebKitWebDriver", "--port=" + std::to_string(port)});
  ASSERT_TRUE(gui::wait_until(
      [&] {
        // The first driver must be answering before the second starts, otherwise the second could
        // win the port.
        return gui::http("GET", "http://127.0.0.1:" + std::to_string(port) + "/status").status ==
               200;
      },
      std::chrono::seconds(10)));
  gui::Child ours({"WebKitWebDriver", "--port=" + std::to_string(port)});
  EXPECT_NE(ours.wait(std::chrono::seconds(10)), std::optional<int>(0)) << "both bound one port";
  // The same port is asked about twice with different process ids: the answer has to depend on the
  // owner, not on whether something listens there.
  EXPECT_TRUE(gui::listens_on(theirs.pid(), port));
  EXPECT_FALSE(gui::listens_on(::getpid(), port));
}

TEST_F(Gui, PageLoadsFromTheAppSchemeAndIsKeptAsAScreenshot) {
  start();
  EXPECT_EQ(session->url(), "montavo://localhost/index.html");
  // The editor itself renders into #root.
  ASSERT_TRUE(gui::wait_until(
      [&] {
        return session->execute("return document.getElementById('root').childElementCount > 0")
            .get<bool>();
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(session->execute("return document.title"), "Montavo");
  EXPECT_EQ(session->execute("return [innerWidth, innerHeight]"), Json({1200, 800}));
  const std::string png = session->screenshot_png();
  ASSERT_GT(png.size(), 1000u);
  // A PNG file starts with one non-ASCII byte followed by these three letters, hence the offset of
  // 1.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  fs::create_directories(MONTAVO_TEST_ARTIFACTS_DIR);
  std::ofstream(fs::path(MONTAVO_TEST_ARTIFACTS_DIR) / "desktop-main-window.png", std::ios::binary)
      << png;
}

TEST_F(Gui, CallsAnswerOnceWithResultOrError) {
  start();
  // Quotes, a non-ASCII letter and a closing script tag would damage the value if it were pasted
  // into a script or page unescaped.
  const Json args = {{"text", "é \"quoted\" </script>"}, {"n", 1.5}, {"list", {1, 2, 3}}};
  EXPECT_EQ(invoke("echo", args), Json({{"ok", args}}));
  EXPECT_EQ(invoke("task_echo", args), Json({{"ok", {{"echo", args}, {"from", "worker"}}}}));
  EXPECT_EQ(invoke("fail"), Json({{"err", "it failed: on purpose"}}));
  EXPECT_EQ(invoke("no_such_command"), Json({{"err", "Command no_such_command not found"}}));
  EXPECT_EQ(invoke("app:version"), Json({{"ok", "0.13.2"}}));
  EXPECT_EQ(invoke("app:name"), Json({{"ok", "Montavo"}}));
  // The page may restart the process but neither exit it nor close or hide the window.
  for (const char* refused : {"process:exit", "window:close", "window:hide"})
    EXPECT_EQ(invoke(refused), Json({{"err", std::string("Command ") + refused + " not found"}}));
  // Scripted dialog answers, as GUI tests of the editor use them.
  EXPECT_EQ(
      invoke("dialog:script", {{"answers", {Json::array({"/tmp/a.mp4", "/tmp/b.mov"}), nullptr}}}),
      Json({{"ok", nullptr}}));
  // Scripted answers are used up in order: this call takes the list of two paths, and the save
  // dialog below takes the null, as if cancelled.
  EXPECT_EQ(invoke("dialog:open", {{"multiple", true}}),
            Json({{"ok", {"/tmp/a.mp4", "/tmp/b.mov"}}}));
  EXPECT_EQ(invoke("dialog:save", {{"defaultPath", "/tmp/x.json"}}), Json({{"ok", nullptr}}));
}

TEST_F(Gui, EventEmittedFromAWorkerReachesThePage) {
  start();
  // Pasted unescaped into a quoted script argument, this text would end the string and run as
  // code; it has to arrive as plain data.
  const Json payload = {{"n", 42}, {"text", "é \"quoted\" '); alert(1); //"}};
  auto got = session->execute_async(
      "const done = arguments[1];"
      "const off = window.__MONTAVO__.listen('worker-event', p => { off(); done(p); });"
      "window.__MONTAVO__.invoke('emit_from_worker', {event: 'worker-event', payload: "
      "arguments[0]});",
      Json::array({payload}));
  EXPECT_EQ(got, payload);
}

// Events handed over with deliver wait for the page's first listener and come
// in the order they were handed over; one that finds its listener gone waits
// for the next.
TEST_F(Gui, DeliveredEventsWaitForTheirListenerAndKeepTheirOrder) {
  start();
  auto deliver = [&](const Json& payloads) {
    EXPECT_EQ(invoke("deliver_from_worker", {{"event", "held-event"}, {"payloads", payloads}}),
              Json({{"ok", nullptr}}));
  };
  auto got = [&] { return session->execute("return window.__got"); };
  auto listen = [&] {
    // The list is kept across calls, so what a second listener hears is added to what the first
    // one heard.
    session->execute(
        "window.__got = window.__got || [];"
        "window.__off = window.__MONTAVO__.listen('held-event', p => __got.push(p));");
  };
  // No listener exists yet, so these three have to be held until listen() runs.
  deliver({0, 1, 2});
  listen();
  ASSERT_TRUE(gui::wait_until([&] { return got().size() >= 3; }, std::chrono::seconds(10)))
      << got().dump();
  EXPECT_EQ(got(), Json({0, 1, 2}));
  deliver({3});
  ASSERT_TRUE(gui::wait_until([&] { return got().size() >= 4; }, std::chrono::seconds(10)));
  // The page dispatches the next one to nobody before the call's reply reaches it.
  session->execute("__off()");
  deliver({4});
  listen();
  ASSERT_TRUE(gui::wait_until([&] { return got().size() >= 5; }, std::chrono::seconds(10)))
      << got().dump();
  // Comparing the whole list also catches a repeated or reordered event, which the size checks in
  // the waits would let through.
  EXPECT_EQ(got(), Json({0, 1, 2, 3, 4}));
  // There is one entry for each of the five events handed over, and null means that it was not
  // reported as dropped.
  EXPECT_EQ(invoke("delivery_outcomes"),
            Json({{"ok", {nullptr, nullptr, nullptr, nullptr, nullptr}}}));
}

// A new page gets what no page has heard; what the old page heard is dropped,
// and an event whose sender stopped waiting is not handed over at all.
TEST_F(Gui, ANewPageGetsHeldEventsAndThoseTheOldPageHeardAreDropped) {
  start();
  auto deliver = [&](const Json& payloads, bool keep) {
    EXPECT_EQ(invoke("deliver_from_worker",
                     {{"event", "held-event"}, {"payloads", payloads}, {"keep", keep}}),
              Json({{"ok", nullptr}}));
  };
  const std::string listen =
      "window.__got = [];"
      "window.__MONTAVO__.listen('held-event', p => __got.push(p));";
  auto got = [&] { return session->execute("return window.__got || []"); };
  auto outcomes = [&] {
    // While the page reloads, the script call itself may throw; returning null makes the
    // surrounding wait try again instead of failing the test.
    try {
      return invoke("delivery_outcomes")["ok"];
    } catch (const std::exception&) {
      return Json();  // the page is loading
    }
  };
  session->execute(listen);
  deliver({0}, true);
  ASSERT_TRUE(gui::wait_until([&] { return got().size() == 1; }, std::chrono::seconds(10)));
  // The old page has heard the event and it is not dropped yet; that entry changes once the page
  // goes away.
  EXPECT_EQ(outcomes(), Json({nullptr}));

  // The timer lets this script return its answer before the page goes. The mark lives on the old
  // window object, so a page without it is the new one.
  session->execute("window.__old = true; setTimeout(() => location.reload(), 0)");
  ASSERT_TRUE(
      gui::wait_until([&] { return outcomes() == Json({"dropped"}); }, std::chrono::seconds(20)))
      << outcomes().dump();
  ASSERT_TRUE(gui::wait_until(
      [&] {
        // The old page has the bridge too, so its presence alone would not prove that the reload
        // is over.
        try {
          return session->execute("return !!window.__MONTAVO__ && !window.__old").get<bool>();
        } catch (const std::exception&) {
          return false;
        }
      },
      std::chrono::seconds(20)));
  deliver({1}, false);
  deliver({2}, true);
  session->execute(listen);
  ASSERT_TRUE(gui::wait_until([&] { return got().size() >= 1; }, std::chrono::seconds(10)));
  // Event 1 was handed over before 2 and order is kept, so had it been delivered it would stand
  // first. Finding 2 alone shows that the abandoned event was skipped.
  EXPECT_EQ(got(), Json({2}));
  EXPECT_EQ(outcomes(), Json({"dropped", nullptr, nullptr}));
}

TEST_F(Gui, VideoFromTheLocalFileServerPlaysAndSeeks) {
  const auto clip = dir / "clip one.mp4";
  // The space in the file name makes the clip depend on correct URL encoding, and three seconds
  // leave playback room after the seek to 2 s.
  gui::Child ffmpeg({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                     "testsrc=size=160x284:rate=25:duration=3", "-c:v", "libx264", "-pix_fmt",
                     "yuv420p", "-movflags", "+faststart", clip.string()});
  ASSERT_EQ(ffmpeg.wait(std::chrono::seconds(30)), 0);
  start();
  // Seek first, then play from there: a seek right after pause() races the
  // webview's own pause of its media pipeline, and the seek can be lost.
  auto result = session->execute_async(R"JS(
    const done = arguments[1];
    const v = document.createElement('video');
    v.muted = true;
    v.preload = 'auto';
    v.src = window.__MONTAVO__.convertFileSrc(arguments[0]);
    document.body.appendChild(v);
    let stage = 'load', after = -1;
    const started = Date.now();
    const fail = (why) => {
      clearInterval(poll);
      done({error: why, stage, at: v.currentTime, paused: v.paused, state: v.readyState,
            network: v.networkState, code: v.error && v.error.code});
    };
    v.onerror = () => fail('error');
    v.addEventListener('seeked', () => {
      if (stage !== 'seek') return;
      after = v.currentTime;
      stage = 'play';
      v.play().catch(() => {});
    });
    // Polled rather than event-driven: under load events may come late.
    const poll = setInterval(() => {
      if (Date.now() - started > 25000) return fail('timeout');
      if (stage === 'load' && v.readyState >= 1) {
        stage = 'seek';
        v.currentTime = 2.0;
      } else if (stage === 'play') {
        // Answers only once playback has moved on from the seek; a stall times out.
        if (v.currentTime > after + 0.04) {
          clearInterval(poll);
          done({after, played: v.currentTime, duration: v.duration});
        } else if (v.paused) {
          v.play().catch(() => {});
        }
      }
    }, 50);
  )JS",
                                       {clip.string()});
  // On failure the page script returns its stage and the player's state, so the dump shows whether
  // loading, seeking or playing got stuck.
  ASSERT_FALSE(result.contains("error")) << result.dump();
  EXPECT_NEAR(result["after"].get<double>(), 2.0, 0.1);
  EXPECT_NEAR(result["duration"].get<double>(), 3.0, 0.1);
}

TEST_F(Gui, HiddenFilesAndRequestsWithoutTheSecretAreRefused) {
  fs::create_directories(dir / "media" / ".cache");
  std::ofstream(dir / "media" / "note.txt") << "visible";
  std::ofstream(dir / "media" / ".cache" / "note.txt") << "hidden";
  start();
  // A fetch that fails outright comes back as an error field without a status, so it cannot pass
  // for a refusal with 403.
  auto fetch = [&](const fs::path& p) {
    return session->execute_async(
        "const done = arguments[1];"
        "fetch(window.__MONTAVO__.convertFileSrc(arguments[0]))"
        "  .then(async r => done({status: r.status, text: await r.text()}), e => done({error: "
        "String(e)}));",
        {p.string()});
  };
  auto visible = fetch(dir / "media" / "note.txt");
  EXPECT_EQ(visible["status"], 200) << visible.dump();
  EXPECT_EQ(visible["text"], "visible");
  EXPECT_EQ(fetch(dir / "media" / ".cache" / "note.txt")["status"], 403);
  // The folder x does not exist, but the path still leads into .cache once the dots are resolved,
  // so the answer must be a refusal.
  EXPECT_EQ(fetch(dir / "media" / "x" / ".." / ".cache" / "note.txt")["status"], 403);

  // The same server without the secret, from outside the page.
  const std::string url = session->execute("return window.__MONTAVO__.convertFileSrc(arguments[0])",
                                           {(dir / "media/note.txt").string()});
  // The full URL works outside the page as well, so the refusal below can be put down to the
  // missing secret and not to the client.
  EXPECT_EQ(gui::http("GET", url).status, 200);
  // The search starts after the 17 characters before the port. With a four-digit port the slash is
  // at index 21, and substr(0, 22) keeps everything up to and including it; the encoded path is
  // then appended without the secret.
  const auto port_end = url.find('/', std::string("http://127.0.0.1:").size());
  const std::string without_secret =
      url.substr(0, port_end + 1) + desktop::percent_encode((dir / "media/note.txt").string());
  EXPECT_EQ(gui::http("GET", without_secret).status, 403);

  EXPECT_EQ(invoke("fs:exists", {{"path", (dir / "media/note.txt").string()}}),
            Json({{"ok", true}}));
  // A missing file inside the allowed folders is an ordinary false; an error is kept for paths
  // that may not be asked about.
  EXPECT_EQ(invoke("fs:exists", {{"path", (dir / "media/none.txt").string()}}),
            Json({{"ok", false}}));
  const auto hidden = (dir / "media/.cache/note.txt").string();
  EXPECT_EQ(invoke("fs:exists", {{"path", hidden}}), Json({{"err", "forbidden path: " + hidden}}));
  // Outside the six folders of the file-system scope (an external drive).
  EXPECT_EQ(invoke("fs:exists", {{"path", "/media/disk/clip.mp4"}}),
            Json({{"err", "forbidden path: /media/disk/clip.mp4"}}));
}

TEST_F(Gui, LocalStorageSurvivesARestart) {
  start();
  // The process id makes the value differ between runs, so an old stored value is not mistaken for
  // this one.
  const std::string token = "kept-" + std::to_string(::getpid());
  session->execute("localStorage.setItem('montavo.test', arguments[0])", {token});
  // The first host has to be gone before the second starts, because both use the same data
  // directory.
  session->end();
  session.reset();
  start();
  EXPECT_EQ(session->execute("return localStorage.getItem('montavo.test')"), token);
}

TEST_F(Gui, AnHttpsLinkOpensOutsideAndDoesNotNavigateTheView) {
  start();
  // The fixed position and high z-index put the link above the editor, so that the click lands on
  // it and not on something covering it.
  session->execute(
      "const a = document.createElement('a'); a.id = 'out'; a.href = 'https://example.com/notes';"
      "a.textContent = 'notes'; a.style = "
      "'position:fixed;top:10px;left:10px;z-index:99999;font-size:40px;"
      "background:white'; document.body.appendChild(a);");
  session->click("#out");
  ASSERT_TRUE(gui::wait_until(
      [&] {
        // The log is polled because the link is handed to the opener after the click, with no
        // reply to the page to wait for.
        return test_common::read_file(opener_log).find("https://example.com/notes") !=
               std::string::npos;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(session->url(), "montavo://localhost/index.html");
  // The link was added by script, so a reload of the same address would have removed it; the URL
  // check alone would not notice that.
  EXPECT_TRUE(session->execute("return !!document.getElementById('out')").get<bool>());
  // The opener plug-in: a URL or an absolute path, nothing else.
  EXPECT_EQ(invoke("opener:open_path", {{"path", dir.string()}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(invoke("opener:open_path", {{"path", "relative/x"}}),
            Json({{"err", "not an absolute path: relative/x"}}));
  EXPECT_EQ(invoke("opener:open_url", {{"url", "no scheme"}}),
            Json({{"err", "not a URL: no scheme"}}));
  // The trailing newline makes sure that the logged path ends there and is not the start of a
  // longer one.
  EXPECT_NE(test_common::read_file(opener_log).find(dir.string() + "\n"), std::string::npos);
}
