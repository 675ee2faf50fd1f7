/*
 * Computes SHA-256 through OpenSSL's EVP interface. Both one-call helpers take the same path: a
 * fresh Sha256 is fed by update, ended once by finish and spelt out by hex.
 */
#include "support/hash.hpp"

#include <openssl/evp.h>

#include <new>

#include "support/atomic_file.hpp"

namespace support::hash {

// Owns the OpenSSL context, so it is freed even when the constructor below throws after allocating
// it.
struct Sha256::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}
// Defaulted here, where Ctx is complete, because unique_ptr must be able to delete it. A
// moved-from object holds no context and must not be updated or finished.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

Digest Sha256::finish() {
  Digest d{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_->md, d.data(), &n);
  return d;
}

std::string hex(const Digest& d) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (auto b : d) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return hex(h.finish());
}

support::Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  Sha256 h;
  MONTAVO_TRY_VOID(
      support::read_file_chunks(path, [&](std::string_view bytes) { h.update(bytes); }));
  return hex(h.finish());
}

}  // namespace support::hash
