// The listing of what the loaded plug-ins registered.
#include <ostream>

#include "HostInternal.h"
#include "runtime/host/PluginHost.h"

namespace qjv {

void PluginHost::DescribePlugin(std::ostream& out) const {
  out << "plug-in interface version " << state_->version << "\n";
  for (const auto& cls : state_->classes) {
    out << "class " << cls->name << " (" << cls->definition->dataSize << " bytes of instance data)\n";
    for (const auto& p : cls->properties) {
      out << "  property " << p.name << " As " << p.type.Name() << (p.readOnly ? " (read-only)" : "") << "\n";
    }
    for (const auto& m : cls->methods) {
      out << "  method " << m.declaration << (m.accessor ? " (get and set)" : "") << "\n";
    }
  }
  out << "global methods\n";
  for (const auto& m : state_->globals) {
    out << "  " << m.declaration << (m.accessor ? " (get and set)" : "") << "\n";
  }
}

void DescribePlugin(std::ostream& out) { PluginHost::Instance().DescribePlugin(out); }

}  // namespace qjv
