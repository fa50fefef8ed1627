// The CoreFoundation subset: number conversions, containers and their
// references, constant strings, URLs and bundles.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include "platform/CoreFoundation.h"
#include "platform/CoreServices.h"
#include "platform/Quickdraw.h"

namespace {

// Both helpers return a reference that the caller owns and must release.
CFNumberRef Int64(int64_t value) { return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value); }
CFNumberRef Double(double value) { return CFNumberCreate(nullptr, kCFNumberFloat64Type, &value); }

// A row owns its number until the loop releases it. The stored value is checked even when the read
// reports failure.
struct IntCase {
  const char* name;
  CFNumberRef number;
  int32_t stored;
  bool exact;
};

// A false result here still stores something: fractions are cut toward zero, values out of range
// stop at the nearer limit, and a NaN becomes 0. So 2^40 stores 2147483647 and -1e12 stores
// -2147483648.
TEST(CFNumber, ReadAsSInt32StoresTheConvertedValueAndReportsExactness) {
  const IntCase cases[] = {
      {"integer", Int64(640), 640, true},
      {"negative integer", Int64(-5), -5, true},
      {"whole float", Double(60.0), 60, true},
      {"fractional float truncates", Double(59.94), 59, false},
      {"negative fraction truncates toward zero", Double(-2.5), -2, false},
      {"too large integer", Int64(int64_t{1} << 40), std::numeric_limits<int32_t>::max(), false},
      {"the largest value as a float", Double(2147483647.0), std::numeric_limits<int32_t>::max(), true},
      {"the smallest value as a float", Double(-2147483648.0), std::numeric_limits<int32_t>::min(), true},
      {"too large float", Double(1e12), std::numeric_limits<int32_t>::max(), false},
      {"too small float", Double(-1e12), std::numeric_limits<int32_t>::min(), false},
      {"not a number", Double(std::nan("")), 0, false},
  };
  for (const IntCase& c : cases) {
    // No row expects 12345, so a read that stores nothing is noticed.
    int32_t value = 12345;
    EXPECT_EQ(CFNumberGetValue(c.number, kCFNumberSInt32Type, &value), c.exact) << c.name;
    EXPECT_EQ(value, c.stored) << c.name;
    CFRelease(c.number);
  }
}

// Rounding a float to fewer digits counts as exact, but an integer has to survive unchanged. 2^24
// + 1 needs 25 bits where a float holds 24, so it becomes 16777216 and reports false. A finite
// value that turns into infinity also reports false.
TEST(CFNumber, ReadAsFloat32CountsFiniteNarrowingAsExact) {
  struct Case {
    const char* name;
    CFNumberRef number;
    float stored;
    bool exact;
  } cases[] = {
      {"59.94 narrows", Double(59.94), 59.94f, true},
      {"75.0", Double(75.0), 75.0f, true},
      {"small integer", Int64(60), 60.0f, true},
      {"integer beyond float precision", Int64((int64_t{1} << 24) + 1), 16777216.0f, false},
      {"finite overflow", Double(1e300), std::numeric_limits<float>::infinity(), false},
      {"the largest 64-bit integer", Int64(std::numeric_limits<int64_t>::max()), 9223372036854775808.0f, false},
  };
  for (const Case& c : cases) {
    // No row expects -1, so a read that stores nothing is noticed.
    float value = -1;
    EXPECT_EQ(CFNumberGetValue(c.number, kCFNumberFloat32Type, &value), c.exact) << c.name;
    EXPECT_EQ(value, c.stored) << c.name;
    CFRelease(c.number);
  }
}

