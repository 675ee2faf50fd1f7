// The reader of "map.json": whatever the bytes, it answers a map or an error
// without a crash or a sanitizer report, and a map it accepts writes back to a
// text that reads again to the same bytes. The checks that run on a reused
// map (consistency, value form, digest) must hold up on any accepted map.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/media_map.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace mm = agent::media_map;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto map = mm::read_map(text);
  if (!map) return 0;
  std::string written = mm::write_map(*map);
  auto again = mm::read_map(written);
  if (!again || mm::write_map(*again) != written) std::abort();
  (void)mm::consistent(*map, "maps/0123456789abcdef0123");
  (void)mm::to_value(*map).dump();
  (void)mm::digest(*map);
  return 0;
}
