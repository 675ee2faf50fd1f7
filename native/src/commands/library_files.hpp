#pragma once
// Small file and text helpers shared by the project library, the project files
// by path and the onboarding state.
#include <filesystem>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

namespace commands::library {

// A path as text: its bytes as UTF-8, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Replaces the file atomically through a uniquely named hidden sibling (the
// user's folder may hold any name), flushed to disk before the rename, which is
// removed again when anything fails. An existing file keeps its permission
// bits; a symbolic link is written through to the file it names. The error is
// the system's text.
support::Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Trims Unicode white space at both ends.
std::string_view trim_white(std::string_view text);

// Compact JSON text re-indented in the document form (two spaces, "key": value,
// empty containers as {} and [], no final newline), keeping the key order.
std::string indent_json(std::string_view compact);

// A record in the document form with its keys in declaration order.
template <class T>
std::string pretty_record(const T& record) {
  return indent_json(support::json::write(record));
}

}  // namespace commands::library
