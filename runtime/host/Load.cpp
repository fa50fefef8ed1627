// Loading a plug-in: find the shared object of a bundle folder, open it and
// run its entry with the resolver.
#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <cctype>
#include <fstream>
#include <new>
#include <optional>
#include <iterator>
#include <string_view>

#include "HostInternal.h"
#include "runtime/host/PluginHost.h"

namespace qjv {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw HostError("LoadError", "cannot load plug-in \"" + path + "\": " + what);
}

std::string DecodeXmlText(const std::string& text) {
  static const struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& e : kEntities) {
        size_t n = std::char_traits<char>::length(e.entity);
        if (text.compare(i, n, e.entity) == 0) {
          out += e.c;
          i += n;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The text of the first <key>CFBundleExecutable</key><string>TEXT</string>
// in an XML property list, white space allowed around the key's name and
// between the two elements, TEXT free of '<'. Read by hand: compiling a
// regular expression for it cost more than the rest of loading.
std::optional<std::string> ExecutableEntry(std::string_view xml) {
  auto skipSpace = [&](size_t at) {
    while (at < xml.size() && std::isspace(static_cast<unsigned char>(xml[at]))) ++at;
    return at;
  };
  auto take = [&](size_t* at, std::string_view word) {
    if (xml.compare(*at, word.size(), word) != 0) return false;
    *at += word.size();
    return true;
  };
  for (size_t start = xml.find("<key>"); start != std::string_view::npos; start = xml.find("<key>", start + 1)) {
    size_t at = skipSpace(start + 5);
    if (!take(&at, "CFBundleExecutable")) continue;
    at = skipSpace(at);
    if (!take(&at, "</key>")) continue;
    at = skipSpace(at);
    if (!take(&at, "<string>")) continue;
    const size_t end = xml.find('<', at);
    if (end == std::string_view::npos || xml.compare(end, 9, "</string>") != 0) continue;
    return std::string(xml.substr(at, end - at));
  }
  return std::nullopt;
}

// The CFBundleExecutable entry of a bundle's XML property list. The name
// must be a plain file name: it is looked up in Contents/MacOS only.
std::string BundleExecutable(const std::string& bundle, const fs::path& plist) {
  std::ifstream in(plist, std::ios::binary);
  if (!in) Fail(bundle, "cannot read " + plist.string());
  // Read through iterators: a failed allocation throws, where streaming the
  // buffer would stop quietly with part of the file.
  std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) Fail(bundle, "cannot read " + plist.string());
  if (xml.rfind("bplist", 0) == 0) Fail(bundle, plist.string() + " is a binary property list; only XML ones are read");
  const std::optional<std::string> entry = ExecutableEntry(xml);
  if (!entry) Fail(bundle, plist.string() + " names no CFBundleExecutable");
  std::string name = DecodeXmlText(*entry);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    Fail(bundle, "CFBundleExecutable \"" + name + "\" in " + plist.string() + " is not a plain file name");
  }
  return name;
}

// The shared object a path names: a bundle folder's executable, the
// same-named file inside a plain folder, or the path itself.
std::string ExecutableOf(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  fs::path p(trimmed);
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    fs::path plist = p / "Contents" / "Info.plist";
    if (fs::exists(plist, ec)) return (p / "Contents" / "MacOS" / BundleExecutable(path, plist)).string();
    return (p / p.filename()).string();
  }
  return trimmed;
}

}  // namespace

void PluginHost::Load(const std::string& bundlePath) {
  if (bundlePath.empty()) Fail(bundlePath, "no path given");
  std::string executable = ExecutableOf(bundlePath);
  // A name without a slash would make dlopen search the library path.
  if (executable.find('/') == std::string::npos) executable = "./" + executable;

  dlerror();
  void* handle = dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    Fail(bundlePath, error ? error : "dlopen failed");
  }
  auto& libraries = state_->libraries;
  if (std::find(libraries.begin(), libraries.end(), handle) != libraries.end()) {
    // Loaded before: its classes are registered already.
    dlclose(handle);
    return;
  }
  dlerror();
  void* entry = dlsym(handle, "REALPluginMain");
  if (!entry) {
    const char* error = dlerror();
    std::string what = std::string("no REALPluginMain in ") + executable + (error ? std::string(": ") + error : "");
    dlclose(handle);
    Fail(bundlePath, what);
  }
  libraries.push_back(handle);

  size_t firstProblem = state_->problems.size();
  state_->registrationLost = false;
  try {
    reinterpret_cast<REALPluginMainProc>(entry)(&PluginHost::Resolve);
  } catch (const std::bad_alloc&) {
    Fail(bundlePath, "out of memory while the plug-in started");
  } catch (...) {
    Fail(bundlePath, "REALPluginMain did not return normally");
  }
  if (state_->registrationLost)
    Fail(bundlePath, "out of memory while the plug-in registered its classes and methods; some are missing");
  // Classes that declarations named but nobody registered: the methods
  // naming them are refused.
  for (const auto& cls : state_->pending) {
    auto use = state_->pendingFirstUse.find(cls.get());
    if (use == state_->pendingFirstUse.end()) continue;
    state_->problems.push_back("bad declaration \"" + use->second + "\": unknown type \"" + cls->name + "\"");
    state_->pendingFirstUse.erase(use);
  }
  auto unresolved = [](const MethodSig& m) {
    auto bad = [](const TypeRef& t) { return t.kind == TypeRef::Kind::Object && t.cls && !t.cls->definition; };
    if (m.result && bad(*m.result)) return true;
    return std::any_of(m.params.begin(), m.params.end(), [&](const ParamSig& p) { return bad(p.type); });
  };
  std::erase_if(state_->globals, unresolved);
  for (auto& cls : state_->classes) std::erase_if(cls->methods, unresolved);
  if (state_->problems.size() > firstProblem) {
    std::string what;
    for (size_t i = firstProblem; i < state_->problems.size(); ++i) {
      if (!what.empty()) what += "; ";
      what += state_->problems[i];
    }
    Fail(bundlePath, what);
  }
}

}  // namespace qjv
