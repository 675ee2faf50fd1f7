#pragma once
// Base64 with the standard alphabet (RFC 4648: A-Z a-z 0-9 + /) and "=" padding.
//
// Decoding is strict, so that one text has one meaning: the length must be a
// multiple of four, "=" may only close the last group (one or two of them), no
// white space, line breaks or prefix are allowed, and the bits that the last
// character carries beyond the data must be zero ("QQ==" decodes, "QR==" does
// not). Callers that accept surrounding white space trim it first. The empty
// text decodes to no bytes. Error texts name the fault and its offset:
//   "invalid character '*' at offset 4", "invalid byte 0xC3 at offset 0",
//   "invalid length 5", "invalid padding at offset 2",
//   "non-zero trailing bits at offset 2"
// Bytes travel in std::string.
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace support::base64 {

std::string encode(std::string_view bytes);
support::Result<std::string> decode(std::string_view text);

}  // namespace support::base64
