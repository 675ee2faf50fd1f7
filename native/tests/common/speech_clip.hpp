#pragma once
// Spoken English made at test time with espeak-ng, for recognition tests.
#include <filesystem>
#include <string>

#include "common/fixture.hpp"

namespace test_common {

// A WAV file of `text` spoken by espeak-ng (22.05 kHz mono).
inline std::filesystem::path make_speech(const std::filesystem::path& out,
                                         const std::string& text) {
  run_ok("espeak-ng", {"-w", out.string(), text});
  return out;
}

}  // namespace test_common
