// Shared helpers of the display classes' tests: simulated screens, the
// plug-in started on the fake host, and the registered methods called the
// way the host calls them.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "../common/SimConfig.h"
#include "FakeHost.h"
#include "classes/Display.h"
#include "classes/Resolution.h"
#include "host/PluginShell.h"
#include "platform/SimControl.h"

namespace classtest {

using nlohmann::json;
using simconfig::Mode;
using simconfig::Screen;

// Loads the screens and starts the plug-in on the fake host (which counts them).
inline void Start(const json& screens) {
  simconfig::Load(screens);
  fakehost::StartPlugin();
}

// The worked example's screen: six list entries from twelve platform modes,
// showing 960 x 720 at 60 Hz in 16 bits.
inline json ExampleModes() {
  return json::array({Mode(1, 640, 480, 60, 8), Mode(2, 640, 480, 60, 16), Mode(3, 640, 480, 60, 32),
                      Mode(4, 640, 480, 75, 16), Mode(5, 640, 480, 75, 32), Mode(6, 800, 600, 60, 8),
                      Mode(7, 800, 600, 60, 16), Mode(8, 800, 600, 60, 32), Mode(9, 1024, 640, 60, 32),
                      Mode(10, 960, 720, 60, 16), Mode(11, 960, 720, 60, 32), Mode(12, 1024, 768, 60, 32, 0)});
}

// A reference held by the test, dropped at the end of the scope.
class Held {
 public:
  Held(REALobject object = nullptr) : object_(object) {}
  ~Held() { reset(); }
  Held(Held&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Held& operator=(Held&& other) noexcept {
    reset();
    object_ = std::exchange(other.object_, nullptr);
    return *this;
  }
  void reset() {
    if (object_) fakehost::Release(std::exchange(object_, nullptr));
  }
  REALobject get() const { return object_; }
  operator REALobject() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  int32_t operator[](const std::string& property) const { return fakehost::Prop(object_, property); }

 private:
  REALobject object_;
};

inline Display* DisplayOf(REALobject instance) {
  return static_cast<DisplayData*>(fakehost::Data(instance))->display;
}

// The registered DisplayQJV and ResolutionQJV methods, by their declarations.
template <typename F>
F Dis(const char* declaration) {
  return fakehost::MethodAs<F>("DisplayQJV", declaration);
}

inline int32_t ResolutionCount(REALobject d, bool safe) {
  return Dis<int32_t (*)(REALobject, unsigned char)>("ResolutionCount(safe As Boolean) As Integer")(d, safe);
}
inline int32_t ResolutionCount(REALobject d, int depth, bool safe) {
  return Dis<int32_t (*)(REALobject, int, unsigned char)>(
      "ResolutionCount(depth As Integer, safe As Boolean) As Integer")(d, depth, safe);
}
inline Held GetResolution(REALobject d, int num) {
  return Dis<REALobject (*)(REALobject, int)>("GetResolution(num As Integer) As ResolutionQJV")(d, num);
}
inline Held GetCurrentResolution(REALobject d) {
  return Dis<REALobject (*)(REALobject)>("GetCurrentResolution As ResolutionQJV")(d);
}
inline Held GetBestResolution(REALobject d, int w, int h, int depth, bool safe) {
  return Dis<REALobject (*)(REALobject, int, int, int, unsigned char)>(
      "GetBestResolution(width As Integer, height As Integer, depth As Integer, safe As Boolean) As "
      "ResolutionQJV")(d, w, h, depth, safe);
}
inline Held GetBestResolution(REALobject d, int w, int h, bool safe) {
  return Dis<REALobject (*)(REALobject, int, int, unsigned char)>(
      "GetBestResolution(width As Integer, height As Integer, safe As Boolean) As ResolutionQJV")(d, w, h, safe);
}
inline Held GetLargestResolution(REALobject d, int depth, bool safe) {
  return Dis<REALobject (*)(REALobject, int, unsigned char)>(
      "GetLargestResolution(depth As Integer, safe As Boolean) As ResolutionQJV")(d, depth, safe);
}
inline Held GetLargestResolution(REALobject d, bool safe) {
  return Dis<REALobject (*)(REALobject, unsigned char)>("GetLargestResolution(safe As Boolean) As ResolutionQJV")(
      d, safe);
}
inline bool SwitchTo(REALobject d, int w, int h, int depth, bool safe) {
  return Dis<bool (*)(REALobject, int, int, int, unsigned char)>(
      "SwitchTo(width As Integer, height As Integer, depth As Integer, safe As Boolean) As Boolean")(d, w, h, depth,
                                                                                                    safe);
}
inline bool CanDepth(REALobject d, int depth) {
  return Dis<bool (*)(REALobject, int)>("CanDepth(depth As Integer) As Boolean")(d, depth);
}
inline bool SetDepth(REALobject d, int depth) {
  return Dis<bool (*)(REALobject, int)>("SetDepth(depth As Integer) As Boolean")(d, depth);
}
inline void FadeGamma(REALobject d, int intensity, int color) {
  Dis<void (*)(REALobject, int, int)>("FadeGamma(intensity As Integer, col As Color)")(d, intensity, color);
}
inline void FadeGammaTo(REALobject d, int intensity, int color, int ms) {
  Dis<void (*)(REALobject, int, int, int)>("FadeGammaTo(intensity As Integer, col As Color, ticks As Integer)")(
      d, intensity, color, ms);
}
inline REALmemoryBlock GetNativeGamma(REALobject d) {
  return Dis<REALmemoryBlock (*)(REALobject)>("NativeGamma as memoryblock")(d);
}
inline void SetNativeGamma(REALobject d, REALmemoryBlock block) {
  fakehost::MethodAs<void (*)(REALobject, REALmemoryBlock)>("DisplayQJV", "NativeGamma as memoryblock", true)(d,
                                                                                                             block);
}
inline void Update(REALobject d) { Dis<void (*)(REALobject)>("Update")(d); }
inline bool Switch(REALobject r) {
  return fakehost::MethodAs<bool (*)(REALobject)>("ResolutionQJV", "Switch As Boolean")(r);
}

// The state of the screen at `index` in the device list.
inline json ScreenState(size_t index = 0) { return json::parse(qjv::sim::StateJson())["screens"].at(index); }
inline json CursorState() { return json::parse(qjv::sim::StateJson())["cursor"]; }

// One channel of a screen's gamma table as the state shows it.
inline std::vector<float> Channel(const json& screen, const char* name) {
  return screen["gamma"][name].get<std::vector<float>>();
}

// Every test starts with no object alive and leaves none behind.
class ClassesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(fakehost::LiveInstances("DisplayQJV"), 0);
    EXPECT_EQ(fakehost::LiveInstances("ResolutionQJV"), 0);
    EXPECT_EQ(fakehost::LiveBlocks(), 0);
  }
};

}  // namespace classtest
