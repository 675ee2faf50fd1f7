// Writes a small, valid whisper.cpp model file for tests and benchmarks:
//   montavo-whisper-model [--base] PATH
// --base gives the dimensions of the base English model instead of tiny ones.
#include <cstdio>
#include <exception>
#include <string>

#include "common/whisper_model.hpp"

int main(int argc, char** argv) {
  test_common::WhisperDims dims;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--base")
      dims = test_common::WhisperDims::base();
    else
      path = a;
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: montavo-whisper-model [--base] PATH\n");
    return 2;
  }
  try {
    test_common::write_whisper_model(path, dims);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
