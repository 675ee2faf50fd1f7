#pragma once
// Message texts: "{}" placeholders filled in order. Locale-independent (GTK sets
// the process locale, so nothing here may go through printf or iostreams).
#include <charconv>
#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace support {

// The system's description of an error number, always in English whatever the
// process locale ("No such file or directory"); "Unknown error 1234" otherwise.
std::string errno_text(int errnum);
// The same for an error code: system and generic codes through errno_text, the
// category's own message for any other.
std::string error_text(const std::error_code& ec);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_utf8(std::string_view bytes);
// `bytes` as UTF-8 with each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0.
std::size_t utf8_sequence(std::string_view bytes);
// A path as text: its bytes as UTF-8, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
// `text` without the Unicode white space (White_Space property) at both ends.
std::string_view trim_white(std::string_view text);
// The ASCII white space of C's isspace (" \t\n\v\f\r"), and `text` without it
// at both ends: for what programs write and for machine texts.
inline constexpr std::string_view kAsciiWhite = " \t\n\v\f\r";
std::string_view trim_ascii(std::string_view text);
// Equal but for the case of ASCII letters (tolower would follow the process
// locale: the Turkish "I"): for header names, extensions and other machine texts.
bool ascii_iequals(std::string_view a, std::string_view b);

namespace detail {
inline void append(std::string& out, std::string_view s) { out += s; }
inline void append(std::string& out, const char* s) { out += s; }
inline void append(std::string& out, const std::string& s) { out += s; }
inline void append(std::string& out, const std::filesystem::path& p) { out += p.string(); }
inline void append(std::string& out, char c) { out += c; }
inline void append(std::string& out, bool b) { out += b ? "true" : "false"; }
template <std::integral I>
requires(!std::same_as<I, bool> && !std::same_as<I, char>) void append(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
template <std::floating_point F>
void append(std::string& out, F v) {  // shortest round-trip form
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
}  // namespace detail

// fmt("Couldn't write {}: {}", path, reason). Extra placeholders stay as "{}".
template <class... Args>
std::string fmt(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(Args));
  auto next = [&](const auto& arg) {
    auto pos = pattern.find("{}");
    if (pos == std::string_view::npos) return;
    out.append(pattern.substr(0, pos));
    detail::append(out, arg);
    pattern.remove_prefix(pos + 2);
  };
  (next(args), ...);
  out.append(pattern);
  return out;
}

// The reason phrase of an HTTP status code our servers answer with; any other
// code reads as a server error.
std::string_view http_reason(int status);

}  // namespace support
