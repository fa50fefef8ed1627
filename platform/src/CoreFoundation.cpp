// The CoreFoundation subset: reference-counted strings, numbers,
// dictionaries, arrays, URLs and bundles.
#include "platform/CoreFoundation.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Folders.h"
#include "NoThrow.h"

using qjv::platform::NoThrow;

// Every object starts with this header. Constant objects (CFSTR strings,
// the allocators) ignore retain and release.
struct CFObject {
  enum class Kind { kAllocator, kString, kNumber, kDictionary, kArray, kURL, kBundle };
  explicit CFObject(Kind k, bool isConstant = false) : kind(k), constant(isConstant) {}
  virtual ~CFObject() = default;
  std::atomic<CFIndex> references{1};
  const Kind kind;
  const bool constant;
};

struct __CFAllocator : CFObject {
  __CFAllocator() : CFObject(Kind::kAllocator, true) {}
};

struct __CFString : CFObject {
  __CFString(std::string value, bool isConstant) : CFObject(Kind::kString, isConstant), text(std::move(value)) {}
  const std::string text;
};

struct __CFNumber : CFObject {
  __CFNumber() : CFObject(Kind::kNumber) {}
  CFNumberType type = kCFNumberSInt64Type;
  bool isFloat = false;
  int64_t integer = 0;
  double real = 0.0;
};

struct __CFDictionary : CFObject {
  __CFDictionary() : CFObject(Kind::kDictionary) {}
  ~__CFDictionary() override {
    for (auto& [key, value] : entries) {
      CFRelease(key);
      CFRelease(value);
    }
  }
  // In insertion order; a handful of keys, so a linear search is cheapest.
  std::vector<std::pair<const void*, const void*>> entries;
};

struct __CFArray : CFObject {
  __CFArray() : CFObject(Kind::kArray) {}
  ~__CFArray() override {
    for (const void* value : values) CFRelease(value);
  }
  std::vector<const void*> values;
};

struct __CFURL : CFObject {
  explicit __CFURL(std::string value) : CFObject(Kind::kURL), path(std::move(value)) {}
  const std::string path;
};

struct __CFBundle : CFObject {
  explicit __CFBundle(std::string folder) : CFObject(Kind::kBundle), path(std::move(folder)) {}
  const std::string path;
  std::mutex lock;
  // The loaded executable. Never closed: entry points found in it stay
  // callable after the bundle object is released, as on the real platform.
  void* handle = nullptr;
};