TEST(CFNumber, KindsRoundTripAndUnknownKindsFail) {
  const int8_t small = -7;
  CFNumberRef byte = CFNumberCreate(nullptr, kCFNumberSInt8Type, &small);
  int64_t wide = 0;
  // Widening must keep the sign: the byte -7 reads as -7, not as 249.
  EXPECT_TRUE(CFNumberGetValue(byte, kCFNumberSInt64Type, &wide));
  EXPECT_EQ(wide, -7);
  EXPECT_FALSE(CFNumberIsFloatType(byte));
  // The number remembers the kind it was created with instead of widening it to a common one.
  EXPECT_EQ(CFNumberGetType(byte), kCFNumberSInt8Type);
  int16_t half = 0;
  CFNumberRef big = Int64(70000);
  // 70000 is beyond the 16-bit limit of 32767, so the read cannot be exact.
  EXPECT_FALSE(CFNumberGetValue(big, kCFNumberSInt16Type, &half));
  // An unknown kind is refused both when reading and when creating.
  EXPECT_FALSE(CFNumberGetValue(byte, 99, &wide));
  EXPECT_EQ(CFNumberCreate(nullptr, 99, &small), nullptr);
  const float rate = 59.94f;
  CFNumberRef single = CFNumberCreate(nullptr, kCFNumberFloat32Type, &rate);
  EXPECT_TRUE(CFNumberIsFloatType(single));
  double back = 0;
  EXPECT_TRUE(CFNumberGetValue(single, kCFNumberFloat64Type, &back));
  // The float nearest to 59.94 is not the double nearest to it, so the result is compared with the
  // widened float and not with the literal 59.94.
  EXPECT_EQ(back, static_cast<double>(rate));
  CFNumberRef largest = Int64(std::numeric_limits<int64_t>::max());
  // 2^63 - 1 needs 63 bits and a double holds 53, so it rounds up to 2^63 and the read reports
  // false. The 64-bit integer read that follows is exact.
  EXPECT_FALSE(CFNumberGetValue(largest, kCFNumberFloat64Type, &back)) << "2^63 is not the integer";
  EXPECT_TRUE(CFNumberGetValue(largest, kCFNumberSInt64Type, &wide));
  EXPECT_EQ(wide, std::numeric_limits<int64_t>::max());
  CFRelease(largest);
  CFRelease(byte);
  CFRelease(big);
  CFRelease(single);
}

TEST(CFString, ConstantsAreInternedAndNeverFreed) {
  CFStringRef a = CFSTR("Width");
  EXPECT_EQ(a, CFSTR("Width"));
  EXPECT_NE(a, CFSTR("Height"));
  // The two releases match no create or retain. A constant must survive them, and its text is read
  // afterwards to show that it does.
  CFRelease(a);
  CFRelease(a);
  EXPECT_STREQ(CFStringGetCStringPtr(CFSTR("Width"), kCFStringEncodingUTF8), "Width");
}

TEST(CFDictionary, KeysCompareByTextAndValuesAreRetained) {
  // Null callbacks still give a dictionary that compares keys by text and retains what it holds,
  // as the checks below show.
  CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, nullptr, nullptr);
  CFStringRef key = CFStringCreateWithCString(nullptr, "Height", kCFStringEncodingUTF8);
  CFNumberRef first = Int64(480);
  CFNumberRef second = Int64(600);

  CFDictionarySetValue(dictionary, key, first);
  // One reference belongs to the test and one to the dictionary. The key is counted in the same
  // way.
  EXPECT_EQ(CFGetRetainCount(first), 2);
  EXPECT_EQ(CFGetRetainCount(key), 2);
  // A constant key of the same text finds the value.
  EXPECT_EQ(CFDictionaryGetValue(dictionary, CFSTR("Height")), first);
  EXPECT_EQ(CFDictionaryGetValue(dictionary, CFSTR("Width")), nullptr);

  // Replacing releases the old value and keeps one entry.
  CFDictionarySetValue(dictionary, CFSTR("Height"), second);
  EXPECT_EQ(CFDictionaryGetCount(dictionary), 1);
  EXPECT_EQ(CFGetRetainCount(first), 1);
  // The replacement was made with the constant key, yet the created key finds it, since lookup
  // depends on the text and not on the pointer.
  EXPECT_EQ(CFDictionaryGetValue(dictionary, key), second);

  // Releasing the dictionary gives back its references to the key and to the remaining value,
  // which leaves just the test's own.
  CFRelease(dictionary);
  EXPECT_EQ(CFGetRetainCount(second), 1);
  EXPECT_EQ(CFGetRetainCount(key), 1);
  CFRelease(first);
  CFRelease(second);
  CFRelease(key);
}

