// The screen-device and cursor services, found at run time in the
// ApplicationServices framework. A failed load or lookup is not remembered:
// the next call tries again, so a framework that appears later is used.
#include "rl/ScreenDevices.h"

#include "platform/CoreServices.h"

namespace {

// Loaded once, then kept until the process ends.
CFBundleRef ApplicationServicesFramework = nullptr;

DMGetFirstScreenDeviceProc _DMGetFirstScreenDevice = nullptr;
DMGetNextScreenDeviceProc _DMGetNextScreenDevice = nullptr;
GetMainDeviceProc _GetMainDevice = nullptr;
HideCursorProc _HideCursor = nullptr;
ShowCursorProc _ShowCursor = nullptr;

// The service's entry point, looked up while it is still unknown.
template <typename Proc>
Proc Resolve(Proc& entry, const char* name) {
  if (entry == nullptr) {
    if (ApplicationServicesFramework == nullptr)
      ApplicationServicesFramework = LoadFrameworkBundle(CFSTR("ApplicationServices.framework"));
    if (ApplicationServicesFramework != nullptr)
      entry = reinterpret_cast<Proc>(CFBundleGetFunctionPointerForName(ApplicationServicesFramework, CFSTR(name)));
  }
  return entry;
}

Boolean AsByte(Boolean value) { return value ? 1 : 0; }

}  // namespace

CFBundleRef LoadFrameworkBundle(SInt16 domain, CFStringRef name) {
  FSRef folder;
  if (FSFindFolder(domain, kFrameworksFolderType, true, &folder) != noErr) return nullptr;

  CFURLRef folderURL = CFURLCreateFromFSRef(kCFAllocatorSystemDefault, &folder);
  if (folderURL == nullptr) return nullptr;

  CFURLRef bundleURL = CFURLCreateCopyAppendingPathComponent(kCFAllocatorSystemDefault, folderURL, name, false);
  if (bundleURL == nullptr) {
    CFRelease(folderURL);
    return nullptr;
  }

  CFBundleRef bundle = CFBundleCreate(kCFAllocatorSystemDefault, bundleURL);
  if (bundle != nullptr && !CFBundleLoadExecutable(bundle)) {
    CFRelease(bundle);
    bundle = nullptr;
  }

  CFRelease(bundleURL);
  CFRelease(folderURL);
  return bundle;
}

CFBundleRef LoadFrameworkBundle(CFStringRef name) { return LoadFrameworkBundle(kOnAppropriateDisk, name); }

GDHandle DMGetFirstScreenDevice(Boolean activeOnly) {
  if (Resolve(_DMGetFirstScreenDevice, "DMGetFirstScreenDevice") == nullptr) return nullptr;
  return _DMGetFirstScreenDevice(AsByte(activeOnly));
}

GDHandle DMGetNextScreenDevice(GDHandle device, Boolean activeOnly) {
  if (Resolve(_DMGetNextScreenDevice, "DMGetNextScreenDevice") == nullptr) return nullptr;
  return _DMGetNextScreenDevice(device, AsByte(activeOnly));
}

GDHandle GetMainDevice() {
  if (Resolve(_GetMainDevice, "GetMainDevice") == nullptr) return nullptr;
  return _GetMainDevice();
}

void HideCursor() {
  if (Resolve(_HideCursor, "HideCursor") != nullptr) _HideCursor();
}

void ShowCursor() {
  if (Resolve(_ShowCursor, "ShowCursor") != nullptr) _ShowCursor();
}
