#pragma once
// The real `montavo` executable under its own Xvfb display, driven through
// WebKitWebDriver with the desktop layer's test client. Each test gets a data
// folder of its own (XDG_DATA_HOME), so the library, the web storage and the
// freedesktop Trash all lie inside the test's folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../gui/webdriver.hpp"
#include "common/fixture.hpp"

namespace editor_test {

namespace fs = std::filesystem;
using gui::Json;
using namespace std::chrono_literals;

inline Json read_json(const fs::path& p) {
  return Json::parse(test_common::read_file(p), nullptr, false);
}

// Helpers the scripts below share, defined once per page.
inline constexpr const char* page_helpers = R"JS(
  if (!window.__e2e) window.__e2e = {
    text: (el) => (el.innerText || el.textContent || '').replace(/\s+/g, ' ').trim(),
    // The first element matching `css` whose own text (or label) is `label`.
    byText(css, label) {
      return [...document.querySelectorAll(css)].find(
        (el) => this.text(el) === label || el.getAttribute('aria-label') === label ||
                el.getAttribute('title') === label) || null;
    },
  };
)JS";

class EditorApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GTK, fontconfig and GStreamer keep caches until exit.
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    if (!display) display = std::make_unique<gui::Display>();
  }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() /
          ("montavo-editor-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir);
    xdg = dir / "xdg";
    data = xdg / "com.quillwerk.montavo";
    fs::create_directories(data);
    fs::remove(fs::path(MONTAVO_TEST_ARTIFACTS_DIR) / ("failed-" + test_name() + ".png"));
  }
  void TearDown() override {
    if (HasFailure() && session && session->ok()) keep_screenshot("failed-" + test_name());
    session.reset();
    if (!HasFailure()) fs::remove_all(dir);
  }

  static std::string test_name() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // Starts the app and waits until the start-up has left "loading".
  void start() {
    session = std::make_unique<gui::Session>(
        program, std::vector<std::string>{"--automation"},
        with_extra_env(
            {"XDG_DATA_HOME=" + xdg.string(), "LANG=C.UTF-8", "LANGUAGE=", "LC_ALL=C.UTF-8"}));
    ASSERT_TRUE(session->ok()) << session->error();
    ASSERT_TRUE(
        wait_for("return !!document.querySelector('main h1, header [data-testid=formula]')", 20s))
        << page_text();
  }
  std::vector<std::string> with_extra_env(std::vector<std::string> env) const {
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return env;
  }
  void stop() {
    if (session) session->end();
    session.reset();
  }
  void restart() {
    stop();
    start();
  }

  Json js(const std::string& body, const Json& args = Json::array()) {
    return session->execute(std::string(page_helpers) + body, args);
  }
  // {"ok": result} or {"err": error string} of a command called from the page.
  Json invoke(const std::string& cmd, const Json& args = Json::object()) {
    return session->execute_async(
        "const done = arguments[2];"
        "window.__MONTAVO__.invoke(arguments[0], arguments[1]).then(r => done({ok: r}), e => "
        "done({err: String(e)}));",
        {cmd, args});
  }
  // Waits until the script (a function body) answers something truthy.
  bool wait_for(const std::string& body, std::chrono::milliseconds timeout,
                const Json& args = Json::array()) {
    return gui::wait_until(
        [&] {
          try {
            const Json v = js(body, args);
            return !v.is_null() && v != false && v != 0 && v != "";
          } catch (const std::exception&) {
            return false;  // a page that is reloading
          }
        },
        timeout);
  }
  bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return wait_for("return document.body.innerText.includes(arguments[0])", timeout, {text});
  }
  std::string page_text() {
    try {
      return js("return document.body.innerText").get<std::string>();
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  // The element matching `css` with this text, label or title, once it exists.
  Json element(const std::string& css, const std::string& label,
               std::chrono::milliseconds timeout = 10s) {
    Json found;
    gui::wait_until(
        [&] {
          found = js("return __e2e.byText(arguments[0], arguments[1])", {css, label});
          return !found.is_null();
        },
        timeout);
    return found;
  }
  // A real click on the element with this text, label or title.
  void click(const std::string& css, const std::string& label) {
    const Json el = element(css, label);
    ASSERT_FALSE(el.is_null()) << "no " << css << " \"" << label << "\" in:\n" << page_text();
    session->click_element(el);
  }
  void keep_screenshot(const std::string& name) {
    const std::string png = session->screenshot_png();
    fs::create_directories(MONTAVO_TEST_ARTIFACTS_DIR);
    std::ofstream(fs::path(MONTAVO_TEST_ARTIFACTS_DIR) / (name + ".png"), std::ios::binary) << png;
  }

  static inline std::unique_ptr<gui::Display> display;
  fs::path dir, xdg, data;
  // Further "NAME=value" settings of the app's environment, set before start().
  std::vector<std::string> extra_env;
  // What the driver starts as the app, set before start().
  std::string program = MONTAVO_EXECUTABLE;
  std::unique_ptr<gui::Session> session;
};

}  // namespace editor_test
