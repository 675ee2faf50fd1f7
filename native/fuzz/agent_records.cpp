// The record readers the agent service meets: a render job's GenerateConfig,
// agent.json and the connection file. Whatever the bytes, each answers a record
// or an error, and an accepted record writes back to text that reads again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/mod.hpp"
#include "agent/stdio.hpp"
#include "support/json.hpp"
#include "types/render_job.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = support::json;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto job = json::read_text<types::GenerateConfig>(text)) {
    auto again = json::read_text<types::GenerateConfig>(json::write(*job));
    if (!again || json::write(*again) != json::write(*job)) std::abort();
  }
  if (auto s = json::read_text<agent::AgentSettings>(text)) {
    auto again = json::read_text<agent::AgentSettings>(json::write_pretty(*s));
    if (!again || json::write(*again) != json::write(*s)) std::abort();
  }
  if (auto c = agent::stdio::parse_connection(text)) {
    if (!agent::stdio::loopback_url(c->url)) std::abort();
    auto again = agent::stdio::parse_connection(json::write_pretty(*c));
    if (!again || again->token != c->token || again->pid != c->pid) std::abort();
  }
  return 0;
}
