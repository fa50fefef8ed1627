// Simulated screens for the display library's tests, built through the
// display server's control API.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "../common/SimConfig.h"
#include "platform/SimControl.h"
#include "rl/ResolutionLibrary.h"

namespace rltest {

using nlohmann::json;
using simconfig::Load;
using simconfig::Mode;
using simconfig::Screen;

// The state of the screen at `index` in the device list.
inline json ScreenState(size_t index = 0) { return json::parse(qjv::sim::StateJson())["screens"].at(index); }

// The name of a mode record as text.
inline std::string Name(const RLInfo& info) {
  return std::string(reinterpret_cast<const char*>(&info.name[1]), info.name[0]);
}

// A reference to the screen at the origin, released at the end of the scope.
class ScreenRef {
 public:
  explicit ScreenRef(const Rect* bounds = nullptr) : ref_(NewScreenRef(bounds, &error_)) {}
  ~ScreenRef() { DisposeScreenRef(ref_); }
  ScreenRef(const ScreenRef&) = delete;
  ScreenRef& operator=(const ScreenRef&) = delete;
  RLDisplay* get() const { return ref_; }
  RLDisplay* operator->() const { return ref_; }
  SInt32 error() const { return error_; }

 private:
  SInt32 error_ = -12345;
  RLDisplay* ref_;
};

}  // namespace rltest