TEST(CFArray, HoldsItsValuesInOrderUntilReleased) {
  CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, nullptr);
  CFNumberRef a = Int64(1), b = Int64(2);
  CFArrayAppendValue(array, a);
  CFArrayAppendValue(array, b);
  CFArrayAppendValue(array, a);
  EXPECT_EQ(CFArrayGetCount(array), 3);
  EXPECT_EQ(CFArrayGetValueAtIndex(array, 2), a);
  // An index outside 0 to count - 1 gives null, past the end and below zero alike.
  EXPECT_EQ(CFArrayGetValueAtIndex(array, 3), nullptr);
  EXPECT_EQ(CFArrayGetValueAtIndex(array, -1), nullptr);
  // One reference is the test's, and two are the array's, for positions 0 and 2: a value added
  // twice is retained twice.
  EXPECT_EQ(CFGetRetainCount(a), 3);
  CFRelease(array);
  EXPECT_EQ(CFGetRetainCount(a), 1);
  EXPECT_EQ(CFGetRetainCount(b), 1);
  CFRelease(a);
  CFRelease(b);
  // Releasing null is allowed and does nothing. The framework test below depends on that when its
  // load fails.
  CFRelease(nullptr);
}

// A scratch folder removed at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/qjv-platform-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void MakeFolders(const std::string& path) { std::system(("mkdir -p '" + path + "'").c_str()); }

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// caller goes on to load the bundle.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Copies the framework's executable to `path`, as a loadable object.
void CopyFramework(const std::string& path) {
  // QJV_FRAMEWORKS is a string literal from the build, joined to its neighbours when compiled.
  std::system(("cp '" QJV_FRAMEWORKS "/ApplicationServices.framework/ApplicationServices' '" + path + "'").c_str());
}

// The caller owns the bundle. The path string and the URL are released here, and the bundle goes
// on working without them.
CFBundleRef BundleAt(const std::string& path) {
  CFStringRef text = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
  CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, text, 0, true);
  CFBundleRef bundle = CFBundleCreate(nullptr, url);
  CFRelease(url);
  CFRelease(text);
  return bundle;
}

// The frameworks folder as the screen-device services find it.
CFBundleRef LoadFramework() {
  FSRef folder;
  // Returning here leaks nothing, because no reference has been created yet.
  if (FSFindFolder(kOnAppropriateDisk, kFrameworksFolderType, true, &folder) != noErr) return nullptr;
  CFURLRef folderURL = CFURLCreateFromFSRef(kCFAllocatorSystemDefault, &folder);
  CFURLRef url = CFURLCreateCopyAppendingPathComponent(kCFAllocatorSystemDefault, folderURL,
                                                       CFSTR("ApplicationServices.framework"), false);
  CFBundleRef bundle = CFBundleCreate(kCFAllocatorSystemDefault, url);
  // A bundle whose executable does not load is released and turned into null, so a non-null result
  // means its functions can be looked up. The caller releases it.
  if (bundle != nullptr && !CFBundleLoadExecutable(bundle)) {
    CFRelease(bundle);
    bundle = nullptr;
  }
  CFRelease(url);
  CFRelease(folderURL);
  return bundle;
}

TEST(CFBundle, TheFrameworkLoadsFromTheFolderBesideTheLibraryAndExportsTheFiveServices) {
  ::unsetenv("QJV_FRAMEWORKS_DIR");
  // With the variable unset, the folder has to be found by the default lookup and not by an
  // override.
  CFBundleRef bundle = LoadFramework();
  ASSERT_NE(bundle, nullptr);
  for (const char* name : {"DMGetFirstScreenDevice", "DMGetNextScreenDevice", "GetMainDevice", "HideCursor",
                           "ShowCursor"})
    EXPECT_NE(CFBundleGetFunctionPointerForName(bundle, CFSTR(name)), nullptr) << name;
  EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, CFSTR("NoSuchService")), nullptr);
  CFRelease(bundle);
}

