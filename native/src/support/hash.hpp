#pragma once
// SHA-256 (OpenSSL), written as 64 lower-case hexadecimal digits.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace support::hash {

using Digest = std::array<std::uint8_t, 32>;

// Incremental form, for data that arrives in pieces (downloads).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // Ends the computation; the object may not be updated afterwards.
  Digest finish();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

std::string hex(const Digest& d);

std::string sha256_hex(std::string_view bytes);
// The digest of a file's content; the error is the system's error text.
support::Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace support::hash
