// The C++ interface over the display library and the platform's tools API.
#include "qjv/Screens.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/CoreGraphics.h"
#include "platform/Tools.h"
#include "rl/ResolutionLibrary.h"

namespace qjv {
namespace {

// Turns the platform's display list into plain Screen values and carries out their operations.
// Switching and retrace calls open a display library reference from the screen's rectangle, while
// gamma calls go to the platform by display id. A Screen is only a copy, so fades and per-frame
// callbacks keep their state in process-wide tables, each behind its own lock. Fade takes its
// starting ramp through Gamma and installs each step through SetGamma. Install registers a
// callback before its procedure exists, and RetraceHandle::Reset takes the two down in the
// opposite order. ScreensWatch polls a generation number on its own thread.
class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "qjv.display"; }
  std::string message(int code) const override { return RLStatusText(code); }
};

std::error_code Code(SInt32 status) {
  return status == 0 ? std::error_code() : std::error_code(status, DisplayCategory());
}

Mode ModeOf(const platform::DisplayModeInfo& info) {
  Mode mode;
  mode.id = info.mode;
  mode.width = static_cast<int>(info.width);
  mode.height = static_cast<int>(info.height);
  mode.refreshRate = info.refreshRate;
  mode.depth = static_cast<int>(info.bitsPerPixel);
  mode.safe = info.safe;
  mode.interlaced = info.interlaced;
  mode.panning = info.panning;
  mode.doubleScan = info.doubleScan;
  mode.backendName = info.serverName;
  mode.backendId = info.serverId;
  mode.pixelClock = info.pixelClock;
  return mode;
}

// The screen's rectangle as the display library takes it.
Rect RectOf(const Bounds& b) {
  // Right and bottom are exclusive edges: x 1920 with width 1280 gives left 1920 and right 3200.
  // Each edge has to fit in 16 bits.
  Rect rect;
  rect.top = static_cast<SInt16>(b.y);
  rect.left = static_cast<SInt16>(b.x);
  rect.bottom = static_cast<SInt16>(b.y + b.height);
  rect.right = static_cast<SInt16>(b.x + b.width);
  return rect;
}

// A screen reference for the length of one call.
class ScreenRef {
 public:
  explicit ScreenRef(const Screen& screen) {
    const Rect rect = RectOf(screen.bounds);
    ref_ = NewScreenRef(&rect, &status_);
    // A null reference with status 0 would reach callers as success, since they return
    // Code(status()) when get() is null.
    if (ref_ == nullptr && status_ == 0) status_ = kRLNoScreenRef;
  }
  ~ScreenRef() { DisposeScreenRef(ref_); }
  ScreenRef(const ScreenRef&) = delete;
  ScreenRef& operator=(const ScreenRef&) = delete;
  RLDisplay* get() const { return ref_; }
  SInt32 status() const { return status_; }
  // Leaves null behind, so the destructor does not dispose a reference the caller now owns.
  RLDisplay* release() { return std::exchange(ref_, nullptr); }

 private:
  RLDisplay* ref_ = nullptr;
  SInt32 status_ = 0;
};

// What fades start from: each screen's ramp as this process first found it,
// and the intensity of its last fade.
struct FadeState {
  // Steps are computed from this ramp and not from the one on screen, so repeated fades do not
  // compound.
  Ramp base;
  double intensity = 1.0;
};
// These tables are never freed: a handle or screen held in static storage
// may still use them while the process ends.
std::mutex& FadeLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<uint32_t, FadeState>& Fades() {
  static auto* fades = new std::map<uint32_t, FadeState>;
  return *fades;
}

// The per-frame callbacks by the number the display library hands back to
// them. A callback is looked up under the lock and run outside it; it is
// removed only after its procedure has ended, so the pointer stays good.
std::mutex& CallbackLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<SInt32, std::function<void()>*>& Callbacks() {
  static auto* callbacks = new std::map<SInt32, std::function<void()>*>;
  return *callbacks;
}
// Read and advanced only under CallbackLock.
SInt32 nextCallback = 1;

