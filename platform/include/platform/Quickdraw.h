// The screen-device record and the screen-device and cursor services of
// the ApplicationServices framework. Clients load the framework at run time
// and look these names up; the types are shared here.
#pragma once

#include "platform/MacTypes.h"

// What this header declares is the platform library's exported API.
#pragma GCC visibility push(default)

#ifdef __cplusplus
extern "C" {
#endif

// The screen-device record. Only gdRect is meaningful to clients; the
// fields before it keep it at byte 34 on the 32-bit build.
// 68k alignment on the 32-bit build; natural alignment on the 64-bit one.
#if !defined(__LP64__)
#pragma pack(push, 2)
#endif
struct GDevice {
  SInt16 gdRefNum;
  SInt16 gdID;
  SInt16 gdType;
  void* gdITable;
  SInt16 gdResPref;
  void* gdSearchProc;
  void* gdCompProc;
  SInt16 gdFlags;
  void* gdPMap;
  SInt32 gdRefCon;
  struct GDevice** gdNextGD;
  struct Rect gdRect;
  SInt32 gdMode;
  SInt16 gdCCBytes;
  SInt16 gdCCDepth;
  void* gdCCXData;
  void* gdCCXMask;
  void* gdExt;
};
#if !defined(__LP64__)
#pragma pack(pop)
#endif
typedef struct GDevice* GDPtr;
typedef GDPtr* GDHandle;

#if !defined(__LP64__)
static_assert(offsetof(struct GDevice, gdRect) == 34, "the device rectangle sits at byte 34");
#endif

typedef GDHandle (*DMGetFirstScreenDeviceProc)(Boolean activeOnly);
typedef GDHandle (*DMGetNextScreenDeviceProc)(GDHandle device, Boolean activeOnly);
typedef GDHandle (*GetMainDeviceProc)(void);
typedef void (*HideCursorProc)(void);
typedef void (*ShowCursorProc)(void);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
