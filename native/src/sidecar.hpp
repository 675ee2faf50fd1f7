#pragma once
// Location of the outside programs the application runs (ffmpeg, ffprobe).
#include <filesystem>
#include <optional>
#include <string_view>

namespace lib {

// Where to look: the running executable (none when unknown) and the development
// folder `binaries` of the source tree, which holds the programs under
// target-suffixed names ("ffprobe-x86_64-unknown-linux-gnu").
struct SidecarPlaces {
  std::optional<std::filesystem::path> executable;
  std::filesystem::path development;
};

// The places of this build: /proc/self/exe and the source tree's binaries folder.
SidecarPlaces sidecar_places();

// The first existing one (symbolic links followed) of: beside the executable,
// <development>/<name>-<target triple>, <development>/<name>-universal-<os>;
// else the path beside the executable all the same; else the bare name (searched
// in PATH when started). Never fails. Called once per program at start-up.
std::filesystem::path resolve_sidecar(std::string_view name, const SidecarPlaces& places);
std::filesystem::path resolve_sidecar(std::string_view name);

}  // namespace lib
