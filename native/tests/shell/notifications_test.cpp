// Notices from the product web service against a loopback server: the three
// failure texts, defaults, link and dismissal rules, and notifications.json.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/fixture.hpp"
#include "http_fixture.hpp"
#include "notifications.hpp"
#include "server.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace {

using shell_test::Answer;
using shell_test::HttpFixture;
using shell_test::json_answer;
using test_common::TempDir;

using test_common::read_file;
using test_common::write_file;

// Runs the notices code against a loopback HTTP server, with its state file in a temporary folder.
// fetch asks the server for notices, fills in defaults, drops links it does not accept and leaves
// out the ids that dismiss has saved in the state file. Tests set the server's answer, then
// compare error texts, the notices written back as JSON, or the state file. This helper folds
// success and failure into one string, so a single comparison covers both.
std::string fetch_json(const HttpFixture& server, const std::filesystem::path& state) {
  auto r = notifications::fetch(server.origin(), state);
  if (!r) return "error: " + r.error();
  return support::json::write(*r);
}

TEST(Notifications, RequestNamesVersionPlatformAndUserAgent) {
  // An empty list is enough for fetch to succeed, which leaves only the request itself to examine.
  HttpFixture server([](const auto&) { return json_answer(R"({"notifications":[]})"); });
  TempDir dir;
  ASSERT_TRUE(notifications::fetch(server.origin(), dir.path() / "notifications.json"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/notifications?app_version=0.13.2&platform=linux");
  EXPECT_EQ(requests[0].headers["user-agent"], "Montavo/0.13.2 (linux)");
  EXPECT_EQ(server::user_agent(), "Montavo/0.13.2 (linux)");
}

TEST(Notifications, FailureTexts) {
  TempDir dir;
  const auto state = dir.path() / "notifications.json";

  auto dead = notifications::fetch(HttpFixture::dead_origin(), state);
  ASSERT_FALSE(dead);
  EXPECT_TRUE(dead.error().starts_with("network error: ")) << dead.error();
  // Something must follow the prefix, namely the reason for the failure; its wording is left open.
  EXPECT_GT(dead.error().size(), std::string("network error: ").size());

  struct Case {
    Answer answer;
    std::string expected;  // exact, or a prefix when it ends with "…"
  };
  // The body is a valid reply on purpose: the status alone has to make the fetch fail.
  Answer not_found{404, "Nope", R"({"notifications":[]})"};
  Answer unavailable{503, "Busy", ""};
  Answer teapot{418, "I'm a teapot", ""};
  // This code has no standard phrase, so the text stops after the number, without a trailing
  // space.
  Answer unusual{599, "Whatever", ""};
  Answer truncated = json_answer(R"({"notifications":[)");
  // Announces 500 bytes but sends far fewer, so the body breaks off. That has to count as an
  // unreadable reply, not as a network error.
  truncated.announced_length = 500;
  std::vector<Case> cases = {
      // The standard reason phrase, never the server's own.
      {not_found, "HTTP 404 Not Found"},
      {unavailable, "HTTP 503 Service Unavailable"},
      {teapot, "HTTP 418 I'm a teapot"},
      {unusual, "HTTP 599"},
      {json_answer("<html>down</html>"), "unreadable reply: …"},
      {json_answer(R"({"notifications":[{"id":"a"}]})"), "unreadable reply: missing field `title`"},
      {json_answer(R"({"notifications":[{"id":"a","title":null}]})"), "unreadable reply: …"},
      {json_answer(R"({"notifications":[{"id":"a","title":"t","kind":null}]})"),
       "unreadable reply: …"},
      {json_answer(R"({"notifications":[{"id":"a","title":"t","body":5}]})"),
       "unreadable reply: …"},
      {json_answer(R"({"notifications":[{"id":"a","id":"b","title":"t"}]})"),
       "unreadable reply: duplicate field `id`"},
      {truncated, "unreadable reply: …"},
  };
  HttpFixture server([](const auto&) { return Answer{}; });
  for (const auto& c : cases) {
    // The handler refers to the current case, so it is replaced on each turn before the request is
    // made.
    server.set_handler([&](const auto&) { return c.answer; });
    auto r = notifications::fetch(server.origin(), state);
    ASSERT_FALSE(r) << c.expected;
    if (c.expected.ends_with("…")) {
      // The mark takes more than one byte in UTF-8, so its length is measured and not taken as 1.
      std::string prefix = c.expected.substr(0, c.expected.size() - std::string("…").size());
      EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
      EXPECT_GT(r.error().size(), prefix.size()) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.expected);
    }
  }
  // Fetching must not create the state file, whatever the failure.
  EXPECT_FALSE(std::filesystem::exists(state));
}

TEST(Notifications, DefaultsAndLinkRules) {
  TempDir dir;
  const auto state = dir.path() / "notifications.json";
  HttpFixture server([](const auto&) { return Answer{}; });
  struct Case {
    std::string reply;
    std::string expected;
  };
  // A notice with only id and title, as it looks once the defaults are filled in. The comparison
  // is of text, so the order of the fields matters too.
  const std::string plain =
      R"({"id":"n1","title":"Hi","body":"","kind":"info","display":"banner","cta_label":null,"cta_url":null,"date":null})";
  std::vector<Case> cases = {
      {"{}", "[]"},
      {R"({"notifications":[]})", "[]"},
      {R"({"notifications":[{"id":"n1","title":"Hi"}]})", "[" + plain + "]"},
      {R"({"notifications":[{"id":"n1","title":"Hi","extra":{"x":1}}]})", "[" + plain + "]"},
      // A label without a link, and links that are not "https://" lose both.
      {R"({"notifications":[{"id":"n1","title":"Hi","cta_label":"Go"}]})", "[" + plain + "]"},
      {R"({"notifications":[{"id":"n1","title":"Hi","cta_label":"Go","cta_url":"http://x.test/a"}]})",
       "[" + plain + "]"},
      {R"({"notifications":[{"id":"n1","title":"Hi","cta_label":"Go","cta_url":"HTTPS://x.test/a"}]})",
       "[" + plain + "]"},
      {R"({"notifications":[{"id":"n1","title":"Hi","cta_url":"https://x.test/a?b=1 "}]})",
       R"([{"id":"n1","title":"Hi","body":"","kind":"info","display":"banner","cta_label":null,"cta_url":"https://x.test/a?b=1 ","date":null}])"},
      {R"({"notifications":[{"id":"u","title":"New","body":"B","kind":"update","display":"modal","cta_label":"Get","cta_url":"https://x.test","date":"2026-12-01"},{"id":"w","title":"W","kind":"warning"}]})",
       R"([{"id":"u","title":"New","body":"B","kind":"update","display":"modal","cta_label":"Get","cta_url":"https://x.test","date":"2026-12-01"},{"id":"w","title":"W","body":"","kind":"warning","display":"banner","cta_label":null,"cta_url":null,"date":null}])"},
  };
  for (const auto& c : cases) {
    server.set_handler([&](const auto&) { return json_answer(c.reply); });
    EXPECT_EQ(fetch_json(server, state), c.expected) << c.reply;
  }
}

TEST(Notifications, DismissalsFilterExactIdsAndPersist) {
  TempDir dir;
  // Neither folder exists yet, so the first dismissal has to create both.
  const auto state = notifications::state_path(dir.path() / "nested" / "data");
  HttpFixture server([](const auto&) {
    return json_answer(
        R"({"notifications":[{"id":"a","title":"changed text"},{"id":"A","title":"t"},{"id":"b","title":"t"},{"id":"a ","title":"t"}]})");
  });
  ASSERT_TRUE(notifications::dismiss(state, "a"));
  ASSERT_TRUE(notifications::dismiss(state, "b"));
  EXPECT_EQ(read_file(state), "{\n  \"dismissed\": [\n    \"a\",\n    \"b\"\n  ]\n}");

  auto shown = notifications::fetch(server.origin(), state);
  ASSERT_TRUE(shown) << shown.error();
  std::vector<std::string> ids;
  for (const auto& n : *shown) ids.push_back(n.id);
  // Ids are compared without trimming or folding case, so "A" and "a " stay. The notice "a" stays
  // hidden although its title is new, because only the id counts.
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "a "}));
}

