#pragma once
// Location of the outside programs the application runs (ffmpeg, ffprobe).
#include <filesystem>
#include <string_view>

namespace lib {

// The program's path: beside the executable when it is there, else the bare
// name (searched in PATH when started). Never fails; whether the program is
// really there shows when somebody starts it. Called once per program at start-up.
std::filesystem::path resolve_sidecar(std::string_view name);

}  // namespace lib
