// The native side of updates: semantic versions, the store's latest-version
// check against a loopback server, and the update snapshot file.
#include <gtest/gtest.h>

#include <fstream>

#include "common/fixture.hpp"
#include "commands/update.hpp"
#include "http_fixture.hpp"
#include "lib/config.hpp"
#include "support/json.hpp"
#include "support/semver.hpp"

namespace {

using shell_test::Answer;
using shell_test::HttpFixture;
using shell_test::json_answer;
using test_common::TempDir;

// Numeric identifiers may not have leading zeros in the core or the pre-release part, so "01.0.0"
// and "1.0.0-01" fail, while build metadata such as "+build.007" may. Hyphens are allowed inside
// an identifier, empty identifiers are not, and surrounding spaces are not trimmed. The last row
// is 2^64, one more than an unsigned 64-bit number can hold, and must be refused rather than wrap
// to 0.
TEST(Semver, ParsesOnlyStrictVersions) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  for (auto [text, valid] : std::initializer_list<Case>{{"0.13.2", true},
                                                        {"1.0.0-rc.1", true},
                                                        {"1.0.0-alpha-1.x", true},
                                                        {"1.0.0+build.007", true},
                                                        {"1.0.0-0.3.7+exp.sha.5114f85", true},
                                                        {"v1.0.0", false},
                                                        {"1.0", false},
                                                        {"1", false},
                                                        {"", false},
                                                        {"1.0.0.0", false},
                                                        {"01.0.0", false},
                                                        {"1.00.0", false},
                                                        {"1.0.0-", false},
                                                        {"1.0.0-01", false},
                                                        {"1.0.0-a..b", false},
                                                        {"1.0.0+", false},
                                                        {"1.0.0+a_b", false},
                                                        {" 1.0.0", false},
                                                        {"1.0.0 ", false},
                                                        {"1.0.x", false},
                                                        {"-1.0.0", false},
                                                        {"18446744073709551616.0.0", false}}) {
    // The streamed text names the failing row, since all rows share this one line.
    EXPECT_EQ(support::semver::parse(text).has_value(), valid) << text;
  }
  // Parsing must lose nothing: the pre-release "0.3.7" and the build "exp.sha.5114f85" both come
  // back in the printed form.
  EXPECT_EQ(support::semver::parse("1.0.0-0.3.7+exp.sha.5114f85")->to_string(),
            "1.0.0-0.3.7+exp.sha.5114f85");
}

// Numeric identifiers compare as numbers, so beta.2 is below beta.11, and they rank below words,
// so alpha.1 is below alpha.beta. A pre-release ranks below its release. Build metadata counts
// here too, although the SemVer standard ignores it for precedence: 1.0.0 < 1.0.0+build.1 <
// 1.0.0+build.10 < 1.0.0+build.a.
TEST(Semver, OrdersByPrecedence) {
  // Ascending; each is strictly below the next.
  const char* ordered[] = {"1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2",  "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.0+build.1", "1.0.0+build.2", "1.0.0+build.10",   "1.0.0+build.a",
                           "1.0.1",         "1.1.0",         "1.10.0",           "2.0.0"};
  // Only neighbours are compared, 15 pairs for the 16 entries, so a new version must be inserted
  // at its exact rank.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = *support::semver::parse(ordered[i]);
    auto b = *support::semver::parse(ordered[i + 1]);
    EXPECT_TRUE(a < b) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_TRUE(b > a) << ordered[i + 1] << " > " << ordered[i];
  }
  EXPECT_TRUE(*support::semver::parse("1.2.3-rc.1") == *support::semver::parse("1.2.3-rc.1"));
}

// Flattens the three outcomes into one string to compare: "error: ..." for a failure, "null" for
// no update, otherwise the update as JSON. The expectations below rely on the default current
// version.
std::string check(const HttpFixture& server, std::string_view current = "0.13.2") {
  auto r = commands::update::check_store_update(server.origin(), current);
  if (!r) return "error: " + r.error();
  return support::json::write(*r);
}

TEST(StoreUpdate, AsksForTheWindowsVersion) {
  HttpFixture server([](const auto&) { return json_answer("{}"); });
  EXPECT_EQ(check(server), "null");
  // Fatal on purpose, because the next lines index the first request.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/api/app/latest?platform=windows");
  // The version in the user agent is the current version handed to the check.
  EXPECT_EQ(server.requests()[0].headers["user-agent"], "Montavo/0.13.2 (linux)");
}

