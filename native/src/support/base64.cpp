/*
 * Turns bytes into base64 text and back, using one alphabet for encoding and a reverse table made
 * from it for decoding. Decoding checks the whole text first, characters before length before
 * padding, and only then converts, so the conversion never meets a -1 from the table. The spare
 * bits of a short last group are checked when that group is reached, after the full groups.
 */
#include "support/base64.hpp"

#include <array>
#include <cstdint>

#include "support/text.hpp"

namespace support::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time from kAlphabet, so the two directions cannot disagree; -1 marks every byte
// outside the alphabet, '=' among them.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

// Visible ASCII is quoted as it is; a space, a control byte or anything from 0x7F up is written in
// hex, so the message itself stays plain ASCII.
support::Error bad_character(unsigned char c, std::size_t offset) {
  if (c >= 0x21 && c < 0x7F)
    return support::error(
        support::fmt("invalid character '{}' at offset {}", static_cast<char>(c), offset));
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string code = {'0', 'x', hex[c >> 4], hex[c & 0xF]};
  return support::error(support::fmt("invalid byte {} at offset {}", code, offset));
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  // Rounded up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // A single byte left over fills one character and the top 2 bits of the next, whose low 4 bits
  // stay zero as decode demands.
  if (n - i == 1) {
    std::uint32_t v = p[i] << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

support::Result<std::string> decode(std::string_view text) {
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  // Characters outside the alphabet first, so that a stray space or a data-URL
  // prefix is named as such rather than as a length fault.
  std::size_t data_end = n;  // offset of the first '='
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == '=') {
      if (data_end == n) data_end = i;
    } else if (kValues[p[i]] < 0) {
      return bad_character(p[i], i);
    } else if (data_end != n) {
      return support::error(support::fmt("invalid padding at offset {}", data_end));
    }
  }
  if (n % 4 != 0) return support::error(support::fmt("invalid length {}", n));
  // Counts everything from the first '=' on, as the loop lets no data follow one: "A===" gives 3
  // and is refused.
  std::size_t pad = n - data_end;
  if (pad > 2 || (pad > 0 && data_end % 4 < 2))
    return support::error(support::fmt("invalid padding at offset {}", data_end));

  std::string out;
  out.reserve(n / 4 * 3);
  std::size_t full = data_end - data_end % 4;
  for (std::size_t i = 0; i < full; i += 4) {
    std::uint32_t v = (kValues[p[i]] << 18) | (kValues[p[i + 1]] << 12) | (kValues[p[i + 2]] << 6) |
                      kValues[p[i + 3]];
    out += static_cast<char>(v >> 16);
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
  }
  std::size_t rest = data_end - full;  // 0, 2 or 3 data characters in the last group
  if (rest == 2) {
    // Two characters carry 12 bits, a byte and 4 spare ones: "QQ" is 16 << 6 | 16 = 0x410, giving
    // 0x41.
    std::uint32_t v = (kValues[p[full]] << 6) | kValues[p[full + 1]];
    if (v & 0x0F)
      return support::error(support::fmt("non-zero trailing bits at offset {}", full + 1));
    out += static_cast<char>(v >> 4);
  } else if (rest == 3) {
    // Three characters carry 18 bits, two bytes and 2 spare ones.
    std::uint32_t v = (kValues[p[full]] << 12) | (kValues[p[full + 1]] << 6) | kValues[p[full + 2]];
    if (v & 0x03)
      return support::error(support::fmt("non-zero trailing bits at offset {}", full + 2));
    out += static_cast<char>(v >> 10);
    out += static_cast<char>((v >> 2) & 0xFF);
  }
  return out;
}

}  // namespace support::base64
