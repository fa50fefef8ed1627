// The translation of a mode dictionary into an RLInfo, over arbitrary
// dictionaries: any of the six keys or others, holding numbers of every
// kind, strings, arrays or dictionaries. The record that comes out keeps its
// promises: a name of at most 31 characters and the reserved byte 0.
//
// Input: a list of entries, each a key byte (0-5: the six mode keys; else a
// key whose text follows: a length byte and that many bytes), a kind byte
// (0-5: a number of kind 1-6 whose bytes follow; 6: a string, a length byte
// and its bytes; 7: an empty dictionary; 8: an empty array) and the value.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rl/RLModeDictionary.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool Byte(uint8_t* out) {
    if (at >= size) return false;
    *out = data[at++];
    return true;
  }
  std::string Text() {
    uint8_t length = 0;
    Byte(&length);
    std::string text;
    for (uint8_t c = 0; length-- > 0 && Byte(&c);)
      if (c != 0) text += static_cast<char>(c);
    return text;
  }
  void Bytes(void* out, size_t count) {
    std::memset(out, 0, count);
    const size_t n = std::min(count, size - at);
    std::memcpy(out, data + at, n);
    at += n;
  }
};

CFStringRef Key(Reader& in, uint8_t which) {
  switch (which) {
    case 0: return kRLDisplayMode;
    case 1: return kRLDisplayRefreshRate;
    case 2: return kRLDisplayHeight;
    case 3: return kRLDisplayWidth;
    case 4: return kRLDisplayBitsPerPixel;
    case 5: return kRLDisplayIOFlags;
    default: return CFStringCreateWithCString(nullptr, in.Text().c_str(), kCFStringEncodingUTF8);
  }
}

CFTypeRef Value(Reader& in, uint8_t kind) {
  static const size_t kSizes[] = {1, 2, 4, 8, 4, 8};
  if (kind < 6) {
    unsigned char bytes[8];
    in.Bytes(bytes, kSizes[kind]);
    return CFNumberCreate(nullptr, kind + 1, bytes);
  }
  if (kind == 6) return CFStringCreateWithCString(nullptr, in.Text().c_str(), kCFStringEncodingUTF8);
  if (kind == 7) return CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
  return CFArrayCreateMutable(nullptr, 0, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  CFMutableDictionaryRef mode = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
  uint8_t which = 0, kind = 0;
  while (in.Byte(&which) && in.Byte(&kind)) {
    CFStringRef key = Key(in, which % 8);
    CFTypeRef value = Value(in, kind % 9);
    CFDictionarySetValue(mode, key, value);
    CFRelease(value);
    if (which % 8 >= 6) CFRelease(key);
  }
  RLInfo info;
  std::memset(&info, 0xA5, sizeof info);
  const SInt32 status = ExtractModeDictionaryInfo(mode, &info);
  if (status != 0 && status != -1) std::abort();
  if (info.name[0] > 31 || info.reserved != 0) std::abort();
  CFRelease(mode);
  return 0;
}
