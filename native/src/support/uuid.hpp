#pragma once
// UUIDs (RFC 4122). Accepted text forms, hexadecimal digits in either case:
//   67e55044-10b1-426f-9247-bb680e5fe0c8            hyphenated (36)
//   67e5504410b1426f9247bb680e5fe0c8                plain (32)
//   {67e55044-10b1-426f-9247-bb680e5fe0c8}          braced (38)
//   urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8   URN (45, prefix in lower case)
// Any version and variant is accepted, the nil UUID included. Generated ids are
// random version-4 UUIDs in the hyphenated lower-case form.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support::uuid {

using Bytes = std::array<std::uint8_t, 16>;

std::optional<Bytes> parse(std::string_view text);
inline bool is_uuid(std::string_view text) { return parse(text).has_value(); }

// 36-character hyphenated lower-case form.
std::string to_string(const Bytes& bytes);

// A random version-4 UUID from the operating system's random source.
Bytes random_v4();
inline std::string new_v4() { return to_string(random_v4()); }

}  // namespace support::uuid
