#pragma once
// Path scopes: which local paths the page may reach (local-file URLs, the
// file-existence check). A path is made canonical (absolute, links followed,
// ".." resolved) and matched against glob patterns ignoring case: "*" stays in
// one folder, "**" spans folders, and no wildcard matches a name beginning with
// ".", so hidden files and folders are outside unless a pattern names them
// literally (as the application data folder under ~/.local does).
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

class Pattern {
 public:
  // A glob over an absolute path, e.g. "/home/me/**" or "/tmp/*.mp4".
  static Pattern glob(std::string_view pattern);
  // Everything inside `dir` (and `dir` itself); its own name is taken literally.
  static Pattern directory(const std::filesystem::path& dir, bool recursive);

  // `canonical` must already be canonical.
  bool matches(const std::filesystem::path& canonical) const;

 private:
  struct Segment {
    bool globstar = false;
    std::vector<std::string> pieces;  // case-folded literals between "*"s
    bool leading_star = false;        // the segment begins with "*"
    bool trailing_star = false;
  };
  std::vector<Segment> segments_;
  static bool segment_matches(const Segment& s, const std::string& name);
  bool match_from(size_t si, const std::vector<std::string>& names, size_t ni) const;
};

class Scope {
 public:
  void allow(Pattern p);
  void deny(Pattern p);
  // Canonical form used for matching; relative paths are refused (empty result).
  static std::filesystem::path canonical(const std::filesystem::path& path);
  bool allows(const std::filesystem::path& path) const;
  // For a path that is canonical already (the kernel's name of an open file):
  // matched as it is, since resolving it again could see other links.
  bool allows_canonical(const std::filesystem::path& canonical) const;

 private:
  mutable std::mutex mutex_;  // patterns are added at run time from any thread
  std::vector<Pattern> allowed_, denied_;
};

// Case folding shared by the matcher and its tests.
std::string fold_case(std::string_view text);

}  // namespace desktop
