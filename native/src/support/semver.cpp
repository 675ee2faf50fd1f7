/*
 * Turns version text into a Version and puts two of them in order. parse peels the text from the
 * right, first build metadata, then pre-release, then the three numbers, and gives up with nullopt
 * at the first piece that breaks a rule. compare asks precedence first and looks at build metadata
 * only on a tie. Both hand dotted lists to compare_identifiers, which expects them in the form
 * parse accepts.
 */
#include "support/semver.hpp"

#include <charconv>

namespace support::semver {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> numeric_part(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports digits beyond 64 bits as out of range, so 18446744073709551616 gives
  // nullopt instead of wrapping to 0.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dot-separated, non-empty identifiers; pre-release numerics without leading zeros.
bool valid_identifiers(std::string_view s, bool pre_release) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty()) return false;
    for (char c : id)
      if (!is_identifier_char(c)) return false;
    if (pre_release && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string_view next_identifier(std::string_view& rest) {
  std::size_t dot = rest.find('.');
  std::string_view id = rest.substr(0, dot);
  // An empty rest is what ends the caller's loop: "rc.1" yields "rc" and leaves "1", then yields
  // "1" and leaves nothing.
  rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  return id;
}

// Numeric identifiers by value (digit count first, so no overflow) and below
// alphanumeric ones; alphanumerics by bytes; a shorter list of equal prefix first.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    std::string_view x = next_identifier(a), y = next_identifier(b);
    bool xn = is_digits(x), yn = is_digits(y);
    std::strong_ordering o = std::strong_ordering::equal;
    if (xn && yn) {
      // Leading zeros occur only in build metadata; "01" sorts after "1".
      std::string_view xs = x, ys = y;
      while (xs.size() > 1 && xs[0] == '0') xs.remove_prefix(1);
      while (ys.size() > 1 && ys[0] == '0') ys.remove_prefix(1);
      // With the zeros gone, more digits mean a larger number: 9 against 10 is settled by 1 < 2,
      // while 10 against 12 needs the bytes.
      o = xs.size() <=> ys.size();
      if (o == 0) o = xs.compare(ys) <=> 0;
      if (o == 0) o = x.size() <=> y.size();
    } else if (xn != yn) {
      o = xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      o = x.compare(y) <=> 0;
    }
    if (o != 0) return o;
  }
  // At least one list is used up here, and false orders before true: "rc" against "rc.1" compares
  // false with true and gives less.
  return !a.empty() <=> !b.empty();
}

}  // namespace

std::optional<Version> parse(std::string_view text) {
  Version v;
  std::string_view core = text;
  // The plus has to be cut off before the dash is looked for, because build metadata may hold
  // hyphens: "1.2.3+a-b" has no pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = numeric_part(core.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    core = i < 2 ? core.substr(dot + 1) : std::string_view{};
  }
  return v;
}

std::string Version::to_string() const {
  std::string out =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) out += '-' + pre;
  if (!build.empty()) out += '+' + build;
  return out;
}

std::weak_ordering precedence(const Version& a, const Version& b) {
  if (auto o = a.major <=> b.major; o != 0) return o;
  if (auto o = a.minor <=> b.minor; o != 0) return o;
  if (auto o = a.patch <=> b.patch; o != 0) return o;
  // Must be settled before compare_identifiers, which would put the empty list first and so rank
  // 1.0.0 below 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  return compare_identifiers(a.pre, b.pre);
}

std::strong_ordering compare(const Version& a, const Version& b) {
  // A weak_ordering does not convert to a strong_ordering, hence the mapping by hand.
  if (auto o = precedence(a, b); o != 0)
    return o < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_identifiers(a.build, b.build);
}

}  // namespace support::semver
