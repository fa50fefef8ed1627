// Vertical blanks from the Present extension, reported per display.
#include "x11_present.h"

#include <xcb/present.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qjv::x11 {
namespace {

// Whether `nowNs` lies more than `span` after `thenNs`. A moment after the
// one asked about (a report of a blank that came while the query was on its
// way, a request sent by another thread) is not long ago.
bool LongAfter(uint64_t nowNs, uint64_t thenNs, uint64_t span) {
  return nowNs > thenNs && nowNs - thenNs > span;
}

}  // namespace

PresentBlanks::~PresentBlanks() {
  for (auto& [id, watch] : watches_)
    if (watch.queue != nullptr) xcb_unregister_for_special_event(connection_, watch.queue);
}

bool PresentBlanks::Ready(xcb_connection_t* connection) {
  if (state_ != State::kUnknown) return state_ == State::kReady;
  state_ = State::kMissing;
  if (connection == nullptr || xcb_connection_has_error(connection) != 0) return false;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_present_id);
  if (extension == nullptr || extension->present == 0) return false;
  xcb_present_query_version_reply_t* version =
      xcb_present_query_version_reply(connection, xcb_present_query_version(connection, 1, 0), nullptr);
  if (version == nullptr) return false;
  std::free(version);
  connection_ = connection;
  state_ = State::kReady;
  return true;
}

void PresentBlanks::Drop(Watch& watch) {
  if (watch.queue != nullptr) xcb_unregister_for_special_event(connection_, watch.queue);
  if (watch.window != XCB_NONE) xcb_destroy_window(connection_, watch.window);
  watch = Watch{};
}

PresentBlanks::Watch* PresentBlanks::WatchFor(xcb_window_t root, uint32_t id, int x, int y, uint32_t width,
                                              uint32_t height, bool* fresh) {
  Watch& watch = watches_[id];
  if (watch.window != XCB_NONE && watch.x == x && watch.y == y && watch.width == width && watch.height == height)
    return &watch;
  // New, or the CRTC moved: another CRTC may now lie under the window, with
  // another counter and clock, so everything starts afresh.
  Drop(watch);
  *fresh = true;
  if (width == 0 || height == 0) return nullptr;
  // Unmapped: Present answers for the CRTC the window lies on all the same.
  watch.window = xcb_generate_id(connection_);
  const uint32_t overrideRedirect = 1;
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, watch.window, root, static_cast<int16_t>(x),
                    static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
  watch.x = x;
  watch.y = y;
  watch.width = width;
  watch.height = height;
  watch.eventId = xcb_generate_id(connection_);
  xcb_present_select_input(connection_, watch.eventId, static_cast<xcb_window_t>(watch.window),
                           XCB_PRESENT_EVENT_MASK_COMPLETE_NOTIFY);
  watch.queue = xcb_register_for_special_xge(connection_, &xcb_present_id, watch.eventId, nullptr);
  return &watch;
}

void PresentBlanks::Ask(Watch& watch, uint32_t remainder) {
  xcb_present_notify_msc(connection_, static_cast<xcb_window_t>(watch.window), ++watch.serial, 0, kAhead, remainder);
}

void PresentBlanks::Take(Watch& watch, platform::BlankReports* out) {
  if (watch.queue == nullptr) return;
  while (xcb_generic_event_t* event = xcb_poll_for_special_event(connection_, watch.queue)) {
    const auto* generic = reinterpret_cast<const xcb_present_generic_event_t*>(event);
    if (generic->evtype == XCB_PRESENT_COMPLETE_NOTIFY) {
      const auto* complete = reinterpret_cast<const xcb_present_complete_notify_event_t*>(event);
      if (complete->kind == XCB_PRESENT_COMPLETE_KIND_NOTIFY_MSC) {
        // The request for this remainder is answered: its next frame is
        // asked for by this call or a later one (Read).
        watch.answered |= 1u << (complete->msc % kAhead);
        // Requests sent afresh may answer one frame twice; the core takes
        // each frame once.
        if (complete->ust != 0) {
          const uint64_t at = complete->ust * 1000;
          out->reports.push_back(platform::BlankReport{complete->msc, at});
          watch.heard = std::max(watch.heard, at);
        }
      }
    }
    std::free(event);
  }
}

void PresentBlanks::Request(Watch& watch, uint64_t nowNs) {
  // Nothing heard lately (nothing yet, or the requests went with a CRTC that
  // went dark): ask for the next frames afresh, one request per remainder.
  if (watch.askedAt != 0 && !LongAfter(nowNs, std::max(watch.heard, watch.askedAt), kAskAgain)) return;
  for (uint32_t remainder = 0; remainder < kAhead; ++remainder) Ask(watch, remainder);
  watch.answered = 0;
  watch.askedAt = nowNs;
}

platform::Result PresentBlanks::Read(xcb_connection_t* connection, xcb_window_t root, uint32_t id, int x, int y,
                                     uint32_t width, uint32_t height, uint64_t nowNs, platform::BlankReports* out) {
  if (!Ready(connection) || xcb_connection_has_error(connection_) != 0) return platform::Status::kNotAvailable;
  bool fresh = false;
  Watch* watch = WatchFor(root, id, x, y, width, height, &fresh);
  if (fresh) out->restarted = true;
  if (watch == nullptr) return platform::Status::kNotAvailable;
  Take(*watch, out);
  if (!out->takeOnly) {
    // The answered requests' next frames. Not in a call that only takes
    // what came: the dummy driver reports a blank by a timer it sets when
    // asked, on whole milliseconds, so a blank asked for the moment the
    // one before was read (as a waiting thread reads it) is reported early
    // or late by the same amount every time.
    for (uint32_t remainder = 0; remainder < kAhead; ++remainder)
      if ((watch->answered & (1u << remainder)) != 0) Ask(*watch, remainder);
    watch->answered = 0;
  }
  out->requestsLeft = watch->answered != 0;
  Request(*watch, nowNs);
  xcb_flush(connection_);
  return platform::Status::kOk;
}

}  // namespace qjv::x11
