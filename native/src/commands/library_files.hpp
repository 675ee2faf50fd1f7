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
