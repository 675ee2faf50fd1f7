/*
 * Helpers for error descriptions, UTF-8, trimming, ASCII case and HTTP reason phrases. UTF-8
 * checking, repair and trimming rest on sequence, which judges one sequence at a time: is_utf8 and
 * utf8_lossy walk the text with it, and trim_white reaches it through utf8_sequence before it
 * decodes a character. The trim functions return views into the caller's text, which has to
 * outlive them.
 */
#include "support/text.hpp"

#include <cstring>

namespace support {

std::string errno_text(int errnum) {
  // strerror() follows LC_MESSAGES, which GTK sets from the environment; error
  // texts of the application stay English.
  if (const char* d = ::strerrordesc_np(errnum)) return d;
  // strerrordesc_np returns null for a number it does not know.
  return fmt("Unknown error {}", errnum);
}

std::string error_text(const std::error_code& ec) {
  // On Linux the values of both categories are errno numbers, so both can take the
  // locale-independent path.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return errno_text(ec.value());
  return ec.message();
}

namespace {
// Length of the well-formed sequence at p, or 0. When 0, `bad` is the length of
// the maximal ill-formed prefix to replace (at least 1).
std::size_t sequence(const unsigned char* p, const unsigned char* end, std::size_t& bad) {
  unsigned char c = p[0];
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // E0 A0 80 is U+0800, the first character that needs three bytes; a smaller second byte would
    // be an overlong form. The F0 limit below does the same for U+10000, and the F4 limit stops at
    // U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes cannot start a sequence, C0 and C1 could only start overlong forms, and
    // F5 upwards would exceed U+10FFFF.
    return 0;
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (p + i >= end) return 0;
    unsigned char b = p[i];
    bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return 0;
    // Counts the bytes accepted so far, so that E2 82 41 fails at the third byte with bad = 2: the
    // first two become one U+FFFD and the "A" is read afresh.
    bad = i + 1;
  }
  return n;
}
}  // namespace

bool is_utf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while (p < end) {
    std::size_t bad;
    std::size_t n = sequence(p, end, bad);
    if (!n) return false;
    p += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto begin = reinterpret_cast<const unsigned char*>(bytes.data());
  auto p = begin;
  auto end = p + bytes.size();
  while (p < end) {
    std::size_t bad;
    std::size_t n = sequence(p, end, bad);
    if (n) {
      out.append(bytes.data() + (p - begin), n);
      p += n;
    } else {
      out += "\xEF\xBF\xBD";
      // bad is at least 1, so the loop advances on ill-formed input too.
      p += bad;
    }
  }
  return out;
}

std::size_t utf8_sequence(std::string_view bytes) {
  if (bytes.empty()) return 0;
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t bad;
  return sequence(p, p + bytes.size(), bad);
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

namespace {

// s must be exactly one well-formed sequence, since nothing is checked here. E2 80 83 gives 0x2000
// | 0 | 3, which is U+2003.
char32_t decode(std::string_view s) {
  const auto b = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[k]));
  };
  switch (s.size()) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_ascii(std::string_view text) {
  const auto start = text.find_first_not_of(kAsciiWhite);
  if (start == std::string_view::npos) return {};
  // The last search cannot fail, as start already found a character to keep. For "  ab " start is
  // 2 and the last hit 3, so the length is 2.
  return text.substr(start, text.find_last_not_of(kAsciiWhite) + 1 - start);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim_white(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t n = utf8_sequence(text.substr(start));
    // An ill-formed byte ends the trimming and is kept; the test for 0 also keeps an empty view
    // away from decode.
    if (n == 0 || !is_white(decode(text.substr(start, n)))) break;
    start += n;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Back to the lead byte of the last sequence.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::size_t n = utf8_sequence(text.substr(begin, end - begin));
    // The sequence has to fill the whole stretch up to end. With C2 A0 A0 the step back stops at
    // C2, but n is 2 and the stretch 3, so the stray byte and all before it stay.
    if (n != end - begin || !is_white(decode(text.substr(begin, n)))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string_view http_reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 416:
      return "Range Not Satisfiable";
    default:
      return "Internal Server Error";
  }
}

}  // namespace support