void RunCallback(SInt32 number) {
  std::function<void()>* callback = nullptr;
  {
    std::lock_guard<std::mutex> guard(CallbackLock());
    auto found = Callbacks().find(number);
    if (found != Callbacks().end()) callback = found->second;
  }
  // The mutex is not recursive: if it were still held here, a callback that installs another one
  // would block on itself.
  if (callback != nullptr) (*callback)();
}

}  // namespace

const std::error_category& DisplayCategory() {
  // Error categories compare by address, so every code must refer to this one object.
  static const auto* category = new Category;
  return *category;
}

// Five entries give 0, 0.25, 0.5, 0.75 and 1. A single entry is 0, as the division would be 0/0,
// and zero entries give an empty ramp.
Ramp Ramp::Identity(size_t entries) {
  Ramp ramp;
  ramp.red.resize(entries);
  for (size_t i = 0; i < entries; ++i)
    ramp.red[i] = entries > 1 ? static_cast<float>(static_cast<double>(i) / static_cast<double>(entries - 1)) : 0.0f;
  ramp.green = ramp.red;
  ramp.blue = ramp.red;
  return ramp;
}

std::vector<Screen> Screens() {
  std::vector<platform::DisplayListing> listings = platform::ListDisplays();
  // BASIC's numbering: the main screen, then the other active ones.
  std::stable_partition(listings.begin(), listings.end(),
                        [](const platform::DisplayListing& d) { return d.active && d.main; });
  // Both partitions are stable, so the rest keeps the list's order. An inactive C, an active B and
  // the main A become A, C, B and then A, B, C, numbered -1 for C and 0 and 1 for A and B.
  std::stable_partition(listings.begin(), listings.end(), [](const platform::DisplayListing& d) { return d.active; });
  std::vector<Screen> screens;
  int number = 0;
  for (const platform::DisplayListing& d : listings) {
    Screen screen;
    screen.id = d.id;
    screen.active = d.active;
    screen.main = d.active && d.main;
    screen.number = d.active ? number++ : -1;
    screen.name = platform::DisplayName(d.id);
    screen.bounds = Bounds{d.x, d.y, d.width, d.height};
    for (const platform::DisplayModeInfo& info : platform::DisplayModes(d.id)) screen.modes.push_back(ModeOf(info));
    platform::DisplayModeInfo current;
    // Without a current mode, `current` keeps its default id of -1, which Switch refuses.
    if (platform::DisplayCurrentMode(d.id, &current)) {
      screen.hasCurrent = true;
      screen.current = ModeOf(current);
    }
    screen.gammaSize = platform::DisplayGammaSize(d.id);
    screens.push_back(std::move(screen));
  }
  return screens;
}

std::error_code Screen::Switch(const Mode& mode) const {
  if (mode.id < 0 || mode.depth <= 0) return Code(kRLBadParameter);
  ScreenRef ref(*this);
  if (ref.get() == nullptr) return Code(ref.status());
  return Code(SetResolutionAndColorDepth(ref.get(), static_cast<SInt32>(mode.id), static_cast<UInt32>(mode.depth)));
}

std::error_code Screen::Gamma(Ramp& ramp) const {
  const uint32_t size = platform::DisplayGammaSize(id);
  if (size == 0) return Code(kCGErrorNoneAvailable);
  // Filled apart from the caller's ramp, which therefore stays unchanged on every error return.
  Ramp read;
  read.red.resize(size);
  read.green.resize(size);
  read.blue.resize(size);
  UInt32 count = 0;
  const CGError error =
      CGGetDisplayTransferByTable(id, size, read.red.data(), read.green.data(), read.blue.data(), &count);
  if (error != kCGErrorSuccess) return Code(error);
  if (count == 0) return Code(kCGErrorNoneAvailable);
  // Drops entries the platform did not fill; they would otherwise stay in the ramp as zeros.
  read.red.resize(count);
  read.green.resize(count);
  read.blue.resize(count);
  ramp = std::move(read);
  return {};
}

