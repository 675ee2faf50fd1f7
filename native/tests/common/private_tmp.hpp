#pragma once
// A program run with a /tmp of its own: a mount namespace of its own in which a
// test's folder is bound over /tmp, so that the app's fixed names there (its
// thumbnail folder) belong to one test on a machine that runs many at once.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/text.hpp"

namespace test_common {

// Why such a namespace cannot be made here (it needs `unshare` and the right to
// mount, which root has), or empty when it can.
inline std::string private_tmp_unavailable() {
  auto r = support::process::run(
      {"unshare", {"--mount", "--propagation", "private", "sh", "-c", "mount -t tmpfs none /tmp"}});
  if (!r) return "unshare cannot be started: " + r.error();
  if (!r->status.success()) return "unshare -m with a mount over /tmp failed: " + r->err;
  return {};
}

// Writes an executable script at `script` that runs `program` with the
// script's arguments where `root` is bound over /tmp. The paths of `keep` that
// lie in /tmp (the test's own folder, the X server's sockets) stay visible at
// their places.
inline void write_private_tmp_launcher(const std::filesystem::path& script,
                                       const std::filesystem::path& root,
                                       const std::filesystem::path& program,
                                       const std::vector<std::filesystem::path>& keep) {
  namespace fs = std::filesystem;
  auto quoted = [](const fs::path& p) {
    const std::string s = p.string();
    if (s.find('\'') != std::string::npos) throw std::runtime_error("a quote in " + s);
    return "'" + s + "'";
  };
  std::string text =
      "#!/bin/sh\nset -e\n"
      "if [ \"${MONTAVO_TEST_TMP_BOUND:-}\" != 1 ]; then\n"
      "  MONTAVO_TEST_TMP_BOUND=1 exec unshare --mount --propagation private \"$0\" \"$@\"\n"
      "fi\n"
      "unset MONTAVO_TEST_TMP_BOUND\n";
  for (const fs::path& p : keep) {
    std::error_code ec;
    const fs::path rel = fs::path(p).lexically_relative("/tmp");
    if (!fs::exists(p, ec) || rel.empty() || *rel.begin() == "..") continue;
    const std::string at = quoted(root / rel);
    text += "mkdir -p " + at + "\nmount --bind " + quoted(p) + " " + at + "\n";
  }
  text += support::fmt("mount --rbind {} /tmp\nexec {} \"$@\"\n", quoted(root), quoted(program));
  std::ofstream(script, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(script, fs::perms::owner_all);
}

}  // namespace test_common
