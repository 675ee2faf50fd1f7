#pragma once
// The web-service tests' names for the shared loopback HTTP server.
#include "common/http_server.hpp"

namespace shell_test {

using Request = test_common::HttpRequest;
using Answer = test_common::HttpAnswer;
using HttpFixture = test_common::HttpServer;
using test_common::json_answer;

}  // namespace shell_test
