/*
 * Opens the desktop host on its own display and prints three page answers to stderr. Only the
 * session's start is asserted, but a WebDriver command that fails throws, which fails the test
 * too.
 */
#include <gtest/gtest.h>

#include "webdriver.hpp"

TEST(Smoke, Starts) {
  gui::Display display;
  gui::Session s(MONTAVO_DESKTOP_HOST, {"--data-dir", "/tmp/montavo-smoke", "--automation"});
  ASSERT_TRUE(s.ok()) << s.error();
  std::cerr << s.url() << "\n";
  std::cerr << s.execute("return [location.href, typeof window.__MONTAVO__, document.title]").dump() << "\n";
  std::cerr << s.execute_async("const done = arguments[arguments.length-1]; window.__MONTAVO__.invoke('echo', {a: 1}).then(r => done({ok: r}), e => done({err: e}));").dump() << "\n";
}
