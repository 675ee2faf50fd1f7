/*
 * Checks how instants become RFC 3339 text in UTC. Known seconds and nanoseconds pass through at()
 * into the formatter, the current time is checked by its form, and a file's modification time must
 * survive the change of clock.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/time.hpp"

using namespace std::chrono;
namespace t = support::time;

namespace {
// The nanoseconds count forward even before the epoch: at(-1, 500'000'000) is half a second before
// 1970 and reads 23:59:59.500.
t::Nanos at(long long secs, long long nanos = 0) {
  return t::Nanos(seconds(secs)) + nanoseconds(nanos);
}
}  // namespace

TEST(Time, FractionOnlyWhenNeededInTheShortestExactLength) {
  // The fraction has 0, 3, 6 or 9 digits: 250'000'000 ns gives .250, 1'000 ns gives .000001 and 1
  // ns needs all nine.
  const struct {
    long long secs, nanos;
    const char* text;
  } cases[] = {
      {1740819907, 0, "2025-03-01T09:05:07+00:00"},
      {1740819907, 250'000'000, "2025-03-01T09:05:07.250+00:00"},
      {1740819907, 1'000, "2025-03-01T09:05:07.000001+00:00"},
      {1740819907, 123'456'000, "2025-03-01T09:05:07.123456+00:00"},
      {1740819907, 1, "2025-03-01T09:05:07.000000001+00:00"},
      {1740819907, 999'999'999, "2025-03-01T09:05:07.999999999+00:00"},
      {951782400, 0, "2000-02-29T00:00:00+00:00"},
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {-1, 0, "1969-12-31T23:59:59+00:00"},
      {-1, 500'000'000, "1969-12-31T23:59:59.500+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(t::rfc3339(at(c.secs, c.nanos)), c.text);
}

TEST(Time, NowIsUtcWithNumericOffsetAndSortsAsText) {
  std::string a = t::now();
  std::string b = t::now();
  static const std::regex form(
      R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_LE(a.substr(0, 19), b.substr(0, 19));
  // Whole seconds compare correctly against later fractional ones.
  EXPECT_LT(t::rfc3339(at(100)), t::rfc3339(at(100, 1'000'000)));
}

TEST(Time, FileTimesConvertToTheSameInstant) {
  // The process id keeps test runs at the same time out of each other's folder.
  auto dir = std::filesystem::path(testing::TempDir()) /
             ("montavo_time_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "f";
  std::ofstream(file) << "x";
  auto when = std::chrono::file_clock::from_sys(at(1740819907, 250'000'000));
  std::filesystem::last_write_time(file, when);
  EXPECT_EQ(t::rfc3339(std::filesystem::last_write_time(file)), "2025-03-01T09:05:07.250+00:00");
  std::filesystem::remove_all(dir);
}
