// Giving memory back while a buffer is still allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace darvik::wb {

// Tells the system that the whole pages inside [begin, begin + size) of a buffer this process
// owns are no longer needed: they stop counting towards its memory, and read as zeros if touched
// again. The bytes at either end that share a page with something else are left alone. Where the
// system offers no such call, nothing happens.
void DiscardPages(uint8_t* begin, size_t size);

}  // namespace darvik::wb
