// The platform library's one way to say something to a person: every
// message goes to the sink a client set (platform/Diagnostics.h), by
// default one line on stderr prefixed "qjv: ". In a backend module the
// message is passed to the library that loaded it.
#pragma once

#include <string>

namespace qjv::platform {

// One message, without the "qjv: " prefix and without a newline.
void Report(const std::string& message);

// In a backend module: keeps the library's host, through which Report reaches
// the library's sink (BackendModule.h).
struct ModuleHost;
void SetModuleHost(const ModuleHost* host);

}  // namespace qjv::platform
