#pragma once
// Writing files.
//
// write_atomic: for documents that must never be half-written (projects, cards).
//   1. The temporary file is the target with its extension replaced by "tmp"
//      (project.vcproj -> project.tmp, meta.json -> meta.tmp, notes -> notes.tmp),
//      in the same folder, so that the rename stays on one file system.
//   2. It is created or truncated with permissions 0666 before the umask,
//   3. all bytes are written, 4. its data (not its metadata) is flushed to disk,
//   5. it is closed and renamed over the target.
//   A failure in steps 2 to 4 answers "Couldn't write {}: {}" (temporary path,
//   system error), a failed rename "Couldn't save {}: {}" (target path, system
//   error). The temporary file is left behind after a failure and the target
//   keeps its former content.
//
// replace_file: for files at paths the user chose (exported project files),
//   where a sibling "<stem>.tmp" could be a file of the user's: the temporary
//   file is a uniquely named hidden sibling (".<name>.<pid>-<n>.tmp", created
//   exclusively), written, its data flushed and renamed over the target; it is
//   removed again after any failure. An existing target keeps its permission
//   bits, a symbolic link is written through to the file it names. The error is
//   the system's error text alone.
//
// write_file: the plain one-write form for small files (settings, markers, keys).
//   Created or truncated; `mode` applies only when the file is created (before
//   the umask). The error is the system's error text alone, so that callers put
//   it into their own sentence.
#include <sys/types.h>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace support {

std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

support::Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

support::Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes);

support::Result<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                                 mode_t mode = 0666);

// Writes all of `bytes` to an open descriptor, again after EINTR; answers 0 or
// the errno of the failure.
int write_all(int fd, std::string_view bytes);

// The whole content of a file; the error is the system's error text.
support::Result<std::string> read_file(const std::filesystem::path& path);

// For files at places others can reach (settings of other apps, files in a data
// folder that may predate us): a FIFO or a device in a file's place would block
// the reader without a time limit. open_regular opens without blocking and
// keeps only a regular file: its descriptor (close-on-exec), or the error text,
// the system's or "not a regular file", with errno set (EINVAL for the latter).
// `extra_flags` adds open flags (O_NOFOLLOW).
support::Result<int> open_regular(const std::filesystem::path& path, int extra_flags = 0);
// read_file through open_regular.
support::Result<std::string> read_regular_file(const std::filesystem::path& path);
// The rest of an open descriptor's content; the descriptor is closed after.
support::Result<std::string> read_and_close(int fd);
// The content in pieces of up to 64 KiB, for files that need not be held whole.
support::Result<void> read_file_chunks(const std::filesystem::path& path,
                                       const std::function<void(std::string_view)>& take);

}  // namespace support
