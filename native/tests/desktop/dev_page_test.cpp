#include <gtest/gtest.h>

#include "desktop/app.hpp"

TEST(DevPage, SameSchemeHostAndPortWithoutUserInformation) {
  const std::string dev = "http://127.0.0.1:8765";
  struct Case {
    const char* uri;
    bool accepted;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8765", true},
      {"http://127.0.0.1:8765/", true},
      {"http://127.0.0.1:8765/index.html?x=1#top", true},
      {"HTTP://127.0.0.1:8765/", true},
      // user information: the page really belongs to the host after the "@"
      {"http://127.0.0.1:8765@127.0.0.1:8766/", false},
      {"http://user@127.0.0.1:8765/", false},
      {"http://@127.0.0.1:8765/", false},
      // port look-alikes
      {"http://127.0.0.1:87650/", false},
      {"http://127.0.0.1:8766/", false},
      {"http://127.0.0.1/", false},
      {"http://127.0.0.1:8765x/", false},
      // host look-alikes
      {"http://127.0.0.1.evil.example:8765/", false},
      {"http://127.0.0.10:8765/", false},
      {"http://localhost:8765/", false},
      // scheme
      {"https://127.0.0.1:8765/", false},
      {"ws://127.0.0.1:8765/", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::is_dev_page(c.uri, dev), c.accepted) << c.uri;
  // Default ports match whether written out or not; no development URL, no page.
  EXPECT_TRUE(desktop::is_dev_page("http://example.test/", "http://Example.test:80"));
  EXPECT_TRUE(desktop::is_dev_page("https://example.test:443/app", "https://example.test"));
  EXPECT_FALSE(desktop::is_dev_page("http://127.0.0.1:8765/", ""));
  EXPECT_FALSE(desktop::is_dev_page("http://127.0.0.1:8765/", "http://u@127.0.0.1:8765"));
}
