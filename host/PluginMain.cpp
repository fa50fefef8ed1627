// The plug-in's front door: the exported entry and start-up, which registers
// the display classes and the global methods.
#include "classes/Display.h"
#include "classes/Resolution.h"
#include "host/HostServices.h"
#include "host/PluginShell.h"

REALmethodDefinition defDisplayCount = {reinterpret_cast<REALproc>(&DisplayCount), nullptr,
                                        "DisplayCountQJV as Integer", 0};
REALmethodDefinition defGetDisplay = {reinterpret_cast<REALproc>(&GetDisplay), nullptr,
                                      "GetDisplayQJV(num As Integer) As DisplayQJV", 0};
REALmethodDefinition defisRezLibFound = {reinterpret_cast<REALproc>(&isRezLibFound), nullptr,
                                         "ResolutionLibraryPresentQJV as boolean", 0};
REALmethodDefinition defUpdateDisplays = {reinterpret_cast<REALproc>(&UpdateDisplays), nullptr,
                                          "UpdateDisplayCountQJV", 0};

// Called once by the host after it has loaded the bundle.
extern "C" void REALPluginMain(REALResolver resolver) {
  gResolver = resolver;
  if (auto registerVersion = reinterpret_cast<RegisterPluginVersionProc>(CallResolver("RegisterPluginVersion")))
    registerVersion(kCurrentREALControlVersion);
  PluginEntry();
}

// Counts the screens first, so the cache exists before any class can be
// used, then registers the classes and the global methods.
void PluginEntry() {
  UpdateDisplays();
  MyREALRegisterClass(&DisplayClass);
  MyREALRegisterClass(&ResolutionClass);
  REALRegisterMethod(&defDisplayCount);
  REALRegisterMethod(&defGetDisplay);
  REALRegisterMethod(&defisRezLibFound);
  REALRegisterMethod(&defUpdateDisplays);
}