std::error_code Screen::SetGamma(const Ramp& ramp) const {
  // The platform call takes one count for all three channels, so a shorter green or blue would be
  // read past its end.
  if (ramp.size() < 2 || ramp.green.size() != ramp.size() || ramp.blue.size() != ramp.size())
    return Code(kRLBadParameter);
  return Code(CGSetDisplayTransferByTable(id, static_cast<UInt32>(ramp.size()), ramp.red.data(), ramp.green.data(),
                                          ramp.blue.data()));
}

std::error_code Screen::Fade(Color color, double intensity, std::chrono::milliseconds duration) const {
  // Checked before clamping, because NaN fails both of clamp's comparisons and would pass through.
  if (!std::isfinite(intensity) || !std::isfinite(color.red) || !std::isfinite(color.green) ||
      !std::isfinite(color.blue))
    return Code(kRLBadParameter);
  intensity = std::clamp(intensity, 0.0, 1.0);
  Ramp base;
  double from = 1.0;
  {
    // Held across the first read of the ramp, so two first fades of a screen cannot each store a
    // base. It is released before the steps, which sleep.
    std::lock_guard<std::mutex> guard(FadeLock());
    auto found = Fades().find(id);
    // A screen whose ramp size changed (another configuration, another
    // server) starts afresh.
    if (found != Fades().end() && found->second.base.size() != platform::DisplayGammaSize(id)) {
      Fades().erase(found);
      found = Fades().end();
    }
    if (found == Fades().end()) {
      FadeState state;
      // The base is whatever ramp is installed at the first fade, including one set earlier
      // through SetGamma.
      if (std::error_code error = Gamma(state.base)) return error;
      found = Fades().emplace(id, std::move(state)).first;
    }
    base = found->second.base;
    from = found->second.intensity;
  }
  const double levels[3] = {std::clamp(color.red, 0.0, 1.0), std::clamp(color.green, 0.0, 1.0),
                            std::clamp(color.blue, 0.0, 1.0)};
  // Blends base and colour by level: an entry of 0.8 toward 0.2 at level 0.25 gives 0.2 + 0.15 =
  // 0.35. The level is recorded only after a successful install, so the next fade starts from one
  // that was shown.
  auto install = [&](double level) {
    Ramp ramp = base;
    std::vector<float>* channels[3] = {&ramp.red, &ramp.green, &ramp.blue};
    const std::vector<float>* sources[3] = {&base.red, &base.green, &base.blue};
    for (int c = 0; c < 3; ++c)
      for (size_t i = 0; i < ramp.size(); ++i)
        (*channels[c])[i] = static_cast<float>((*sources[c])[i] * level + levels[c] * (1.0 - level));
    std::error_code error = SetGamma(ramp);
    if (!error) {
      std::lock_guard<std::mutex> guard(FadeLock());
      Fades()[id].intensity = level;
    }
    return error;
  };
  using Clock = std::chrono::steady_clock;
  const auto step = std::chrono::microseconds(16667);
  const auto start = Clock::now();
  // Whole steps only: 500 ms gives 29, of which the loop installs 28 and the final call the
  // target. Under 16.667 ms gives 0, which acts at once.
  const long steps = duration.count() <= 0 ? 0 : static_cast<long>(std::chrono::microseconds(duration) / step);
  for (long k = 1; k < steps; ++k) {
    // Deadlines count from the start, so time spent installing does not add up over the fade.
    std::this_thread::sleep_until(start + k * step);
    // Only the level is interpolated; the new colour applies from the first step.
    if (std::error_code error = install(from + (intensity - from) * static_cast<double>(k) / steps)) return error;
  }
  if (steps > 0) std::this_thread::sleep_until(start + duration);
  return install(intensity);
}

std::error_code Screen::WaitForRetrace() const {
  ScreenRef ref(*this);
  if (ref.get() == nullptr) return Code(ref.status());
  return Code(ref.get()->WaitForVerticalRetrace());
}

// Lives on the heap so that moving a handle leaves `callback` in place; the callback table points
// at it.
struct RetraceHandle::State {
  RLDisplay* ref = nullptr;
  RetraceProc* procedure = nullptr;
  SInt32 number = 0;
  std::function<void()> callback;
};

