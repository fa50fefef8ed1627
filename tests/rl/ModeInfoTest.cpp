// Mode dictionaries to RLInfo records, and the memory and text helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/CoreFoundation.h"
#include "rl/RLModeDictionary.h"
#include "rl/RLTypes.h"

namespace {

// A mode dictionary built key by key; numbers are integers or doubles.
class ModeDict {
 public:
  ModeDict() : dict_(CFDictionaryCreateMutable(kCFAllocatorSystemDefault, 0, nullptr, nullptr)) {}
  ~ModeDict() { CFRelease(dict_); }
  // The destructor releases dict_, so a copy would release the same dictionary twice.
  ModeDict(const ModeDict&) = delete;
  ModeDict& operator=(const ModeDict&) = delete;

  // Int and Real return the object itself, so that a dictionary can be written as one chain of
  // calls. The key is the name the extractor looks up.
  ModeDict& Int(const char* key, SInt32 value) { return Put(key, CFNumberCreate(nullptr, kCFNumberSInt32Type, &value)); }
  ModeDict& Real(const char* key, double value) {
    return Put(key, CFNumberCreate(nullptr, kCFNumberFloat64Type, &value));
  }
  // Lends the dictionary without giving up ownership; it is valid only as long as this object
  // lives.
  CFDictionaryRef get() const { return dict_; }

