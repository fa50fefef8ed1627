// The class definitions of DisplayQJV and ResolutionQJV with their property
// and method tables. The host reads every property straight from the
// instance data at the offset an entry gives.
#include <stddef.h>

#include "classes/Display.h"
#include "classes/Resolution.h"
#include "Wrappers.h"
#include "host/PluginShell.h"
#include "host/REALplugin.h"

namespace {

// A read-only property that the host's standard getter reads at `offset`.
REALproperty Property(const char* name, const char* type, size_t offset) {
  // The offset travels in the getter's parameter slot, and the null after the getter leaves the
  // property without a setter. The offset must come from the same struct whose size the class
  // definition gives, or the getter reads the wrong bytes.
  return REALproperty{nullptr, name, type, 0, REALstandardGetter, nullptr, static_cast<intptr_t>(offset),
                      nullptr, 0, nullptr};
}

// The cast drops the function's signature, so the compiler cannot check a wrapper against the
// BASIC declaration beside it. Change the parameters or the result of one and the other must
// follow.
template <typename F>
REALproc Proc(F function) {
  return reinterpret_cast<REALproc>(function);
}

// These fields hold what Display::UpdateData last wrote, so after SetDepth they keep the old
// values until Update is called. GammaIntensity is in thousandths: an intensity of 0.75 reads as
// 750.
REALproperty DisplayProperties[] = {
    Property("DisplayNum", "Integer", offsetof(DisplayData, displayNum)),
    Property("Left", "Integer", offsetof(DisplayData, left)),
    Property("Top", "Integer", offsetof(DisplayData, top)),
    Property("Width", "Integer", offsetof(DisplayData, width)),
    Property("Height", "Integer", offsetof(DisplayData, height)),
    Property("Depth", "Integer", offsetof(DisplayData, depth)),
    Property("Hz", "Integer", offsetof(DisplayData, hz)),
    Property("GammaIntensity", "Integer", offsetof(DisplayData, gammaIntensity)),
    Property("GammaColor", "Color", offsetof(DisplayData, gammaColor)),
};

// Overloads share a BASIC name and differ in their parameters. The A and B endings follow no
// common rule: ResolutionCount takes a depth in B, the two resolution searches take it in A.
// CanDepth tests bits, so CanDepth(40) is true when either 8 or 32 is offered. The ticks of
// FadeGammaTo are thousandths of a second: 500 gives a fade of 0.5 s.
REALmethodDefinition DisplayMethods[] = {
    {Proc(WrapDisResolutionCountA), nullptr, "ResolutionCount(safe As Boolean) As Integer", 0},
    {Proc(WrapDisResolutionCountB), nullptr, "ResolutionCount(depth As Integer, safe As Boolean) As Integer", 0},
    {Proc(WrapDisGetResolution), nullptr, "GetResolution(num As Integer) As ResolutionQJV", 0},
    {Proc(WrapDisGetCurrentResolution), nullptr, "GetCurrentResolution As ResolutionQJV", 0},
    {Proc(WrapDisGetBestResolutionA), nullptr,
     "GetBestResolution(width As Integer, height As Integer, depth As Integer, safe As Boolean) As ResolutionQJV", 0},
    {Proc(WrapDisGetBestResolutionB), nullptr,
     "GetBestResolution(width As Integer, height As Integer, safe As Boolean) As ResolutionQJV", 0},
    {Proc(WrapDisGetLargestResolutionA), nullptr,
     "GetLargestResolution(depth As Integer, safe As Boolean) As ResolutionQJV", 0},
    {Proc(WrapDisGetLargestResolutionB), nullptr, "GetLargestResolution(safe As Boolean) As ResolutionQJV", 0},
    {Proc(WrapDisSwitchTo), nullptr,
     "SwitchTo(width As Integer, height As Integer, depth As Integer, safe As Boolean) As Boolean", 0},
    {Proc(WrapDisHasDepth), nullptr, "CanDepth(depth As Integer) As Boolean", 0},
    {Proc(WrapDisSetDepth), nullptr, "SetDepth(depth As Integer) As Boolean", 0},
    {Proc(WrapDisFadeGamma), nullptr, "FadeGamma(intensity As Integer, col As Color)", 0},
    {Proc(WrapDisFadeGammaTo), nullptr, "FadeGammaTo(intensity As Integer, col As Color, ticks As Integer)", 0},
    {Proc(WrapGetNativeGamma), Proc(WrapSetNativeGamma), "NativeGamma as memoryblock", 0},
    {Proc(WrapUpdateData), nullptr, "Update", 0},
};

// Offsets here are into ResolutionData; one taken from DisplayData would compile just as well and
// read another field.
REALproperty ResolutionProperties[] = {
    Property("DisplayNum", "Integer", offsetof(ResolutionData, displayNum)),
    Property("ResolutionNum", "Integer", offsetof(ResolutionData, resolutionNum)),
    Property("IsSafe", "Boolean", offsetof(ResolutionData, isSafe)),
    Property("Left", "Integer", offsetof(ResolutionData, left)),
    Property("Top", "Integer", offsetof(ResolutionData, top)),
    Property("Width", "Integer", offsetof(ResolutionData, width)),
    Property("Height", "Integer", offsetof(ResolutionData, height)),
    Property("Depth", "Integer", offsetof(ResolutionData, depth)),
    Property("Hz", "Integer", offsetof(ResolutionData, hz)),
};

REALmethodDefinition ResolutionMethods[] = {
    {Proc(WrapResSwitch), nullptr, "Switch As Boolean", 0},
};

// Taking the array by reference lets the compiler deduce its length, so a new table entry is
// counted by itself and a plain pointer is refused.
template <typename T, size_t N>
constexpr uint32_t Count(T (&)[N]) {
  return static_cast<uint32_t>(N);
}

}  // namespace

// DisplayDataOf passes this definition's address to the host to find an instance's DisplayData.
// The constructor only clears the valid flag; the methods answer nothing useful until a Display
// attaches itself through UpdateData. The destructor deletes that Display.
REALclassDefinition DisplayClass = {
    kCurrentREALControlVersion, "DisplayQJV", nullptr, sizeof(DisplayData), 0,
    WrapDisConstructor, WrapDisDestructor,
    DisplayProperties, Count(DisplayProperties),
    DisplayMethods, Count(DisplayMethods),
};

// The class name must stay the one that the declarations in DisplayMethods give as their result
// type.
REALclassDefinition ResolutionClass = {
    kCurrentREALControlVersion, "ResolutionQJV", nullptr, sizeof(ResolutionData), 0,
    WrapResConstructor, WrapResDestructor,
    ResolutionProperties, Count(ResolutionProperties),
    ResolutionMethods, Count(ResolutionMethods),
};
