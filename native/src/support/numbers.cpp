/*
 * Formats doubles as decimal text through std::to_chars, which ignores the locale, and rounds them
 * to milliseconds, tenths or hundredths.
 */
#include "support/numbers.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace support::numbers {
namespace {

// Largest fixed text of a double: 309 integer digits, sign, point, 17 decimals.
constexpr std::size_t kBuffer = 340;

bool all_zero_digits(const char* begin, const char* end) {
  for (const char* p = begin; p != end; ++p)
    if (*p >= '1' && *p <= '9') return false;
  return true;
}

// Drops the minus sign of a text whose digits are all zero ("-0.000").
std::string without_negative_zero(const char* begin, const char* end) {
  // With two decimals, -0.004 prints as "-0.00" and leaves here as "0.00"; "-0.01" keeps its sign.
  if (begin != end && *begin == '-' && all_zero_digits(begin + 1, end)) ++begin;
  return std::string(begin, end);
}

}  // namespace

std::string fixed(double value, int decimals) {
  // This limit keeps the longest text at 328 characters, within kBuffer, so r.ec goes unchecked.
  if (decimals < 0 || decimals > 17) throw std::invalid_argument("fixed: decimals out of range");
  char buf[kBuffer];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return without_negative_zero(buf, r.ptr);
}

std::uint64_t whole_millis(double seconds) {
  double ms = std::round(seconds * 1000.0);
  if (!(ms > 0)) return 0;  // negative, zero and NaN
  // The bound is 2^64; converting it or anything larger, infinity included, would be undefined.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

std::string shortest(double value) {
  char buf[kBuffer];
  // Without a precision, to_chars gives the fewest digits that read back equal: 100.0 becomes
  // "100".
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return without_negative_zero(buf, r.ptr);
}

double round_hundredths(double value) { return std::round(value * 100.0) / 100.0; }
double round_tenths(double value) { return std::round(value * 10.0) / 10.0; }

std::string csv_fixed(double value, int decimals, bool always_sign) {
  if (decimals < 0 || decimals > 17)
    throw std::invalid_argument("csv_fixed: decimals out of range");
  char buf[kBuffer];
  char* p = buf;
  // The sign comes from the unrounded value, so -0.001 with two decimals stays "-0.00", unlike in
  // fixed; fabs below prevents a second minus.
  if (value < 0)
    *p++ = '-';
  else if (always_sign && !std::isnan(value))
    *p++ = '+';
  auto r = std::to_chars(p, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

}  // namespace support::numbers
