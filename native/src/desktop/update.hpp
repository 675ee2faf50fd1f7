#pragma once
// Self-update pieces that need no window: versions, the manifest, minisign
// signatures, download and installation over the running executable.
//
// Manifest (JSON at the configured endpoint):
//   {"version": "0.14.0", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../montavo", "signature": "<minisig>"}}}
// "url" points at the new executable itself; "signature" is the .minisig file
// (as text, or Base64 of it). The public key setting is Base64 of a minisign
// public-key file (or the file's text).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace desktop::update {

inline constexpr std::string_view platform_key = "linux-x86_64";

struct Manifest {
  std::string version, notes, pub_date, url, signature;
};
support::Result<Manifest> parse_manifest(std::string_view json_text);

// The update on offer, or nullopt when the manifest's version does not rank above
// `current` (Semantic Versioning precedence; build metadata does not count).
support::Result<std::optional<Manifest>> newer_than(const Manifest& m, std::string_view current);

// minisign: Ed25519 over the file ("Ed") or over its BLAKE2b-512 ("ED"), plus the
// global signature over signature and trusted comment.
support::Result<void> verify_minisign(const std::filesystem::path& file, std::string_view signature,
                                      std::string_view public_key);

struct Progress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk)> chunk;
};
// Downloads `url` into `to` (created or truncated).
support::Result<void> download(const std::string& url, const std::filesystem::path& to,
                               const Progress& progress);

// Download, verify, then atomically replace `executable` (same folder, so the
// rename cannot cross file systems). Nothing is replaced when any step fails.
support::Result<void> install(const Manifest& m, std::string_view public_key,
                              const std::filesystem::path& executable, const Progress& progress);

// Fetches and parses the manifest at `endpoint`.
support::Result<Manifest> fetch_manifest(const std::string& endpoint);

}  // namespace desktop::update