// An update is offered only if the reply's version parses strictly and is greater than the current
// one; an unparsable or missing version means no update, not an error. An https link is passed on,
// while a missing or plain http link is replaced by the store page. Other reply fields are
// dropped.
TEST(StoreUpdate, VersionAndPageRules) {
  std::string store_page = std::string(lib::config::store_page_prefix());
  // The expected page ends in the product id in lower case. The cast matters because std::tolower
  // is undefined for negative char values.
  for (char c : lib::config::store_product_id())
    store_page += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Makes sure the id really has capitals; without them the cases below could not tell whether it
  // was lowered.
  ASSERT_NE(store_page, std::string(lib::config::store_page_prefix()) +
                            std::string(lib::config::store_product_id()));

  struct Case {
    std::string reply;
    std::string expected;
  };
  // With 0.13.2 as current, 0.13.2-rc.1 ranks lower and gives null, while 0.13.2+hotfix ranks
  // higher through its build metadata and is offered.
  std::vector<Case> cases = {
      {R"({"version":"0.13.2"})", "null"},
      {R"({"version":"0.13.1","url":"https://x.test"})", "null"},
      {R"({"version":"0.13.2-rc.1"})", "null"},
      {R"({"version":"v0.14.0"})", "null"},
      {R"({"version":"0.14"})", "null"},
      {R"({"url":"https://x.test"})", "null"},
      {R"({"version":null})", "null"},
      {R"({"version":"0.13.2+hotfix"})",
       R"({"version":"0.13.2+hotfix","current_version":"0.13.2","url":")" + store_page + "\"}"},
      {R"({"version":"0.14.0"})",
       R"({"version":"0.14.0","current_version":"0.13.2","url":")" + store_page + "\"}"},
      {R"({"version":"0.14.0","url":"https://example.test/get","extra":1})",
       R"({"version":"0.14.0","current_version":"0.13.2","url":"https://example.test/get"})"},
      {R"({"version":"1.0.0-beta.2","url":"http://example.test/get"})",
       R"({"version":"1.0.0-beta.2","current_version":"0.13.2","url":")" + store_page + "\"}"},
  };
  HttpFixture server([](const auto&) { return Answer{}; });
  for (const auto& c : cases) {
    // Capturing the row by reference works because the check finishes its request within the same
    // iteration.
    server.set_handler([&](const auto&) { return json_answer(c.reply); });
    EXPECT_EQ(check(server), c.expected) << c.reply;
  }
}

TEST(StoreUpdate, FailureTexts) {
  // The message is built from the status and its standard phrase; the "Oops" in the answer does
  // not appear in it.
  HttpFixture server([](const auto&) { return Answer{500, "Oops", ""}; });
  EXPECT_EQ(check(server), "error: HTTP 500 Internal Server Error");
  server.set_handler([](const auto&) { return json_answer(R"({"version":7})"); });
  EXPECT_TRUE(check(server).starts_with("error: unreadable reply: invalid type: integer `7`"))
      << check(server);
  // A repeated key is an error instead of the last value winning.
  server.set_handler(
      [](const auto&) { return json_answer(R"({"version":"1.0.0","version":"2.0.0"})"); });
  EXPECT_EQ(check(server), "error: unreadable reply: duplicate field `version`");
  // Called directly because the helper needs a running fixture, and here nothing should answer.
  auto dead = commands::update::check_store_update(HttpFixture::dead_origin(), "0.13.2");
  ASSERT_FALSE(dead);
  // Only the prefix is fixed; the rest describes the connection failure.
  EXPECT_TRUE(dead.error().starts_with("network error: ")) << dead.error();
}

TEST(UpdateSnapshot, PathPendingAndClear) {
  TempDir dir;
  const auto data = dir.path() / "a" / "b";
  // Asking for the path also creates the missing folders "a" and "b", but not the file itself, so
  // nothing is pending yet.
  auto path = commands::update::snapshot_path(data);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, data / "update_restore.vcproj");
  EXPECT_TRUE(std::filesystem::is_directory(data));

  EXPECT_FALSE(commands::update::pending_snapshot(data));
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // next check.
  std::ofstream(*path) << "{}";
  EXPECT_EQ(commands::update::pending_snapshot(data), *path);

  EXPECT_TRUE(commands::update::clear_snapshot(data));
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_TRUE(commands::update::clear_snapshot(data));  // already gone: still success
  EXPECT_FALSE(commands::update::pending_snapshot(data));
}

TEST(UpdateSnapshot, Failures) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  // A regular file stands where a parent folder is needed, so creating the folder fails whatever
  // the user's permissions.
  auto path = commands::update::snapshot_path(dir.path() / "file" / "data");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "Failed to create app data dir: Not a directory");
  // The same unusable path simply counts as having no snapshot.
  EXPECT_FALSE(commands::update::pending_snapshot(dir.path() / "file" / "data"));

  // A folder in the snapshot's place cannot be removed as a file.
  std::filesystem::create_directories(dir.path() / "d" / "update_restore.vcproj" / "inner");
  // The "inner" folder is what produces this error, as an empty directory could not be reported as
  // not empty.
  auto cleared = commands::update::clear_snapshot(dir.path() / "d");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "Failed to remove update snapshot: Directory not empty");
}

}  // namespace