TEST(CFBundle, AMissingFrameworksFolderFailsAndALaterCallFindsItAgain) {
  ::setenv("QJV_FRAMEWORKS_DIR", "/nonexistent/qjv/Frameworks", 1);
  FSRef folder;
  // The true argument asks for the folder to be created, yet a missing one must be reported as not
  // found.
  EXPECT_EQ(FSFindFolder(kOnAppropriateDisk, kFrameworksFolderType, true, &folder), fnfErr);
  EXPECT_EQ(LoadFramework(), nullptr);
  struct stat info;
  EXPECT_NE(::stat("/nonexistent/qjv/Frameworks", &info), 0) << "the folder must not be created";

  ::setenv("QJV_FRAMEWORKS_DIR", QJV_FRAMEWORKS, 1);
  // The same call succeeds once the variable names a real folder, so the earlier failure must not
  // have been remembered.
  CFBundleRef bundle = LoadFramework();
  EXPECT_NE(bundle, nullptr);
  CFRelease(bundle);
  ::unsetenv("QJV_FRAMEWORKS_DIR");

  EXPECT_EQ(FSFindFolder(kOnAppropriateDisk, 0x74656D70 /* temp */, false, &folder), fnfErr);
}

TEST(CFBundle, ExecutableRules) {
  TempFolder temp;
  // X.bundle with a property list: Contents/MacOS/<CFBundleExecutable>.
  const std::string listed = temp.path() + "/Listed.bundle";
  MakeFolders(listed + "/Contents/MacOS");
  // The file name is written with an escaped ampersand and must be decoded to match Listed&Code on
  // disk. The CFBundleName entry comes first, so taking the first string in the list would give
  // the wrong file.
  WriteFile(listed + "/Contents/Info.plist",
            "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n"
            "  <key>CFBundleName</key><string>x</string>\n"
            "  <key>CFBundleExecutable</key>\n  <string>Listed&amp;Code</string>\n</dict></plist>\n");
  CopyFramework(listed + "/Contents/MacOS/Listed&Code");
  // X.bundle without one: X.bundle/X.
  const std::string plain = temp.path() + "/Plain.bundle";
  MakeFolders(plain);
  CopyFramework(plain + "/Plain");
  // A property list naming a file outside the bundle is refused.
  const std::string escaping = temp.path() + "/Escaping.bundle";
  MakeFolders(escaping + "/Contents/MacOS");
  // The target is a real loadable file. From Contents/MacOS three steps up lead to the scratch
  // folder, so the path does resolve, and a failed load comes from the refusal and not from a
  // missing file.
  CopyFramework(temp.path() + "/Outside");
  WriteFile(escaping + "/Contents/Info.plist",
            "<plist><dict><key>CFBundleExecutable</key><string>../../../Outside</string></dict></plist>");

  struct Case {
    std::string folder;
    bool loads;
  } cases[] = {{listed, true}, {plain, true}, {escaping, false}, {temp.path() + "/Empty.bundle", false}};
  // The folder exists but holds nothing, unlike Missing.bundle below, which is never made.
  MakeFolders(temp.path() + "/Empty.bundle");
  for (const Case& c : cases) {
    CFBundleRef bundle = BundleAt(c.folder);
    // Creating a bundle needs only its folder. A missing or refused executable shows later, when
    // it is loaded.
    ASSERT_NE(bundle, nullptr) << c.folder;
    EXPECT_EQ(CFBundleLoadExecutable(bundle) != 0, c.loads) << c.folder;
    // Lookup follows the load: when the executable was not loaded, even a name the framework does
    // export gives null.
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, CFSTR("GetMainDevice")) != nullptr, c.loads) << c.folder;
    CFRelease(bundle);
  }
  // Without a folder there is no bundle at all.
  EXPECT_EQ(BundleAt(temp.path() + "/Missing.bundle"), nullptr);
}

TEST(CFURL, AppendsAComponentToAFolder) {
  CFURLRef folder = CFURLCreateWithFileSystemPath(nullptr, CFSTR("/opt/Frameworks/"), 0, true);
  CFURLRef url = CFURLCreateCopyAppendingPathComponent(nullptr, folder, CFSTR("X.framework"), false);
  // The folder's trailing slash is not doubled when the component is added.
  EXPECT_STREQ(CFURLGetFileSystemPathPtr(url), "/opt/Frameworks/X.framework");
  EXPECT_EQ(CFURLCreateCopyAppendingPathComponent(nullptr, folder, nullptr, false), nullptr);
  FSRef forged;
  std::memset(&forged, 0, sizeof forged);
  // An FSRef that FSFindFolder did not fill in must give null and not a URL to some arbitrary
  // path.
  EXPECT_EQ(CFURLCreateFromFSRef(nullptr, &forged), nullptr);
  CFRelease(url);
  CFRelease(folder);
}

}  // namespace
