// Drives the simulated screens the way a plug-in does, for the exit-file
// tests: captures, switches and fades screen 1 and hides the cursor in
// main(); a static object releases the capture and shows the cursor when
// the program's statics are destroyed, after main() has returned, as a
// host's cleanup would. QJV_PROBE_KEEP=1 keeps the program's changes;
// QJV_PROBE_NO_CLEANUP=1 leaves the capture and the hidden cursor too.
#include <cstdio>
#include <cstdlib>

#include "platform/Lifetime.h"

#include "platform/CoreGraphics.h"
#include "platform/CoreServices.h"
#include "platform/Quickdraw.h"

namespace {

CFBundleRef Framework() {
  FSRef folder;
  if (FSFindFolder(kOnAppropriateDisk, kFrameworksFolderType, true, &folder) != noErr) return nullptr;
  CFURLRef folderURL = CFURLCreateFromFSRef(kCFAllocatorSystemDefault, &folder);
  CFURLRef url = CFURLCreateCopyAppendingPathComponent(kCFAllocatorSystemDefault, folderURL,
                                                       CFSTR("ApplicationServices.framework"), false);
  CFBundleRef bundle = CFBundleCreate(kCFAllocatorSystemDefault, url);
  CFRelease(url);
  CFRelease(folderURL);
  return bundle;
}

struct Cleanup {
  CFBundleRef framework;
  ~Cleanup() {
    if (std::getenv("QJV_PROBE_NO_CLEANUP") != nullptr) return;
    CGDisplayRelease(1);
    if (auto show = reinterpret_cast<ShowCursorProc>(CFBundleGetFunctionPointerForName(framework, CFSTR("ShowCursor"))))
      show();
  }
};

}  // namespace

int main() {
  // The first allocations, before any display call: the configuration's
  // countdown already holds for them.
  Ptr first = NewPtr(8), second = NewPtr(8);
  std::fprintf(stderr, "allocations: %d %d\n", first != nullptr, second != nullptr);
  DisposePtr(first);
  DisposePtr(second);
  CFBundleRef framework = Framework();
  if (framework == nullptr) {
    std::fprintf(stderr, "probe: no framework\n");
    return 1;
  }
  static Cleanup cleanup{framework};
  if (std::getenv("QJV_PROBE_KEEP") != nullptr) qjv::platform::KeepProgramChanges(true);

  CGDisplayCapture(1);
  if (CFArrayRef modes = CGDisplayAvailableModes(1); modes != nullptr && CFArrayGetCount(modes) > 1)
    CGDisplaySwitchToMode(1, static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(modes, 1)));
  float red[256], green[256], blue[256];
  for (int i = 0; i < 256; ++i) {
    red[i] = i < 128 ? 0.0f : i < 255 ? 0.5f : 1.0f;
    green[i] = 0.25f;
    blue[i] = 0.75f;
  }
  CGSetDisplayTransferByTable(1, 256, red, green, blue);
  if (auto hide = reinterpret_cast<HideCursorProc>(CFBundleGetFunctionPointerForName(framework, CFSTR("HideCursor"))))
    hide();
  return 0;
}
