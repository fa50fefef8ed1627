// The listing of what the loaded plug-ins registered.
#include <ostream>
#include <string>

#include "HostInternal.h"
#include "runtime/host/PluginHost.h"

namespace qjv {
namespace {

// A method as BASIC code calls it, with the type names spelled one way
// ("MemoryBlock", "Boolean") whatever case the declaration text used.
std::string Signature(const MethodSig& m) {
  std::string text = m.name;
  if (!m.params.empty()) {
    text += "(";
    for (size_t i = 0; i < m.params.size(); ++i) {
      if (i > 0) text += ", ";
      text += m.params[i].name + " As " + m.params[i].type.Name();
    }
    text += ")";
  }
  if (m.result) text += " As " + m.result->Name();
  return text;
}

}  // namespace

void PluginHost::DescribePlugin(std::ostream& out) const {
  out << "plug-in interface version " << state_->version << "\n";
  out << "reference: docs/classes.md (installed as share/doc/qjvdisplay/classes.md)\n";
  for (const auto& cls : state_->classes) {
    out << "class " << cls->name << " (" << cls->definition->dataSize << " bytes of instance data)\n";
    for (const auto& p : cls->properties) {
      out << "  property " << p.name << " As " << p.type.Name() << (p.readOnly ? " (read-only)" : "") << "\n";
    }
    for (const auto& m : cls->methods) {
      out << "  method " << Signature(m) << (m.accessor ? " (get and set)" : "") << "\n";
    }
  }
  out << "global methods\n";
  for (const auto& m : state_->globals) {
    out << "  " << Signature(m) << (m.accessor ? " (get and set)" : "") << "\n";
  }
}

void DescribePlugin(std::ostream& out) { PluginHost::Instance().DescribePlugin(out); }

}  // namespace qjv
