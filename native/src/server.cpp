#include "server.hpp"

#include <curl/curl.h>

#include <mutex>

#include "lib/config.hpp"

namespace server {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
  ~Impl() {
    if (handle) curl_easy_cleanup(handle);
  }
};

Client::Client() : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->handle = curl_easy_init();
  if (impl_->handle) apply_base(impl_->handle);
}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

support::Result<Response> Client::get(std::string_view url, const Query& query) {
  CURL* h = impl_->handle;
  if (!h) return support::error("could not create an HTTP client");
  std::string full(url);
  char separator = full.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : query) {
    char* k = curl_easy_escape(h, key.data(), static_cast<int>(key.size()));
    char* v = curl_easy_escape(h, value.data(), static_cast<int>(value.size()));
    if (!k || !v) {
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
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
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
  if (!h) return c;
  const std::string agent = user_agent();
  bool ok = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 20'000L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK;
  if (!ok) {
    curl_easy_reset(h);
    apply_base(h);
  }
  return c;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

support::Result<std::string> get_body(std::string_view origin, std::string_view path,
                                      const Query& query) {
  auto response = client().get(std::string(origin) + std::string(path), query);
  if (!response) return support::error(support::fmt("network error: {}", response.error()));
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
