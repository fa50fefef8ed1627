// A plug-in whose registrations the host must refuse: a bad declaration
// text, a property outside its instance data, and a type nobody registers.
#include <cstdint>

#include "host/REALplugin.h"

namespace {

void Nothing(REALobject) {}

REALproperty BrokenProperties[] = {
    {nullptr, "Far", "Integer", 0, REALstandardGetter, nullptr, 6},
};

REALmethodDefinition BrokenMethods[] = {
    {reinterpret_cast<REALproc>(Nothing), nullptr, "Oops(a As)"},
    {reinterpret_cast<REALproc>(Nothing), nullptr, "Find As Missing"},
    {reinterpret_cast<REALproc>(Nothing), nullptr, "Fine"},
};

REALclassDefinition BrokenClass = {
    kCurrentREALControlVersion, "Broken", nullptr, 8, 0, nullptr, nullptr, BrokenProperties, 1, BrokenMethods, 3,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver resolver) {
  reinterpret_cast<PluginRegisterClassProc>(resolver("PluginRegisterClass"))(&BrokenClass);
}
