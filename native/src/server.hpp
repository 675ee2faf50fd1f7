#pragma once
// HTTP client for the product web service: a new client for every request,
// nothing shared between requests.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"
#include "support/text.hpp"

namespace server {

using Query = std::vector<std::pair<std::string, std::string>>;

struct Response {
  long status = 0;
  std::string body;
  // The transfer broke after the status arrived (while the body was read).
  std::optional<std::string> body_error;
};

class Client {
 public:
  Client();  // the client's defaults: no time limit, no user agent
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // GET `url` with the query appended, encoded. Fails with the transport's
  // error text when no response arrives (refused, resolve, TLS, time limit).
  support::Result<Response> get(std::string_view url, const Query& query = {});

 private:
  friend Client client();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 20 s for the whole request, user agent "Montavo/<version> (linux)". When
// those settings cannot be applied the defaults are used instead. Never fails.
Client client();

std::string user_agent();

// "Not Found" for 404; empty for codes without a standard phrase.
std::string_view reason_phrase(long status);

// GET origin + path and the reply body, with the service's three failure texts:
// "network error: {}", "HTTP {}" (code and reason phrase), "unreadable reply: {}".
support::Result<std::string> get_body(std::string_view origin, std::string_view path,
                                      const Query& query);

// The same, the body read as record T (duplicate keys of T's fields refused).
template <class T>
support::Result<T> get_json(std::string_view origin, std::string_view path, const Query& query) {
  auto body = get_body(origin, path, query);
  if (!body) return std::move(body).take_error();
  auto value = support::json::read_text<T>(*body);
  if (!value) return support::error(support::fmt("unreadable reply: {}", value.error()));
  return value;
}

}  // namespace server
