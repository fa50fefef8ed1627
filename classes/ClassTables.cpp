// The class definitions of DisplayQJV and ResolutionQJV and the global
// method GetDisplayQJV.
#include "host/PluginShell.h"
#include "host/REALplugin.h"

REALclassDefinition DisplayClass = {kCurrentREALControlVersion, "DisplayQJV", nullptr, 44};
REALclassDefinition ResolutionClass = {kCurrentREALControlVersion, "ResolutionQJV", nullptr, 48};

REALobject GetDisplay(int32_t) { return nullptr; }
