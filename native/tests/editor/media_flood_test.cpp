// A flood of silent connections at the window's media server, against the
// real headless app at a desktop's descriptor limit: keyed pings to the agent
// endpoint are all answered, media requests with the right secret (the
// window's own and from outside) are served, and the app's threads and
// descriptors stay within the media server's bounds.
#include <gtest/gtest.h>
#include <httplib.h>

#include <random>

#include "common/flood.hpp"
#include "common/ports.hpp"
#include "editor_app.hpp"

namespace {

using namespace editor_test;
using std::chrono::milliseconds;

class MediaFlood : public EditorApp {
 protected:
  void TearDown() override {
    session.reset();
    for (pid_t p : children.pids) test_common::end_child(p);
    children.pids.clear();
    EditorApp::TearDown();
  }

  // Starts the app at the desktop limit and attaches a session to its window
  // once the page is up; the app's process id. A port free a moment ago may be
  // taken by another suite before the app binds it: then the app starts again.
  pid_t launch() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::string inspector = "127.0.0.1:" + std::to_string(test_common::free_port());
      const pid_t app =
          test_common::start_app(MONTAVO_EXECUTABLE, {"--agent-headless", "--automation"},
                                 {{"XDG_DATA_HOME", xdg.string()},
                                  {"LANG", "C.UTF-8"},
                                  {"LANGUAGE", ""},
                                  {"LC_ALL", "C.UTF-8"},
                                  {"MONTAVO_TEST_AGENT_PORT", "0"},
                                  {"WEBKIT_INSPECTOR_SERVER", inspector}});
      children.pids.push_back(app);
      session = gui::Session::attach(inspector, 60s);
      if (session->ok() &&
          wait_for("return !!(window.__MONTAVO__ && document.querySelector('main h1, header "
                   "[data-testid=formula]'))",
                   30s))
        return app;
      session.reset();
      test_common::end_child(app);
      children.pids.pop_back();
    }
    return -1;
  }

  test_common::Children children;
};

TEST_F(MediaFlood, TheEndpointAndTheWindowsMediaAreServedThroughAFloodAtItsPort) {
  // A file in the data folder, which the media server serves.
  fs::create_directories(data);
  const fs::path file = data / "flood-clip.mp4";
  std::string content(256 * 1024, '\0');
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  test_common::write_file(file, content);

  const pid_t app = launch();
  ASSERT_GT(app, 0) << "the app's window did not come up";
  const auto conn = test_common::wait_for_connection(data);
  ASSERT_FALSE(conn.is_null()) << "the app's service did not start";
  const std::string url = conn["url"].get<std::string>(), key = conn["token"].get<std::string>();
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));

  // The window's address of the file: the media server's port and its secret.
  const std::string media =
      js("return window.__MONTAVO__.convertFileSrc(arguments[0])", {file.string()})
          .get<std::string>();
  const std::string origin = "http://127.0.0.1:";
  ASSERT_EQ(media.rfind(origin, 0), 0u) << media;
  const std::size_t path_at = media.find('/', origin.size());
  const auto media_port =
      static_cast<std::uint16_t>(std::stoi(media.substr(origin.size(), path_at - origin.size())));
  const std::string media_path = media.substr(path_at);
  auto fetched = [&] {
    httplib::Client c("127.0.0.1", media_port);
    c.set_connection_timeout(5, 0);
    c.set_read_timeout(5, 0);
    auto r = c.Get(media_path);
    return r && r->status == 200 && r->body == content;
  };
  // From the page, as a <video> or an <img> of the window would load it.
  auto fetched_by_window = [&] {
    return session->execute_async(
        "const done = arguments[1];"
        "fetch(window.__MONTAVO__.convertFileSrc(arguments[0]))"
        "  .then(r => r.arrayBuffer().then(b => done({status: r.status, size: b.byteLength})),"
        "        e => done({error: String(e)}));",
        {file.string()});
  };
  ASSERT_TRUE(fetched()) << "the media server did not serve the file before the flood";
  ASSERT_TRUE(test_common::keyed_pings(port, key, 1).answered == 1);

  const std::size_t threads_before = test_common::process_status(app, "Threads");
  const std::size_t descriptors_before = test_common::open_descriptors(app);
  ASSERT_TRUE(test_common::start_flooders(children, media_port, 8, 900, std::chrono::seconds(240)))
      << "the flooding processes did not open their connections";
  // The flood is on once more connections wait for the app than it has descriptors.
  const std::size_t waiting = test_common::wait_flooded(media_port, test_common::kDesktopLimit);
  ASSERT_GE(waiting, test_common::kDesktopLimit) << "the flood did not reach the app";

  // Each tenth ping a request for the file meanwhile; the app looked at before each.
  std::size_t threads_most = 0, descriptors_most = 0;
  int served = 0;
  const auto pings = test_common::keyed_pings(port, key, 100, [&](int i) {
    threads_most = std::max(threads_most, test_common::process_status(app, "Threads"));
    descriptors_most = std::max(descriptors_most, test_common::open_descriptors(app));
    if (i % 10 == 0) served += fetched();
  });
  const Json by_window = fetched_by_window();

  EXPECT_EQ(pings.answered, 100) << "pings took (5000 = not answered): " << pings.shown();
  EXPECT_LT(pings.median(), milliseconds(1000)) << "pings took " << pings.shown();
  EXPECT_EQ(served, 10) << "of 10 requests for the file during the flood";
  EXPECT_EQ(by_window, Json({{"status", 200}, {"size", content.size()}}));
  // The media server's bounds: a few threads for its answers, a quarter of
  // the descriptors.
  EXPECT_LT(threads_most, threads_before + 64)
      << "threads, from " << threads_before << " before the flood";
  EXPECT_LT(descriptors_most, descriptors_before + test_common::kDesktopLimit / 4 + 32)
      << "descriptors, from " << descriptors_before << " before the flood";
}

}  // namespace
