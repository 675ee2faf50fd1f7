// Registered twice: as is, and under de_DE.UTF-8 (tests.cmake), where the
// decimal separator of the C library is a comma. The expectations are the same.
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "support/numbers.hpp"

namespace num = support::numbers;

namespace {
struct FixedCase {
  double value;
  int decimals;
  const char* text;
};
}  // namespace

TEST(Numbers, LocaleOfThisRunIsInEffect) {
  const char* wanted = std::getenv("MONTAVO_TEST_LOCALE");
  std::string point = std::localeconv()->decimal_point;
  if (wanted && std::string(wanted).starts_with("de_DE"))
    EXPECT_EQ(point, ",");
  else
    EXPECT_EQ(point, ".");
}

TEST(Numbers, FixedRoundsTheExactBinaryValueWithTiesToEven) {
  const FixedCase cases[] = {
      {2.5, 3, "2.500"},
      {1.25, 3, "1.250"},
      {12, 3, "12.000"},
      {-1.5, 3, "-1.500"},
      // Decimal "halves" that are not halves in binary go the way the bits say.
      {0.0005, 3, "0.001"},  // held as 0.000500000000000000010...
      {1.0005, 3, "1.000"},  // held as 1.000499999999999944...
      {2.0005, 3, "2.001"},
      {2.675, 2, "2.67"},
      // Exact binary ties go to the even digit.
      {0.0625, 3, "0.062"},
      {0.1875, 3, "0.188"},
      {0.03125, 4, "0.0312"},
      {0.09375, 4, "0.0938"},
      {0.015625, 5, "0.01562"},
      {0.0078125, 6, "0.007812"},
      {0.5, 0, "0"},
      {1.5, 0, "2"},
      {2.5, 0, "2"},
      // No negative zero.
      {-0.0, 3, "0.000"},
      {-0.0004, 3, "0.000"},
      {-0.00004, 4, "0.0000"},
      {-0.0005000001, 3, "-0.001"},
      // Large values stay in plain notation.
      {1e21, 3, "1000000000000000000000.000"},
      {123456.789, 4, "123456.7890"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(num::fixed(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;
}

TEST(Numbers, NamedPrecisions) {
  EXPECT_EQ(num::fixed3(2.75), "2.750");
  EXPECT_EQ(num::fixed4(0.5), "0.5000");
  EXPECT_EQ(num::fixed5(1.2), "1.20000");
  EXPECT_EQ(num::fixed6(1.0 / 3.0), "0.333333");
  EXPECT_EQ(num::fixed3(std::numeric_limits<double>::infinity()), "inf");
}

TEST(Numbers, WholeMillisecondsRoundHalvesAwayFromZeroAndClampNegatives) {
  const struct {
    double secs;
    std::uint64_t ms;
  } cases[] = {
      {3.2, 3200},
      {2.5, 2500},
      {0.0025, 3},  // 2.5 ms: away from zero, not to even
      {0.0035, 4},
      {1.0025, 1003},
      {1.0015, 1002},
      {0.0004, 0},
      {0, 0},
      {-0.0005, 0},
      {-3, 0},
      {std::nan(""), 0},
      {1e30, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(num::whole_millis(c.secs), c.ms) << c.secs;
}

TEST(Numbers, ShortestExactForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.5, "2.5"},
      {3, "3"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {-2.25, "-2.25"},
      {-0.0, "0"},
      {1234567.125, "1234567.125"},
  };
  for (const auto& c : cases) {
    std::string text = num::shortest(c.value);
    EXPECT_EQ(text, c.text);
    double back = 1;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, c.value) << text;
  }
}

TEST(Numbers, HundredthsRoundTheProductHalfAwayFromZero) {
  const struct {
    double value;
    double rounded;
  } cases[] = {
      {2.675, 2.68},                                  // 2.675 × 100 is exactly 267.5 as a double
      {1.005, 1.0},                                   // 1.005 × 100 is 100.49999999999999
      {1.115, 1.12},   {0.285, 0.28}, {0.125, 0.13},  // half away from zero, not to even
      {-0.125, -0.13}, {2.345, 2.35}, {3.2, 3.2},    {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(num::round_hundredths(c.value), c.rounded) << c.value;
  EXPECT_EQ(num::round_tenths(-14.25), -14.3);
  EXPECT_EQ(num::round_tenths(0.25), 0.3);
  EXPECT_EQ(num::round_tenths(-23.44), -23.4);
}

TEST(Numbers, CsvFixedPointTiesToEvenWithOptionalSign) {
  const struct {
    double value;
    int decimals;
    bool sign;
    const char* text;
  } cases[] = {
      {0.005, 2, true, "+0.01"},  // held just above the half
      {-0.8, 2, true, "-0.80"},
      {0, 1, true, "+0.0"},
      {-0.0, 1, true, "+0.0"},
      {-2.5, 1, true, "-2.5"},
      {-0.01, 1, true, "-0.0"},  // still a negative number
      {0.333, 2, false, "0.33"},
      {7, 2, false, "7.00"},
      {0.125, 2, false, "0.12"},  // exact tie: even digit
      {0.375, 2, false, "0.38"},
      {2.5, 0, false, "2"},
      {3.5, 0, false, "4"},
      {104.0, 0, false, "104"},
      {110.00500000000001, 1, false, "110.0"},
      {-7, 2, false, "-7.00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(num::csv_fixed(c.value, c.decimals, c.sign), c.text) << c.value;
}
