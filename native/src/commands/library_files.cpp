/*
 * Turns paths into text, trims white space and re-indents JSON. Trimming works on raw UTF-8 bytes:
 * sequence_length() validates one character, decode() turns it into a code point and is_white()
 * judges it. Invalid bytes end the trimming at that side, so damaged text is kept rather than cut.
 */
#include "commands/library_files.hpp"

#include "support/text.hpp"

namespace commands::library {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  // Bounds for the second byte only. E0 and F0 raise the low end to refuse overlong forms, and F4
  // lowers the high end so nothing passes U+10FFFF.
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

// Expects exactly one sequence that sequence_length() accepted. E3 80 80 gives 3 << 12, which is
// 0x3000, the ideographic space.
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

std::string path_text(const std::filesystem::path& path) {
  return support::utf8_lossy(path.native());
}

std::string_view trim_white(std::string_view text) {
  // Leading: decode forwards.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t n = sequence_length(text, start);
    if (n == 0 || !is_white(decode(text.substr(start, n)))) break;
    start += n;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Steps back over continuation bytes to the lead byte. The length must then match exactly, or
    // a stray continuation byte after a space would be dropped with it.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::size_t n = sequence_length(text, begin);
    if (n != end - begin || !is_white(decode(text.substr(begin, n)))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

// Scans once and expects compact, well-formed JSON; blanks outside strings would be copied
// through. For {"a":[1,2]} the line "a": [ is indented by two spaces, and 1 and 2 follow on lines
// of their own with four.
std::string indent_json(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool in_string = false;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      // Copies the escaped character at once, so the quote in \" does not end the string.
      if (c == '\\' && i + 1 < compact.size()) {
        out += compact[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace commands::library
