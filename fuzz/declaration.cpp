// The declaration-text parser on arbitrary text, with the real plug-in's
// classes for the names of object types. A text either gives a method or is
// refused with a HostError.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/host/PluginHost.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QJV_DISPLAYS", "sim", 1);
  qjv::PluginHost::Instance().Load(QJV_FUZZ_BUNDLE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const qjv::MethodSig method = qjv::ParseDeclaration(
        text, [](const std::string& name) { return qjv::PluginHost::Instance().FindClass(name); });
    // What the host lists for it.
    for (const qjv::ParamSig& param : method.params) (void)param.type.Name();
    if (method.result) (void)method.result->Name();
  } catch (const qjv::HostError&) {
  }
  return 0;
}
