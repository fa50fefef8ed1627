// The reader of the journals a program leaves of the screens' originals, on
// arbitrary text. A journal is outside input (a file another run left), so
// every text is either refused with a message or read into a journal that
// writes back to a text reading the same again.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Journal.h"

using namespace qjv::platform::journal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Journal journal;
  try {
    journal = Parse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (!(Parse(Serialize(journal)) == journal)) std::abort();
  return 0;
}