TEST(Notifications, ConcurrentDismissalsAllPersist) {
  TempDir dir;
  const auto state = dir.path() / "notifications.json";
  std::vector<std::thread> threads;
  // Eight threads dismiss ten different ids each, 80 in all. Each dismissal adds to a list kept in
  // one file, so if two could overlap, one would overwrite the other's id and the count would fall
  // short.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(notifications::dismiss(state, support::fmt("{}-{}", t, i)));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(notifications::read_state(state).dismissed.size(), 80u);
}

TEST(Notifications, DismissingTwiceWritesOnce) {
  TempDir dir;
  const auto state = dir.path() / "notifications.json";
  ASSERT_TRUE(notifications::dismiss(state, "x"));
  // A compact copy of the same state: rewriting would pretty-print it.
  write_file(state, R"({"dismissed":["x"]})");
  ASSERT_TRUE(notifications::dismiss(state, "x"));
  EXPECT_EQ(read_file(state), R"({"dismissed":["x"]})");
}

TEST(Notifications, KeepsTheLatest200) {
  TempDir dir;
  const auto state = dir.path() / "notifications.json";
  // Saves id0 to id200, one more than is kept. The list runs from oldest to newest and is cut at
  // the front, so id0 is dropped and id1 comes first.
  for (int i = 0; i < 201; ++i)
    ASSERT_TRUE(notifications::dismiss(state, "id" + std::to_string(i)));
  auto s = notifications::read_state(state);
  ASSERT_EQ(s.dismissed.size(), 200u);
  EXPECT_EQ(s.dismissed.front(), "id1");
  EXPECT_EQ(s.dismissed.back(), "id200");
}

TEST(Notifications, DamagedStateReadsEmptyAndIsReplaced) {
  TempDir dir;
  const auto state = dir.path() / "notifications.json";
  // The damage sits at a different level each time: no JSON at all, a string in place of the list,
  // an array in place of the object, and a number in place of an id.
  for (std::string_view damaged :
       {"not json", R"({"dismissed":"a"})", R"([1,2])", R"({"dismissed":[1]})"}) {
    write_file(state, damaged);
    EXPECT_TRUE(notifications::read_state(state).dismissed.empty()) << damaged;
    ASSERT_TRUE(notifications::dismiss(state, "new"));
    // The list holds the new id alone: nothing of the damaged content is carried over, and the
    // damage does not block the write.
    EXPECT_EQ(notifications::read_state(state).dismissed, std::vector<std::string>{"new"})
        << damaged;
  }
  // A missing file reads the same way as a damaged one.
  std::filesystem::remove(state);
  EXPECT_TRUE(notifications::read_state(state).dismissed.empty());
}

TEST(Notifications, WriteFailureIsTheSystemText) {
  TempDir dir;
  // An ordinary file stands where the state's folder should be, so the write has to fail. The
  // system's message must come through as it is, with no prefix added.
  write_file(dir.path() / "file", "x");
  auto r = notifications::dismiss(dir.path() / "file" / "notifications.json", "a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory");
}

}  // namespace
