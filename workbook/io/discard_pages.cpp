#include "workbook/io/discard_pages.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace darvik::wb {

void DiscardPages(uint8_t* begin, size_t size) {
#ifndef _WIN32
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (page == 0 || page == static_cast<uintptr_t>(-1)) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page;
  const uintptr_t to = (reinterpret_cast<uintptr_t>(begin) + size) / page * page;
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#else
  // The heap's pages stay until the buffer is freed.
  (void)begin;
  (void)size;
#endif
}

}  // namespace darvik::wb
