// The speech library's large buffers on transparent huge pages. ggml takes each
// buffer it holds weights or computes in from posix_memalign: a recognition
// state alone is over 500 MiB, made fresh for every recognition, and faulting
// it in 4 KiB at a time costs a recognition up to a tenth of its time. The link
// wraps posix_memalign (ggml is its only caller) to add the advice.
#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" int __real_posix_memalign(void** out, std::size_t alignment, std::size_t size);

extern "C" int __wrap_posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  int rc = __real_posix_memalign(out, alignment, size);
  constexpr std::size_t huge = std::size_t{2} << 20;
  if (rc == 0 && size >= 2 * huge) {
    // The whole huge pages inside the block. Advice only: a refusal changes nothing.
    auto first = (reinterpret_cast<std::uintptr_t>(*out) + huge - 1) & ~(huge - 1);
    auto last = (reinterpret_cast<std::uintptr_t>(*out) + size) & ~(huge - 1);
    int saved = errno;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    errno = saved;
  }
  return rc;
}
