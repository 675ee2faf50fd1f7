#pragma once
// The name of the file an open descriptor refers to.
#include <filesystem>
#include <optional>

namespace support {

// The file behind an open descriptor as the kernel names it (absolute, links
// resolved), with no second look-up of a path that may have changed since; none
// when it has no name (removed, or not a file of a file system).
std::optional<std::filesystem::path> opened_path(int fd);

}  // namespace support
