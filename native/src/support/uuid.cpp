/*
 * Converts UUIDs between text and 16 bytes and makes random ones. parse picks the form by length
 * alone, strips any wrapping and leaves the digits to parse_digits. As to_string writes a single
 * form, parsing and writing again normalises an id.
 */
#include "support/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "support/text.hpp"

namespace support::uuid {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits, with hyphens at 8, 13, 18 and 23 when `hyphens`.
std::optional<Bytes> parse_digits(std::string_view s, bool hyphens) {
  // out is indexed without a bounds check, so s may hold at most 32 digits; parse ensures this by
  // passing 32 characters, or 36 of which four must be hyphens.
  Bytes out{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (s[i] != '-') return std::nullopt;
      continue;
    }
    int v = hex_value(s[i]);
    if (v < 0) return std::nullopt;
    // An even digit fills the high half of its byte, the next one the low half: "67" gives 0x60,
    // then 0x67.
    out[digit / 2] = static_cast<std::uint8_t>(out[digit / 2] | (digit % 2 ? v : v << 4));
    ++digit;
  }
  if (digit != 32) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Bytes> parse(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_digits(text, false);
    case 36:
      return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_digits(text.substr(1, 36), true);
    case 45:
      if (!text.starts_with("urn:uuid:")) return std::nullopt;
      return parse_digits(text.substr(9), true);
    default:
      return std::nullopt;
  }
}

std::string to_string(const Bytes& b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Two digits per byte put these hyphens at text positions 8, 13, 18 and 23, where parse_digits
    // expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[b[i] >> 4];
    out += digits[b[i] & 0xF];
  }
  return out;
}

Bytes random_v4() {
  Bytes b;
  std::size_t got = 0;
  while (got < b.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from got until the array is full.
    ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Only possible without a kernel random source; nothing sensible to fall back to.
      throw std::runtime_error(support::fmt("No random source: {}", support::errno_text(errno)));
    }
    got += static_cast<std::size_t>(n);
  }
  // The masks keep the random low bits: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF in byte 8.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return b;
}

}  // namespace support::uuid
