/*
 * Performs GET requests through libcurl and turns their outcomes into a body or an error text.
 * client() builds a configured handle, Client::get() encodes the query and runs the transfer, and
 * get_body() maps the result to the service's error messages. A transfer that ends with no status
 * is an error from get(); one that breaks after a status arrived still yields a Response, with the
 * reason in body_error, so that get_body() can judge the status first. Handles are separate per
 * client, and only libcurl's global setup is shared.
 */
#include "server.hpp"

#include <curl/curl.h>

#include <mutex>

#include "lib/config.hpp"

namespace server {

namespace {

// Requests may start on several threads, so the global setup goes through call_once; later calls
// return at once.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl calls this for each piece of the body as it arrives. The data has no terminating zero,
// hence the explicit length. Returning a number other than size * count would make libcurl abort
// the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Settings every client has, configured or not: thread-safe timeouts (no
// signals), redirects as a browser follows them but only to HTTP(S).
bool apply_base(CURL* h) {
  return curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
}

}  // namespace

struct Client::Impl {
  CURL* handle = nullptr;
  // The handle is null when curl_easy_init failed. Cleanup belongs here so that Client's defaulted
  // moves pass the handle on with impl_ and it is released once.
  ~Impl() {
    if (handle) curl_easy_cleanup(handle);
  }
};

Client::Client() : impl_(std::make_unique<Impl>()) {
  // Must come before curl_easy_init, which would otherwise run the global setup itself, outside
  // the once_flag.
  global_init();
  impl_->handle = curl_easy_init();
  if (impl_->handle) apply_base(impl_->handle);
}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

support::Result<Response> Client::get(std::string_view url, const Query& query) {
  CURL* h = impl_->handle;
  // The constructor cannot report a failed init, so it surfaces here on the first request.
  if (!h) return support::error("could not create an HTTP client");
  std::string full(url);
  // With the pairs a=1 and b=2, "/list" becomes "/list?a=1&b=2", and "/list?x=0" becomes
  // "/list?x=0&a=1&b=2".
  char separator = full.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : query) {
    // For a length of 0 libcurl measures the text with strlen; std::string data is
    // zero-terminated, so an empty key or value encodes as empty.
    char* k = curl_easy_escape(h, key.data(), static_cast<int>(key.size()));
    char* v = curl_easy_escape(h, value.data(), static_cast<int>(value.size()));
    if (!k || !v) {
      // curl_free accepts null, so there is no need to find out which of the two failed.
      curl_free(k);
      curl_free(v);
      return support::error("could not encode the query");
    }
    full += separator;
    full += k;
    full += '=';
    full += v;
    separator = '&';
    curl_free(k);
    curl_free(v);
  }

  Response response;
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, full.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  // The body is appended straight into the local response, so whatever arrived before a break is
  // kept.
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  CURLcode rc = curl_easy_perform(h);
  // Stays 0 when no response arrived; the error branch below relies on that to tell the two kinds
  // of failure apart.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // libcurl keeps the pointer it was given, and error_text ends with this call, so it is detached
  // before returning.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
    // The buffer is not filled for every error code; the generic text for the code stands in when
    // it is empty.
    std::string message = error_text[0] ? std::string(error_text) : curl_easy_strerror(rc);
    if (response.status == 0) return support::error(std::move(message));
    response.body_error = std::move(message);
  }
  return response;
}

std::string user_agent() {
  const auto& identity = lib::config::app().identity;
  return support::fmt("{}/{} ({})", identity.product_name, identity.version, lib::config::platform);
}

Client client() {
  Client c;
  CURL* h = c.impl_->handle;
  // A client without a handle is still returned; its get() reports the failure.
  if (!h) return c;
  // libcurl copies string options, so the agent text may go out of scope after this function.
  const std::string agent = user_agent();
  bool ok = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 20'000L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK;
  if (!ok) {
    // The timeout may have been applied before the user agent failed. The reset drops it, but also
    // wipes the base settings, so those are put back.
    curl_easy_reset(h);
    apply_base(h);
  }
  return c;
}

std::string_view reason_phrase(long status) {
  struct Phrase {
    long status;
    std::string_view text;
  };
  // clang-format off
  static constexpr Phrase phrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"},
      {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
      {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
      {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
      {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"},
      {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  // clang-format on
  for (const auto& p : phrases)
    if (p.status == status) return p.text;
  // An unlisted code such as 599 gives an empty view, and get_body() then prints "HTTP 599" with
  // no trailing space.
  return {};
}

support::Result<std::string> get_body(std::string_view origin, std::string_view path,
                                      const Query& query) {
  auto response = client().get(std::string(origin) + std::string(path), query);
  if (!response) return support::error(support::fmt("network error: {}", response.error()));
  // The status is judged before body_error: a 404 whose body broke off is reported as "HTTP 404
  // Not Found", and only a 2xx reply can end as "unreadable reply".
  if (response->status < 200 || response->status > 299) {
    std::string_view reason = reason_phrase(response->status);
    return support::error(reason.empty() ? support::fmt("HTTP {}", response->status)
                                         : support::fmt("HTTP {} {}", response->status, reason));
  }
  if (response->body_error)
    return support::error(support::fmt("unreadable reply: {}", *response->body_error));
  return std::move(response->body);
}

}  // namespace server