namespace {

__CFAllocator systemDefault;

const CFObject* Object(CFTypeRef ref) { return static_cast<const CFObject*>(ref); }
CFObject* MutableObject(CFTypeRef ref) { return const_cast<CFObject*>(Object(ref)); }

const __CFString* AsString(const void* ref) {
  const CFObject* object = Object(ref);
  return object != nullptr && object->kind == CFObject::Kind::kString ? static_cast<const __CFString*>(object)
                                                                       : nullptr;
}

// Two keys are the same when both are strings of equal text, or the same object.
// Constant strings are made once per text, so two of them are equal only
// when they are the same object: looking up a constant key (the mode keys)
// among constant keys compares no text.
bool SameKey(const void* left, const void* right) {
  if (left == right) return true;
  const __CFString* a = AsString(left);
  const __CFString* b = AsString(right);
  if (a == nullptr || b == nullptr) return false;
  if (a->constant && b->constant) return false;
  return a->text == b->text;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string LastComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string WithoutExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Replaces the five predefined XML entities.
std::string DecodeEntities(const std::string& text) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, character] : kEntities) {
        size_t length = std::strlen(entity);
        if (text.compare(i, length, entity) == 0) {
          out += character;
          i += length;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The string value of `key` in an XML property list, or "" when absent.
// Only the form <key>NAME</key> <string>VALUE</string> is understood, which
// is all a bundle's executable name needs.
std::string PlistString(const std::string& plistPath, const std::string& key) {
  std::ifstream file(plistPath, std::ios::binary);
  if (!file) return "";
  std::stringstream buffer;
  buffer << file.rdbuf();
  const std::string text = buffer.str();
  const std::string keyTag = "<key>" + key + "</key>";
  size_t at = text.find(keyTag);
  if (at == std::string::npos) return "";
  at += keyTag.size();
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  static const std::string kOpen = "<string>", kClose = "</string>";
  if (text.compare(at, kOpen.size(), kOpen) != 0) return "";
  at += kOpen.size();
  size_t end = text.find(kClose, at);
  if (end == std::string::npos) return "";
  return DecodeEntities(text.substr(at, end - at));
}

// A file name that stays inside the folder it is joined to.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The path of a bundle's executable: X.framework/X; a bundle with
// Contents/Info.plist naming CFBundleExecutable has it in Contents/MacOS;
// otherwise X.bundle/X. Empty when the property list names no usable file.
std::string ExecutablePath(const std::string& folder) {
  const std::string name = LastComponent(folder);
  const std::string base = WithoutExtension(name);
  const bool isFramework = name.size() > 10 && name.compare(name.size() - 10, 10, ".framework") == 0;
  if (!isFramework) {
    const std::string plist = folder + "/Contents/Info.plist";
    struct stat info;
    if (::stat(plist.c_str(), &info) == 0) {
      std::string executable = PlistString(plist, "CFBundleExecutable");
      if (!executable.empty()) {
        // The property list is outside input: a name with a slash or a dot
        // folder would load code from outside the bundle.
        if (!IsPlainFileName(executable)) return "";
        return folder + "/Contents/MacOS/" + executable;
      }
    }
  }
  return folder + "/" + base;
}

bool LoadLocked(__CFBundle* bundle) {
  if (bundle->handle != nullptr) return true;
  const std::string executable = ExecutablePath(bundle->path);
  if (executable.empty()) return false;
  bundle->handle = ::dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
  return bundle->handle != nullptr;
}

}  // namespace

extern "C" {

const CFAllocatorRef kCFAllocatorSystemDefault = &systemDefault;
const CFAllocatorRef kCFAllocatorDefault = &systemDefault;

CFTypeRef CFRetain(CFTypeRef object) {
  if (object != nullptr && !Object(object)->constant) MutableObject(object)->references.fetch_add(1);
  return object;
}

void CFRelease(CFTypeRef object) {
  if (object == nullptr || Object(object)->constant) return;
  if (MutableObject(object)->references.fetch_sub(1) == 1) delete MutableObject(object);
}

CFIndex CFGetRetainCount(CFTypeRef object) {
  if (object == nullptr) return 0;
  if (Object(object)->constant) return std::numeric_limits<CFIndex>::max();
  return Object(object)->references.load();
}

CFStringRef __CFStringMakeConstantString(const char* text) {
  return NoThrow<CFStringRef>(nullptr, [&]() -> CFStringRef {
    // Never freed: constant strings live until the process ends, also while
    // other libraries' destructors run.
    static std::mutex* lock = new std::mutex;
    static auto* table = new std::map<std::string, __CFString*, std::less<>>;
    if (text == nullptr) text = "";
    std::lock_guard<std::mutex> guard(*lock);
    auto found = table->find(std::string_view(text));
    if (found != table->end()) return found->second;
    auto* string = new __CFString(text, true);
    table->emplace(string->text, string);
    return string;
  });
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, UInt32) {
  return NoThrow<CFStringRef>(nullptr, [&]() -> CFStringRef {
    if (text == nullptr) return nullptr;
    return new __CFString(text, false);
  });
}

const char* CFStringGetCStringPtr(CFStringRef string, UInt32) {
  const __CFString* object = AsString(string);
  return object != nullptr ? object->text.c_str() : nullptr;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
  return NoThrow<CFNumberRef>(nullptr, [&]() -> CFNumberRef {
    if (value == nullptr) return nullptr;
    auto* number = new __CFNumber;
    switch (type) {
      case kCFNumberSInt8Type: number->integer = *static_cast<const int8_t*>(value); break;
      case kCFNumberSInt16Type: number->integer = *static_cast<const int16_t*>(value); break;
      case kCFNumberSInt32Type: number->integer = *static_cast<const int32_t*>(value); break;
      case kCFNumberSInt64Type: number->integer = *static_cast<const int64_t*>(value); break;
      case kCFNumberFloat32Type:
        number->isFloat = true;
        number->real = *static_cast<const float*>(value);
        break;
      case kCFNumberFloat64Type:
        number->isFloat = true;
        number->real = *static_cast<const double*>(value);
        break;
      default: delete number; return nullptr;
    }
    number->type = type;
    return number;
  });
}

}  // extern "C"

namespace {

// True when the double is exactly the 64-bit integer (2^63 is none).
bool SameAsInteger(double real, int64_t integer) {
  if (!(real >= -9223372036854775808.0 && real < 9223372036854775808.0)) return false;
  return static_cast<int64_t>(real) == integer;
}

// Converts to a signed integer type: a fractional, non-finite or
// out-of-range value is inexact (the value truncated toward zero, or
// saturated, is still stored).
template <typename T>
bool StoreInteger(const __CFNumber* number, void* destination) {
  constexpr auto kMin = std::numeric_limits<T>::min();
  constexpr auto kMax = std::numeric_limits<T>::max();
  // 2^digits is the first value above the type's range; exact as a double.
  const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
  T result = 0;
  bool exact = true;
  if (number->isFloat) {
    const double value = number->real;
    if (std::isnan(value)) {
      exact = false;
    } else if (value < -limit) {
      result = kMin;
      exact = false;
    } else if (value >= limit) {
      result = kMax;
      exact = false;
    } else {
      result = static_cast<T>(value);  // truncation toward zero
      exact = static_cast<double>(result) == value;
    }
  } else {
    const int64_t value = number->integer;
    if (value < static_cast<int64_t>(kMin)) {
      result = kMin;
      exact = false;
    } else if (value > static_cast<int64_t>(kMax)) {
      result = kMax;
      exact = false;
    } else {
      result = static_cast<T>(value);
    }
  }
  std::memcpy(destination, &result, sizeof result);
  return exact;
}

}  // namespace

extern "C" {

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
  const CFObject* object = Object(number);
  if (object == nullptr || object->kind != CFObject::Kind::kNumber || value == nullptr) return false;
  const auto* n = static_cast<const __CFNumber*>(object);
  switch (type) {
    case kCFNumberSInt8Type: return StoreInteger<int8_t>(n, value);
    case kCFNumberSInt16Type: return StoreInteger<int16_t>(n, value);
    case kCFNumberSInt32Type: return StoreInteger<int32_t>(n, value);
    case kCFNumberSInt64Type: return StoreInteger<int64_t>(n, value);
    case kCFNumberFloat32Type: {
      if (n->isFloat) {
        // Narrowing a float counts as exact unless a finite value overflows.
        const float result = static_cast<float>(n->real);
        std::memcpy(value, &result, sizeof result);
        return !(std::isfinite(n->real) && std::isinf(result));
      }
      // Through memory, so the value is rounded to a float even where the
      // 64-bit conversion runs on the x87 unit (32-bit builds).
      volatile float rounded = static_cast<float>(n->integer);
      const float result = rounded;
      std::memcpy(value, &result, sizeof result);
      return SameAsInteger(static_cast<double>(result), n->integer);
    }
    case kCFNumberFloat64Type: {
      const double result = n->isFloat ? n->real : static_cast<double>(n->integer);
      std::memcpy(value, &result, sizeof result);
      return n->isFloat || SameAsInteger(result, n->integer);
    }
    default: return false;
  }
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
  const CFObject* object = Object(number);
  return object != nullptr && object->kind == CFObject::Kind::kNumber && static_cast<const __CFNumber*>(object)->isFloat;
}

CFNumberType CFNumberGetType(CFNumberRef number) {
  const CFObject* object = Object(number);
  if (object == nullptr || object->kind != CFObject::Kind::kNumber) return 0;
  return static_cast<const __CFNumber*>(object)->type;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity, const void*, const void*) {
  return NoThrow<CFMutableDictionaryRef>(nullptr, [&]() -> CFMutableDictionaryRef {
    auto* dictionary = new __CFDictionary;
    // The capacity is a hint: room for that many keys at once, within reason.
    if (capacity > 0 && capacity <= 64) dictionary->entries.reserve(static_cast<size_t>(capacity));
    return dictionary;
  });
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
  NoThrow([&] {
    if (dictionary == nullptr || key == nullptr) return;
    for (auto& entry : dictionary->entries) {
      if (SameKey(entry.first, key)) {
        CFRetain(value);
        CFRelease(entry.second);
        entry.second = value;
        return;
      }
    }
    // Retained once stored: an entry that cannot be added keeps nothing.
    dictionary->entries.emplace_back(key, value);
    CFRetain(key);
    CFRetain(value);
  });
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
  if (dictionary == nullptr || key == nullptr) return nullptr;
  for (const auto& entry : dictionary->entries)
    if (SameKey(entry.first, key)) return entry.second;
  return nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
  return dictionary == nullptr ? 0 : static_cast<CFIndex>(dictionary->entries.size());
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const void*) {
  return NoThrow<CFMutableArrayRef>(nullptr, [&]() -> CFMutableArrayRef { return new __CFArray; });
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
  NoThrow([&] {
    if (array == nullptr) return;
    array->values.push_back(value);
    CFRetain(value);
  });
}

CFIndex CFArrayGetCount(CFArrayRef array) {
  return array == nullptr ? 0 : static_cast<CFIndex>(array->values.size());
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  if (array == nullptr || index < 0 || static_cast<size_t>(index) >= array->values.size()) return nullptr;
  return array->values[static_cast<size_t>(index)];
}

CFURLRef CFURLCreateFromFSRef(CFAllocatorRef, const struct FSRef* folder) {
  return NoThrow<CFURLRef>(nullptr, [&]() -> CFURLRef {
    std::string path;
    if (folder == nullptr || !qjv::platform::FolderPath(*folder, &path)) return nullptr;
    return new __CFURL(path);
  });
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef url, CFStringRef component, Boolean) {
  return NoThrow<CFURLRef>(nullptr, [&]() -> CFURLRef {
    const __CFString* name = AsString(component);
    if (url == nullptr || name == nullptr) return nullptr;
    std::string path = url->path;
    if (path.empty() || path.back() != '/') path += '/';
    return new __CFURL(path + name->text);
  });
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef path, CFIndex, Boolean) {
  return NoThrow<CFURLRef>(nullptr, [&]() -> CFURLRef {
    const __CFString* text = AsString(path);
    if (text == nullptr) return nullptr;
    return new __CFURL(text->text);
  });
}

const char* CFURLGetFileSystemPathPtr(CFURLRef url) { return url == nullptr ? nullptr : url->path.c_str(); }

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
  return NoThrow<CFBundleRef>(nullptr, [&]() -> CFBundleRef {
    if (bundleURL == nullptr || !IsDirectory(bundleURL->path)) return nullptr;
    return new __CFBundle(bundleURL->path);
  });
}

Boolean CFBundleLoadExecutable(CFBundleRef bundle) {
  return NoThrow<Boolean>(false, [&]() -> Boolean {
    if (bundle == nullptr) return false;
    std::lock_guard<std::mutex> guard(bundle->lock);
    return LoadLocked(bundle);
  });
}

void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName) {
  return NoThrow<void*>(nullptr, [&]() -> void* {
    const __CFString* name = AsString(functionName);
    if (bundle == nullptr || name == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(bundle->lock);
    // Like the real platform, looking a name up loads the executable if needed.
    if (!LoadLocked(bundle)) return nullptr;
    return ::dlsym(bundle->handle, name->text.c_str());
  });
}

}  // extern "C"
