#pragma once
// Semantic Versioning 2.0.0: parsing, canonical text and ordering.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support::semver {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // dot-separated identifiers, empty when none
  std::string build;  // dot-separated identifiers, empty when none

  std::string to_string() const;  // "1.2.3-rc.1+build.5"
};

// Strict: three numeric parts without leading zeros, optional "-pre" and
// "+build"; no leading "v", no blanks, no missing part.
std::optional<Version> parse(std::string_view text);

// Total order: major, minor, patch, then pre-release by the standard's precedence
// (a release ranks above its pre-releases), then build metadata (none ranks
// lowest; identifiers compare as pre-release identifiers do), so that only
// identical versions are equal.
std::strong_ordering compare(const Version& a, const Version& b);

// The standard's precedence: as `compare`, but build metadata does not count, so
// "1.2.3+a" and "1.2.3" rank the same.
std::weak_ordering precedence(const Version& a, const Version& b);

inline bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const Version& a, const Version& b) {
  return compare(a, b);
}

}  // namespace support::semver
