/*
 * Fetches an update manifest, tells whether it offers a newer version, and replaces the executable
 * with a download whose minisign signature verifies. install() downloads to a temp file, verifies
 * it and renames it, in that order; a failure at any step removes the temp file and leaves the
 * executable as it was. Both transfers run through get(), which feeds a Sink pointing at a string
 * or a file. The calls block until done, so they belong on a worker thread.
 */
#include "desktop/update.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "support/atomic_file.hpp"
#include "support/base64.hpp"
#include "support/semver.hpp"
#include "support/text.hpp"

namespace desktop::update {

namespace {

// minisign files carry Base64 on lines of their own; the settings may wrap it.
std::optional<std::string> base64_decode(std::string_view in) {
  std::string clean;
  for (char c : in)
    if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
  // Blank input counts as unreadable rather than as zero decoded bytes.
  if (clean.empty()) return std::nullopt;
  auto bytes = support::base64::decode(clean);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

// The text of a minisign file, whether given as is or Base64 of it.
std::optional<std::string> minisign_text(std::string_view given) {
  auto trimmed = given;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front())))
    trimmed.remove_prefix(1);
  if (trimmed.starts_with("untrusted comment:")) return std::string(trimmed);
  return base64_decode(given);
}

// Blank lines and carriage returns are dropped, because verify_minisign finds its fields by line
// index: 1 for the key or signature, 2 for the trusted comment, 3 for the global signature.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

// Reads exactly 32 bytes of `key` and 64 of `sig`, so callers must check the lengths first.
// Ed25519 takes no separate digest, hence the null arguments to the init call.
bool ed25519_verify(const unsigned char* key, const unsigned char* sig, const void* msg,
                    size_t len) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, 32), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, static_cast<const unsigned char*>(msg), len) == 1;
}

support::Result<std::string> blake2b512_of(const std::filesystem::path& file) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
    return support::error("BLAKE2b-512 is not available");
  bool hashed = true;
  if (!support::read_file_chunks(file, [&](std::string_view chunk) {
        // A failure is remembered and later chunks are not hashed; it is reported once the read
        // has ended.
        hashed = hashed && EVP_DigestUpdate(ctx.get(), chunk.data(), chunk.size()) == 1;
      }))
    return support::error(support::fmt("Failed to read {}", file));
  std::string digest(64, '\0');
  unsigned int len = 0;
  if (!hashed ||
      EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &len) != 1)
    return support::error("BLAKE2b-512 is not available");
  return digest;
}

}  // namespace

support::Result<Manifest> parse_manifest(std::string_view json_text) {
  auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return support::error("the update manifest is not a JSON object");
  // Treats null like a missing key. An optional field may be absent, but if present it must be a
  // string, or the whole manifest is refused.
  auto text = [&](const nlohmann::json& o, const char* key,
                  bool required) -> support::Result<std::string> {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) {
      if (required) return support::error(support::fmt("the update manifest has no `{}`", key));
      return std::string();
    }
    if (!it->is_string())
      return support::error(support::fmt("the update manifest's `{}` is not a string", key));
    return it->get<std::string>();
  };
  Manifest m;
  m.version = MONTAVO_TRY(text(doc, "version", true));
  m.notes = MONTAVO_TRY(text(doc, "notes", false));
  m.pub_date = MONTAVO_TRY(text(doc, "pub_date", false));
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return support::error("the update manifest has no `platforms`");
  auto entry = platforms->find(std::string(platform_key));
  if (entry == platforms->end() || !entry->is_object())
    return support::error(support::fmt("the update manifest has no entry for {}", platform_key));
  m.url = MONTAVO_TRY(text(*entry, "url", true));
  m.signature = MONTAVO_TRY(text(*entry, "signature", true));
  return m;
}

support::Result<std::optional<Manifest>> newer_than(const Manifest& m, std::string_view current) {
  auto offered = support::semver::parse(m.version);
  if (!offered)
    return support::error(
        support::fmt("the update manifest's version {} is not a semantic version", m.version));
  auto running = support::semver::parse(current);
  if (!running)
    return support::error(
        support::fmt("the running version {} is not a semantic version", current));
  // Equal or older is a success with an empty optional, not an error. By semver precedence,
  // 1.3.0-beta.1 is not offered to a running 1.3.0.
  if (support::semver::precedence(*offered, *running) <= 0) return std::optional<Manifest>();
  return std::optional<Manifest>(m);
}

