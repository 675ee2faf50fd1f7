/*
 * Decides whether a path is within the allowed places by comparing its folder names, one by one,
 * with compiled glob patterns. Patterns fold case when built and names are folded when matched, so
 * both sides must go through fold_case. Scope::allows resolves the path first and then tries the
 * denied patterns before the allowed ones; a path that matches nothing is refused. One mutex
 * guards both lists.
 */
#include "desktop/scope.hpp"

#include <glib.h>

namespace desktop {

std::string fold_case(std::string_view text) {
  // g_utf8_casefold needs valid UTF-8, so other byte strings get only their ASCII letters lowered.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::string out(text);
    for (char& c : out) c = g_ascii_tolower(c);
    return out;
  }
  gchar* folded = g_utf8_casefold(text.data(), static_cast<gssize>(text.size()));
  std::string out(folded);
  g_free(folded);
  return out;
}

namespace {
std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  // Skips the root and drops the empty part left by a trailing slash: "/home/me/" gives home, me.
  for (const auto& part : p.relative_path()) {
    std::string s = part.string();
    if (!s.empty()) out.push_back(s);
  }
  return out;
}
}  // namespace

Pattern Pattern::glob(std::string_view pattern) {
  Pattern p;
  std::filesystem::path path(pattern);
  for (const auto& name : components(path)) {
    Segment s;
    if (name == "**") {
      s.globstar = true;
    } else {
      s.leading_star = name.front() == '*';
      s.trailing_star = name.back() == '*';
      size_t start = 0;
      // Cuts the name at each star and keeps the non-empty parts: "a*b*" gives the pieces a and b
      // with trailing_star set, while "*" gives no pieces.
      while (start <= name.size()) {
        size_t star = name.find('*', start);
        if (star == std::string::npos) star = name.size();
        if (star > start)
          s.pieces.push_back(fold_case(std::string_view(name).substr(start, star - start)));
        start = star + 1;
      }
    }
    p.segments_.push_back(std::move(s));
  }
  return p;
}

Pattern Pattern::directory(const std::filesystem::path& dir, bool recursive) {
  Pattern p;
  for (const auto& name : components(Scope::canonical(dir))) {
    Segment s;
    s.pieces.push_back(fold_case(name));
    p.segments_.push_back(std::move(s));
  }
  Segment tail;
  if (recursive) {
    tail.globstar = true;
  } else {
    tail.leading_star = tail.trailing_star = true;
  }
  p.segments_.push_back(std::move(tail));
  return p;
}

bool Pattern::segment_matches(const Segment& s, const std::string& raw) {
  // A wildcard never stands for the leading dot of a hidden name.
  if (raw.front() == '.' && (s.leading_star || s.pieces.empty())) return false;
  const std::string name = fold_case(raw);
  if (s.pieces.empty()) return s.leading_star;  // "*"
  size_t pos = 0;
  for (size_t i = 0; i < s.pieces.size(); ++i) {
    const std::string& piece = s.pieces[i];
    const bool first = i == 0, last = i + 1 == s.pieces.size();
    if (first && !s.leading_star) {
      if (name.compare(0, piece.size(), piece) != 0) return false;
      pos = piece.size();
      if (last && !s.trailing_star) return pos == name.size();
      continue;
    }
    if (last && !s.trailing_star) {
      // Keeps the last piece from overlapping text already used: "ab*ba" must not match "aba",
      // where pos is 2 and 2 + 2 exceeds 3.
      if (name.size() < pos + piece.size()) return false;
      return name.compare(name.size() - piece.size(), piece.size(), piece) == 0;
    }
    // Taking the earliest hit leaves the most room for later pieces, so no backtracking is needed.
    size_t found = name.find(piece, pos);
    if (found == std::string::npos) return false;
    pos = found + piece.size();
  }
  return true;
}

bool Pattern::match_from(size_t si, const std::vector<std::string>& names, size_t ni) const {
  if (si == segments_.size()) return ni == names.size();
  const Segment& s = segments_[si];
  if (s.globstar) {
    // Zero folders, or one more visible folder and try again.
    if (match_from(si + 1, names, ni)) return true;
    return ni < names.size() && names[ni].front() != '.' && match_from(si, names, ni + 1);
  }
  return ni < names.size() && segment_matches(s, names[ni]) && match_from(si + 1, names, ni + 1);
}

bool Pattern::matches(const std::filesystem::path& canonical) const {
  if (segments_.empty() || !canonical.is_absolute()) return false;
  return match_from(0, components(canonical), 0);
}

std::filesystem::path Scope::canonical(const std::filesystem::path& path) {
  if (!path.is_absolute()) return {};
  std::error_code ec;
  // Resolves the part that exists and keeps the rest, so a file not yet created can be checked
  // too.
  auto c = std::filesystem::weakly_canonical(path, ec);
  if (ec) return path.lexically_normal();
  return c;
}

void Scope::allow(Pattern p) {
  std::lock_guard lock(mutex_);
  allowed_.push_back(std::move(p));
}

void Scope::deny(Pattern p) {
  std::lock_guard lock(mutex_);
  denied_.push_back(std::move(p));
}

bool Scope::allows(const std::filesystem::path& path) const {
  return allows_canonical(canonical(path));
}

bool Scope::allows_canonical(const std::filesystem::path& c) const {
  if (c.empty() || !c.is_absolute()) return false;
  std::lock_guard lock(mutex_);
  for (const auto& d : denied_)
    if (d.matches(c)) return false;
  for (const auto& a : allowed_)
    if (a.matches(c)) return true;
  return false;
}

}  // namespace desktop