 private:
  ModeDict& Put(const char* key, CFNumberRef number) {
    CFDictionarySetValue(dict_, CFSTR(key), number);
    CFRelease(number);
    return *this;
  }
  CFMutableDictionaryRef dict_;
};

// name is a length-prefixed string: name[0] holds the number of characters and the text starts at
// name[1]. The length decides where the text ends, not a zero byte.
std::string Name(const RLInfo& info) { return std::string(reinterpret_cast<const char*>(&info.name[1]), info.name[0]); }

// Every byte of the name after its characters is 0.
bool NameTailIsClear(const RLInfo& info) {
  // Starts right after the last character. For an empty name that is index 1, so the whole text
  // area must be 0.
  for (size_t i = 1 + info.name[0]; i < sizeof(info.name); ++i)
    if (info.name[i] != 0) return false;
  return true;
}

// Gives a record with every byte set, so a field the extractor forgets to write cannot look like a
// correct 0.
RLInfo Garbage() {
  RLInfo info;
  memset(&info, 0xA5, sizeof(info));
  return info;
}

TEST(ExtractModeDictionaryInfo, FullDictionary) {
  ModeDict mode;
  mode.Int("Mode", 17).Int("Width", 1024).Int("Height", 768).Real("RefreshRate", 75.0).Int("BitsPerPixel", 32).Int(
      "IOFlags", 0x2);
  RLInfo info = Garbage();
  ASSERT_EQ(ExtractModeDictionaryInfo(mode.get(), &info), 0);
  EXPECT_EQ(info.modeID, 17);
  EXPECT_EQ(info.refreshRate, 75u * 65536u);
  EXPECT_EQ(info.width, 1024u);
  EXPECT_EQ(info.height, 768u);
  EXPECT_EQ(info.depths, 32u);
  EXPECT_EQ(info.modeFlags, 0);
  EXPECT_EQ(info.isSafe, 1);
  EXPECT_EQ(info.reserved, 0);
  // "1024 x 768" has 10 characters and ", 75Hz" has 6.
  EXPECT_EQ(info.name[0], 16);
  EXPECT_EQ(Name(info), "1024 x 768, 75Hz");
  EXPECT_TRUE(NameTailIsClear(info));
}

TEST(ExtractModeDictionaryInfo, EmptyDictionaryGivesZerosAndName) {
  ModeDict mode;
  RLInfo info = Garbage();
  ASSERT_EQ(ExtractModeDictionaryInfo(mode.get(), &info), 0);
  RLInfo zeros;
  memset(&zeros, 0, sizeof(zeros));
  // Missing keys count as 0 and are not an error. The comparison covers every byte before the
  // name, and the name itself loses its rate part because the rate is 0.
  EXPECT_EQ(memcmp(&info, &zeros, offsetof(RLInfo, name)), 0);
  EXPECT_EQ(Name(info), "0 x 0");
  EXPECT_TRUE(NameTailIsClear(info));
}

TEST(ExtractModeDictionaryInfo, FlagsTranslation) {
  struct Case {
    SInt32 ioFlags;
    SInt32 result;
    UInt16 modeFlags;
    UInt8 isSafe;
    const char* name;
  };
  // Bit 0x2 means safe, 0x20 panning, 0x40 interlaced and 0x800 stretched. 0xFFFFF79D is every bit
  // except those four, whose sum is 0x862. With 0x800 set the result is -1 and the other three
  // bits leave no trace in the record.
  const Case cases[] = {
      {0x0, 0, 0, 0, "640 x 480, 60Hz"},
      {0x2, 0, 0, 1, "640 x 480, 60Hz"},
      {0x20, 0, kRLModeRequiresPanning, 0, "640 x 480, 60Hz"},
      {0x40 | 0x2, 0, kRLModeInterlaced, 1, "640 x 480, 60Hz"},
      {0x60, 0, kRLModeRequiresPanning | kRLModeInterlaced, 0, "640 x 480, 60Hz"},
      // Bits other than the four examined are ignored.
      {static_cast<SInt32>(0xFFFFF79D), 0, 0, 0, "640 x 480, 60Hz"},
      // Stretched wins over everything and leaves the name empty.
      {0x800, -1, kRLModeStretched, 0, ""},
      {0x800 | 0x2 | 0x20 | 0x40, -1, kRLModeStretched, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ioFlags);
    ModeDict mode;
    mode.Int("Mode", 3).Int("Width", 640).Int("Height", 480).Real("RefreshRate", 60.0).Int("BitsPerPixel", 8).Int(
        "IOFlags", c.ioFlags);
    // Starting from garbage matters most for the stretched cases, where the empty name must have
    // been cleared on purpose.
    RLInfo info = Garbage();
    EXPECT_EQ(ExtractModeDictionaryInfo(mode.get(), &info), c.result);
    EXPECT_EQ(info.modeFlags, c.modeFlags);
    EXPECT_EQ(info.isSafe, c.isSafe);
    EXPECT_EQ(Name(info), c.name);
    EXPECT_TRUE(NameTailIsClear(info));
    // A stretched mode still reports what was read before the flags.
    EXPECT_EQ(info.modeID, 3);
    EXPECT_EQ(info.width, 640u);
    EXPECT_EQ(info.depths, 8u);
    EXPECT_EQ(info.refreshRate, 60u * 65536u);
  }
}

TEST(ExtractModeDictionaryInfo, RefreshRates) {
  struct Case {
    const char* label;
    bool present;
    double hertz;
    UInt32 fixed;
    const char* name;
  };
  // A missing rate and a rate of 0 must look alike. 59.94 as a float is 3928227.75 in units of
  // 1/65536, which is cut to 3928227. 60000 Hz becomes 3932160000, which fits 32 bits only when
  // they are unsigned.
  const Case cases[] = {
      {"absent", false, 0.0, 0, "1024 x 768"},
      {"zero", true, 0.0, 0, "1024 x 768"},
      // Truncated, not rounded, both in the record and in the name.
      {"59.94", true, 59.94, static_cast<UInt32>(static_cast<double>(59.94f) * 65536.0), "1024 x 768, 59Hz"},
      {"75", true, 75.0, 75u << 16, "1024 x 768, 75Hz"},
      {"60000", true, 60000.0, 60000u << 16, "1024 x 768, 60000Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ModeDict mode;
    mode.Int("Width", 1024).Int("Height", 768);
    if (c.present) mode.Real("RefreshRate", c.hertz);
    RLInfo info = Garbage();
    ASSERT_EQ(ExtractModeDictionaryInfo(mode.get(), &info), 0);
    EXPECT_EQ(info.refreshRate, c.fixed);
    EXPECT_EQ(Name(info), c.name);
  }
  EXPECT_EQ(static_cast<UInt32>(static_cast<double>(59.94f) * 65536.0) >> 16, 59u);
}

TEST(ExtractModeDictionaryInfo, InexactIntegersAreKept) {
  ModeDict mode;
  // CFNumberGetValue reports a lossy conversion as a failure although it still delivers a value.
  // The extractor must use that value and not treat the key as missing. Fractions are cut, so
  // 1024.9 gives 1024, and flags of 2.5 give 2, which is safe.
  mode.Real("Mode", 9.75).Real("Width", 1024.9).Real("Height", 768.2).Real("BitsPerPixel", 32.5).Real("IOFlags", 2.5);
  RLInfo info = Garbage();
  ASSERT_EQ(ExtractModeDictionaryInfo(mode.get(), &info), 0);
  EXPECT_EQ(info.modeID, 9);
  EXPECT_EQ(info.width, 1024u);
  EXPECT_EQ(info.height, 768u);
  EXPECT_EQ(info.depths, 32u);
  EXPECT_EQ(info.isSafe, 1);
}

TEST(ExtractModeDictionaryInfo, LongNameKeepsFirst31Characters) {
  ModeDict mode;
  mode.Int("Width", 1234567890).Int("Height", -1234567890).Real("RefreshRate", 12345.0);
  // The full text has 33 characters, so just the "Hz" is lost. The negative height shows that the
  // name is made from the signed number, even though the record keeps height unsigned.
  const std::string full = "1234567890 x -1234567890, 12345Hz";
  RLInfo info = Garbage();
  ASSERT_EQ(ExtractModeDictionaryInfo(mode.get(), &info), 0);
  EXPECT_EQ(info.name[0], 31);
  EXPECT_EQ(Name(info), full.substr(0, 31));
}

TEST(ModeHelpers, BlockMoveData) {
  char buffer[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  // The source comes first, then the destination. A plain copy from the front would read bytes it
  // had already overwritten and give "abababgh".
  BlockMoveData(buffer, buffer + 2, 4);  // overlapping, forwards
  EXPECT_EQ(std::string(buffer, 8), "ababcdgh");
  BlockMoveData(buffer + 2, buffer, 4);  // overlapping, backwards
  EXPECT_EQ(std::string(buffer, 8), "abcdcdgh");
  // Lengths of zero or less must copy nothing. Taken as unsigned, -1 or INT_MIN would be a huge
  // size.
  for (SInt32 length : {0, -1, INT_MIN}) {
    BlockMoveData("zzzz", buffer, length);
    EXPECT_EQ(std::string(buffer, 8), "abcdcdgh");
  }
}

TEST(ModeHelpers, ClearMemory) {
  // The first and last bytes lie outside the cleared range and must keep their values.
  char buffer[6] = {1, 2, 3, 4, 5, 6};
  ClearMemory(buffer + 1, 4);
  EXPECT_EQ(memcmp(buffer, "\x01\0\0\0\0\x06", 6), 0);
}

TEST(ModeHelpers, CSAddStringChains) {
  char buffer[16];
  memset(buffer, 'x', sizeof(buffer));
  char* end = CSAddString(buffer, "ab");
  // The returned pointer is at the zero byte, not after it, so the next call overwrites that byte
  // and the pieces join into one string.
  EXPECT_EQ(end, buffer + 2);
  EXPECT_EQ(*end, '\0');
  EXPECT_EQ(CSAddString(end, nullptr), end);  // a null text writes only the zero byte
  end = CSAddString(end, "cd");
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(end, buffer + 4);
}

TEST(ModeHelpers, CSAddInteger) {
  // INT_MIN is included because its positive counterpart does not fit in 32 bits, so simply
  // negating the value would overflow.
  const std::pair<SInt32, const char*> cases[] = {
      {0, "0"}, {75, "75"}, {-3, "-3"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
  for (const auto& [value, text] : cases) {
    char buffer[16];
    memset(buffer, 'x', sizeof(buffer));
    // Writing starts at index 1 to leave a guard byte in front. The longest text has 11
    // characters, so its zero byte is at 12 and the guard behind it at 13, inside the 16 bytes.
    char* end = CSAddInteger(buffer + 1, value);
    EXPECT_STREQ(buffer + 1, text);
    EXPECT_EQ(end, buffer + 1 + strlen(text));
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(buffer[1 + strlen(text) + 1], 'x');  // nothing written past the zero byte
  }
}

}  // namespace
