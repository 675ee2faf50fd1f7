/*
 * Writes instants as UTC text by calendar arithmetic and to_chars. now and the file time overload
 * first convert to system time in nanoseconds, then leave the layout to the Nanos overload.
 */
#include "support/time.hpp"

#include <charconv>

namespace support::time {
namespace {

// v must not be negative, or the zeros would land before its sign; rfc3339 therefore writes a
// year's minus itself. Values wider than width are not cut.
void append_padded(std::string& out, long long v, int width) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  for (int n = static_cast<int>(r.ptr - buf); n < width; ++n) out += '0';
  out.append(buf, r.ptr);
}

}  // namespace

std::string rfc3339(Nanos t) {
  using namespace std::chrono;
  // Rounds down, not towards zero: one second before 1970 becomes 1969-12-31 plus 86399 seconds,
  // so 23:59:59.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  auto in_day = t - day;  // never negative thanks to floor
  auto secs = duration_cast<seconds>(in_day);
  long long nanos = (in_day - secs).count();
  hh_mm_ss<seconds> hms{secs};

  std::string out;
  out.reserve(36);
  int y = static_cast<int>(ymd.year());
  if (y < 0) {
    out += '-';
    y = -y;
  }
  append_padded(out, y, 4);
  out += '-';
  append_padded(out, static_cast<unsigned>(ymd.month()), 2);
  out += '-';
  append_padded(out, static_cast<unsigned>(ymd.day()), 2);
  out += 'T';
  append_padded(out, hms.hours().count(), 2);
  out += ':';
  append_padded(out, hms.minutes().count(), 2);
  out += ':';
  append_padded(out, hms.seconds().count(), 2);
  if (nanos != 0) {
    out += '.';
    // 250'000'000 is written as "250", and 1'000 as "000001".
    if (nanos % 1'000'000 == 0)
      append_padded(out, nanos / 1'000'000, 3);
    else if (nanos % 1'000 == 0)
      append_padded(out, nanos / 1'000, 6);
    else
      append_padded(out, nanos, 9);
  }
  out += "+00:00";
  return out;
}

std::string now() {
  return rfc3339(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::string rfc3339(std::filesystem::file_time_type t) {
  // The file clock may count from another epoch than the system clock.
  auto sys = std::chrono::file_clock::to_sys(t);
  return rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(sys));
}

}  // namespace support::time
