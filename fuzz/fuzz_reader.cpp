// libFuzzer entry of the reader checks (check_reader.h).
#include "fuzz/check_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  darvik::fuzz::CheckReader(data, size);
  return 0;
}
