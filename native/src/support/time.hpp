#pragma once
// Timestamps as the application stores them: RFC 3339 in UTC, seconds always,
// a fraction of 3, 6 or 9 digits only when the sub-second part is not zero (the
// shortest of these that is exact), and the offset "+00:00", never "Z":
//   2025-03-01T09:05:07+00:00
//   2025-03-01T09:05:07.250+00:00
//   2025-03-01T09:05:07.000001+00:00
// Such texts sort in time order when compared byte by byte (years 0000..9999).
#include <chrono>
#include <filesystem>
#include <string>

namespace support::time {

using Nanos = std::chrono::sys_time<std::chrono::nanoseconds>;

// The given instant; times before 1970 are written correctly as well.
std::string rfc3339(Nanos t);
// The current system time.
std::string now();
// A file time (std::filesystem::last_write_time).
std::string rfc3339(std::filesystem::file_time_type t);

}  // namespace support::time
