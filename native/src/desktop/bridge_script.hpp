#pragma once
#include <cstdint>
#include <string>

namespace desktop {
// The page-side bridge injected at document start. `port` and `secret` are the
// local-file server's (our own values, not data from outside).
std::string bridge_script(std::uint16_t port, const std::string& secret);
}  // namespace desktop
