// The ResolutionQJV functions the host calls.
#include "classes/Resolution.h"
#include "Wrappers.h"
#include "host/PluginShell.h"

void WrapResConstructor(REALobject instance) {
  if (!RezLibFound) return;
  if (ResolutionData* data = ResolutionDataOf(instance)) data->valid = 0;
}

// Deleting the Resolution drops its reference to the display.
void WrapResDestructor(REALobject instance) {
  if (!RezLibFound) return;
  ResolutionData* data = ResolutionDataOf(instance);
  if (data == nullptr || data->valid == 0 || data->resolution == nullptr) return;
  delete data->resolution;
}

bool WrapResSwitch(REALobject instance) {
  if (!RezLibFound) return false;
  ResolutionData* data = ResolutionDataOf(instance);
  if (data == nullptr || data->valid == 0 || data->resolution == nullptr) return false;
  return data->resolution->Switch();
}