// Requires two signatures by the same key: one over the file, or its hash, and one over the first
// signature plus the trusted comment.
support::Result<void> verify_minisign(const std::filesystem::path& file, std::string_view signature,
                                      std::string_view public_key) {
  auto key_text = minisign_text(public_key);
  if (!key_text) return support::error("the update public key is not readable");
  auto key_lines = lines(*key_text);
  auto key = key_lines.size() >= 2 ? base64_decode(key_lines[1]) : std::nullopt;
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key itself, which is why the
  // key is read from offset 10.
  if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0)
    return support::error("the update public key is not a minisign public key");
  auto sig_text = minisign_text(signature);
  auto sig_lines = sig_text ? lines(*sig_text) : std::vector<std::string>{};
  if (sig_lines.size() < 4 || !sig_lines[2].starts_with("trusted comment: "))
    return support::error("the update signature is not a minisign signature");
  auto sig = base64_decode(sig_lines[1]);
  auto global = base64_decode(sig_lines[3]);
  // 74 bytes are the same 2 and 8 followed by a 64-byte signature; the global signature has no
  // such prefix.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return support::error("the update signature is not a minisign signature");
  // "ED" signs the BLAKE2b-512 hash, so the file can be read in chunks; "Ed" signs the contents,
  // which must then be loaded whole.
  const bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0)
    return support::error("the update signature uses an unknown algorithm");
  // Comparing ids only gives a clearer message for a wrong key; the proof is the verification
  // below.
  if (sig->compare(2, 8, *key, 2, 8) != 0)
    return support::error("the update was signed with another key");
  const auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 10);
  const auto* raw_sig = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  bool ok = false;
  if (prehashed) {
    auto digest = MONTAVO_TRY(blake2b512_of(file));
    ok = ed25519_verify(pk, raw_sig, digest.data(), digest.size());
  } else {
    auto bytes = support::read_file(file);
    if (!bytes) return support::error(support::fmt("Failed to read {}", file));
    ok = ed25519_verify(pk, raw_sig, bytes->data(), bytes->size());
  }
  if (!ok) return support::error("the update's signature does not match its contents");
  // The trusted comment is signed too: signature bytes followed by the comment.
  std::string signed_comment =
      sig->substr(10, 64) + sig_lines[2].substr(std::strlen("trusted comment: "));
  if (!ed25519_verify(pk, reinterpret_cast<const unsigned char*>(global->data()),
                      signed_comment.data(), signed_comment.size()))
    return support::error("the update signature's trusted comment does not verify");
  return {};
}

namespace {
// Where a transfer puts its data. The pointers are borrowed and must stay valid until get()
// returns.
struct Sink {
  std::FILE* file = nullptr;
  std::string* text = nullptr;
  const Progress* progress = nullptr;
  CURL* curl = nullptr;
  bool started = false;
};

// libcurl passes 1 as the second argument, so `n` is the byte count. Returning any other number
// than `n` aborts the transfer, which is how a failed write stops the download.
size_t on_data(char* data, size_t, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  if (s->progress && !s->started) {
    // Reported with the first data, when the headers are in; an empty body never gets here. A
    // length of -1 means the server gave none.
    s->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (s->progress->started)
      s->progress->started(length >= 0
                               ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                               : std::nullopt);
  }
  if (s->file && std::fwrite(data, 1, n, s->file) != n) return 0;
  if (s->text) s->text->append(data, n);
  if (s->progress && s->progress->chunk) s->progress->chunk(n);
  return n;
}

// The body reaches the sink before the status is checked, so after an error the sink may hold an
// error page or a partial file, and the caller must discard it.
support::Result<void> get(const std::string& url, Sink& sink) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return support::error("network error: cannot create a client");
  sink.curl = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Keeps libcurl from using signals for timeouts, which does not suit a process with several
  // threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 20L);
  // Gives up after 60 seconds below 1 byte per second. There is no limit on total time, so a large
  // download over a slow line can finish.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Montavo/" MONTAVO_VERSION " (Linux)");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK)
    return support::error(
        support::fmt("network error: {}", errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299)
    return support::error(support::fmt("HTTP {} from {}", status, url));
  return {};
}
}  // namespace

support::Result<Manifest> fetch_manifest(const std::string& endpoint) {
  std::string body;
  Sink sink;
  sink.text = &body;
  MONTAVO_TRY_VOID(get(endpoint, sink));
  return parse_manifest(body);
}

support::Result<void> download(const std::string& url, const std::filesystem::path& to,
                               const Progress& progress) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(to.c_str(), "wb"),
                                                          std::fclose);
  if (!file)
    return support::error(support::fmt("Failed to create {}: {}", to, support::errno_text(errno)));
  Sink sink;
  sink.file = file.get();
  sink.progress = &progress;
  MONTAVO_TRY_VOID(get(url, sink));
  // Flushing hands stdio's buffer to the kernel, and only then can fsync put it on disk. Without
  // both, a crash after the rename could leave an incomplete executable.
  if (std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0)
    return support::error(support::fmt("Failed to write {}: {}", to, support::errno_text(errno)));
  return {};
}

support::Result<void> install(const Manifest& m, std::string_view public_key,
                              const std::filesystem::path& executable, const Progress& progress) {
  // One install at a time: a second one would truncate and rewrite the shared
  // temp file between the first one's verification and its rename.
  static std::mutex installing;
  std::lock_guard lock(installing);
  // Placed beside the executable because rename() works only within one file system: /opt/x/app
  // uses /opt/x/.app.update.
  const auto temp = executable.parent_path() / ("." + executable.filename().string() + ".update");
  auto cleanup = [&] {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
  };
  if (auto r = download(m.url, temp, progress); !r) {
    cleanup();
    return r;
  }
  if (auto r = verify_minisign(temp, m.signature, public_key); !r) {
    cleanup();
    return r;
  }
  struct stat st {};
  // Keeps the old file's permissions, or 0755 if they cannot be read. The owner's execute bit is
  // added in either case, so 0644 becomes 0744.
  mode_t mode = ::stat(executable.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  // The mode is set before the rename, so the name never leads to a file that cannot be run. The
  // running process keeps its old file; the new one is used from the next start.
  if (::chmod(temp.c_str(), mode | 0100) != 0 || ::rename(temp.c_str(), executable.c_str()) != 0) {
    // The text is built before cleanup, which could overwrite errno.
    auto err = support::fmt("Failed to replace {}: {}", executable, support::errno_text(errno));
    cleanup();
    return support::error(err);
  }
  return {};
}

}  // namespace desktop::update
