// The BASIC front end on arbitrary text: scanner, parser and checker, with
// the classes and global methods the real plug-in registers. Every input
// either checks or is refused with a SourceError; nothing else may happen.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/basic/Checker.h"
#include "runtime/basic/Diagnostics.h"
#include "runtime/basic/Parser.h"
#include "runtime/host/PluginHost.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QJV_DISPLAYS", "sim", 1);
  qjv::PluginHost::Instance().Load(QJV_FUZZ_BUNDLE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qjv::basic::Catalog catalog = qjv::basic::HostCatalog();
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    qjv::basic::Program program = qjv::basic::Parse(text);
    qjv::basic::Check(program, catalog);
  } catch (const qjv::basic::SourceError&) {
    // A refused program: what a person would be told.
  }
  return 0;
}
