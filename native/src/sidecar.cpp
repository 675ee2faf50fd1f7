/*
 * Finds a helper program by testing candidate paths in order and returning the first that exists.
 * The two-argument overload takes the places as input, and the one-argument overload supplies
 * those of the running build.
 */
#include "sidecar.hpp"

#include <string>
#include <system_error>

#include "support/paths.hpp"

#ifndef MONTAVO_DEV_BINARIES_DIR
#define MONTAVO_DEV_BINARIES_DIR "binaries"
#endif

namespace lib {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view triple = MONTAVO_TARGET_TRIPLE;  // "x86_64-unknown-linux-gnu"

// The universal build's suffix: the triple with "universal" for its architecture.
std::string universal_triple() {
  // The architecture is the part before the first dash: "x86_64-unknown-linux-gnu" gives
  // "universal-unknown-linux-gnu". A triple without a dash would give plain "universal".
  auto dash = triple.find('-');
  return "universal" +
         std::string(dash == std::string_view::npos ? std::string_view() : triple.substr(dash));
}

bool present(const fs::path& p) {
  // The error_code overload does not throw for a failed lookup; such a path counts as missing and
  // the search goes on.
  std::error_code ec;
  return fs::exists(p, ec);  // follows links: a dangling link counts as missing
}

}  // namespace

SidecarPlaces sidecar_places() {
  return {support::paths::executable_path(), fs::path(MONTAVO_DEV_BINARIES_DIR)};
}

fs::path resolve_sidecar(std::string_view name, const SidecarPlaces& places) {
  std::optional<fs::path> beside;
  if (places.executable && places.executable->has_parent_path())
    beside = places.executable->parent_path() / name;
  if (beside && present(*beside)) return *beside;
  for (const std::string& suffix : {std::string(triple), universal_triple()}) {
    fs::path dev = places.development / (std::string(name) + "-" + suffix);
    if (present(dev)) return dev;
  }
  if (beside) return *beside;
  return fs::path(name);
}

fs::path resolve_sidecar(std::string_view name) { return resolve_sidecar(name, sidecar_places()); }

}  // namespace lib
