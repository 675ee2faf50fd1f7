#include "sidecar.hpp"

#include <system_error>

#include "support/paths.hpp"

namespace lib {

std::filesystem::path resolve_sidecar(std::string_view name) {
  if (auto exe = support::paths::executable_path(); exe && exe->has_parent_path()) {
    auto beside = exe->parent_path() / name;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return beside;
  }
  return std::filesystem::path(name);
}

}  // namespace lib