RetraceHandle Screen::Install(std::function<void()> callback) const {
  RetraceHandle handle;
  ScreenRef ref(*this);
  if (ref.get() == nullptr) {
    handle.error_ = Code(ref.status());
    return handle;
  }
  auto state = std::make_unique<RetraceHandle::State>();
  state->callback = std::move(callback);
  {
    std::lock_guard<std::mutex> guard(CallbackLock());
    state->number = nextCallback++;
    // Registered first, because the procedure may run before the install call returns.
    Callbacks()[state->number] = &state->callback;
  }
  state->procedure = ref.get()->InstallVerticalRetraceProcedure(&RunCallback, state->number);
  if (state->procedure == nullptr) {
    std::lock_guard<std::mutex> guard(CallbackLock());
    // The entry points into `state`, which is freed on return.
    Callbacks().erase(state->number);
    handle.error_ = Code(kRLNoRefreshRate);
    return handle;
  }
  // Keeps the reference alive past this call; Reset needs it to dispose the procedure.
  state->ref = ref.release();
  handle.state_ = std::move(state);
  return handle;
}

RetraceHandle::RetraceHandle(RetraceHandle&& other) noexcept
    : state_(std::move(other.state_)), error_(other.error_) {}

RetraceHandle& RetraceHandle::operator=(RetraceHandle&& other) noexcept {
  if (this != &other) {
    // Replacing state_ directly would free the callback while its procedure and table entry still
    // exist.
    Reset();
    state_ = std::move(other.state_);
    error_ = other.error_;
  }
  return *this;
}

RetraceHandle::~RetraceHandle() { Reset(); }

void RetraceHandle::Reset() {
  if (!state_) return;
  // Ends and frees the procedure (no callback runs after this returns), then
  // the reference it was installed through.
  state_->ref->DisposeVerticalRetraceProcedure(state_->procedure);
  DisposeScreenRef(state_->ref);
  {
    std::lock_guard<std::mutex> guard(CallbackLock());
    Callbacks().erase(state_->number);
  }
  // Freed last, since until here the table pointed into it.
  state_.reset();
}

// The thread holds a plain pointer to this, so it must stay put when the watch moves and outlive
// the thread. `lock` guards `stop`.
struct ScreensWatch::State {
  std::function<void()> callback;
  std::chrono::milliseconds interval;
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;
};

ScreensWatch::ScreensWatch(std::function<void()> callback, std::chrono::milliseconds interval)
    : state_(std::make_unique<State>()) {
  state_->callback = std::move(callback);
  // A zero or negative interval would make the wait return at once and the thread spin.
  state_->interval = std::max(interval, std::chrono::milliseconds(1));
  State* state = state_.get();
  // Read before the thread starts, so a change made while it is starting still counts as new.
  const uint64_t first = platform::DisplaysGeneration();
  state->thread = std::thread([state, first] {
    uint64_t seen = first;
    std::unique_lock<std::mutex> guard(state->lock);
    // The wait yields `stop`: false on a timeout, which leads to a poll, and true to end. Testing
    // it before sleeping also catches a stop set during the callback.
    while (!state->wake.wait_for(guard, state->interval, [state] { return state->stop; })) {
      // Unlocked while polling and calling back, so Reset can set `stop` meanwhile. Several
      // changes within one interval give one callback.
      guard.unlock();
      const uint64_t now = platform::DisplaysGeneration();
      if (now != seen) {
        seen = now;
        state->callback();
      }
      guard.lock();
    }
  });
}

ScreensWatch::ScreensWatch(ScreensWatch&& other) noexcept : state_(std::move(other.state_)) {}

ScreensWatch& ScreensWatch::operator=(ScreensWatch&& other) noexcept {
  if (this != &other) {
    // Destroying a State whose thread is still joinable would terminate the program.
    Reset();
    state_ = std::move(other.state_);
  }
  return *this;
}

ScreensWatch::~ScreensWatch() { Reset(); }

// Must not run on the watch's own thread, as from its callback: a thread cannot join itself. A
// second call does nothing.
void ScreensWatch::Reset() {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->stop = true;
  }
  state_->wake.notify_all();
  // Waits for a running callback to finish; only then may the state the thread uses be freed.
  state_->thread.join();
  state_.reset();
}

}  // namespace qjv
