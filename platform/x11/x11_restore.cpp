// Puts a journal's layout and ramps back on an X server.
#include "x11_restore.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "GammaResample.h"
#include "x11_calc.h"

namespace qjv::x11 {
namespace {

using platform::journal::Journal;
using platform::journal::Layout;
using platform::journal::LayoutCrtc;
using platform::journal::Ramp;

// Loads the flag afresh on each call, so a connection lost between two steps is noticed before the
// next request goes out.
bool Dead(Connection* connection) { return connection->dead.load(); }

// Asks for the configuration the server already holds, without making it probe the outputs again,
// which can be slow. A result that isn't null belongs to the caller, who frees it with
// XRRFreeScreenResources.
XRRScreenResources* Resources(Connection* connection, Window root) {
  if (Dead(connection)) return nullptr;
  return XRRGetScreenResourcesCurrent(connection->display, root);
}

std::string OutputName(Connection* connection, XRRScreenResources* resources, RROutput output) {
  std::string name;
  if (XRROutputInfo* info = XRRGetOutputInfo(connection->display, resources, output)) {
    // The name is taken by its stated length rather than by a terminator. When the server gives no
    // info the result stays empty, and Joined skips it.
    name.assign(info->name, static_cast<size_t>(info->nameLen));
    XRRFreeOutputInfo(info);
  }
  return name;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    // Empty names leave no stray comma: "HDMI-1", "" and "DP-1" give "HDMI-1,DP-1".
    if (name.empty()) continue;
    if (!out.empty()) out += ",";
    out += name;
  }
  return out;
}

// How a saved CRTC is named in messages: its outputs, else its number.
std::string Shown(const LayoutCrtc& crtc) {
  const std::string names = Joined(crtc.outputNames);
  if (!names.empty()) return names;
  std::ostringstream text;
  text << "CRTC 0x" << std::hex << crtc.crtc;
  return text.str();
}

std::string ModeName(XRRScreenResources* resources, RRMode mode) {
  // Gives the mode's own size, before rotation. A mode the server no longer lists falls through to
  // its id in hex, so a message can still name it.
  for (int i = 0; i < resources->nmode; ++i) {
    const XRRModeInfo& info = resources->modes[i];
    if (info.id != mode) continue;
    return std::to_string(info.width) + "x" + std::to_string(info.height);
  }
  std::ostringstream text;
  text << "0x" << std::hex << mode;
  return text.str();
}

// The size a mode takes on a CRTC with this rotation.
void ModeSize(XRRScreenResources* resources, RRMode mode, uint32_t rotation, uint32_t* width, uint32_t* height) {
  *width = *height = 0;
  for (int i = 0; i < resources->nmode; ++i) {
    if (resources->modes[i].id != mode) continue;
    // Rotation is a bit mask that can also carry reflection bits, so the quarter turns are tested
    // with a mask, not by equality. A 1920x1080 mode under RR_Rotate_90 covers 1080x1920.
    const bool sideways = (rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
    *width = sideways ? resources->modes[i].height : resources->modes[i].width;
    *height = sideways ? resources->modes[i].width : resources->modes[i].height;
    return;
  }
}

LayoutCrtc Describe(Connection* connection, XRRScreenResources* resources, RRCrtc xid) {
  LayoutCrtc crtc;
  crtc.crtc = xid;
  // Mode 0 stands when the server gives no info for the CRTC, so the callers then see it as off.
  crtc.mode = 0;
  if (XRRCrtcInfo* info = XRRGetCrtcInfo(connection->display, resources, xid)) {
    crtc.mode = info->mode;
    crtc.x = info->x;
    crtc.y = info->y;
    crtc.rotation = info->rotation;
    // Ids and names are pushed in step, so entry k of both lists is the same output, in the order
    // the server gave.
    for (int k = 0; k < info->noutput; ++k) {
      crtc.outputs.push_back(info->outputs[k]);
      crtc.outputNames.push_back(OutputName(connection, resources, info->outputs[k]));
    }
    XRRFreeCrtcInfo(info);
  }
  return crtc;
}

// Whether a CRTC shows what was saved: an off CRTC matches an off one
// whatever its position.
bool Same(const LayoutCrtc& now, const LayoutCrtc& saved) {
  if (saved.mode == 0 || saved.outputs.empty()) return now.mode == 0 || now.outputs.empty();
  // A CRTC that is off now has mode 0 and so fails the first test. Outputs are compared by id and
  // in order; their names play no part.
  return now.mode == saved.mode && now.x == saved.x && now.y == saved.y && now.rotation == saved.rotation &&
         now.outputs == saved.outputs;
}

bool SetCrtc(Connection* connection, XRRScreenResources* resources, const LayoutCrtc& crtc) {
  if (Dead(connection)) return false;
  // Drops an error left by an earlier request, so that the TakeError below answers for this call
  // alone.
  ClearError(connection);
  std::vector<RROutput> outputs(crtc.outputs.begin(), crtc.outputs.end());
  // RandR refuses a mode without outputs and outputs without a mode. If either is missing, the
  // request is sent as a complete "off": no mode, no outputs, position 0,0.
  const bool off = crtc.mode == 0 || outputs.empty();
  const int status =
      off ? XRRSetCrtcConfig(connection->display, resources, static_cast<RRCrtc>(crtc.crtc), CurrentTime, 0, 0, None,
                             RR_Rotate_0, nullptr, 0)
          : XRRSetCrtcConfig(connection->display, resources, static_cast<RRCrtc>(crtc.crtc), CurrentTime, crtc.x,
                             crtc.y, static_cast<RRMode>(crtc.mode), static_cast<Rotation>(crtc.rotation),
                             outputs.data(), static_cast<int>(outputs.size()));
  // Success needs both: the status the server replied with and no X error recorded since
  // ClearError.
  return status == RRSetConfigSuccess && TakeError(connection) == 0;
}

// The layout back, the way xrandr changes one: under a grab, CRTCs that
// change are turned off first, the screen takes its old size, then each
// CRTC takes its old configuration.
void RestoreLayout(Connection* connection, Window root, const Layout& layout, const std::vector<uint64_t>& switched,
                   RestoreReport* report) {
  Display* display = connection->display;
  // The grab keeps other clients from changing the layout between reading it here and the last
  // CRTC set. Each way out of this function has to release it while the connection lives, or the
  // other clients stay blocked.
  XGrabServer(display);
  XRRScreenResources* resources = Resources(connection, root);
  if (resources == nullptr) {
    report->failed.push_back("the server gives no screen resources; the layout was not put back");
    if (!Dead(connection)) XUngrabServer(display);
    return;
  }
  // Only the CRTCs the program switched go back; another client's changes
  // to the others since (a move, an output turned off) stay.
  std::vector<std::pair<LayoutCrtc, LayoutCrtc>> changes;  // (saved, now)
  std::vector<LayoutCrtc> after;  // every CRTC as it will be
  // Stays true while the CRTCs the program did not switch are as the journal has them. It decides
  // below between the saved screen size and one computed anew.
  bool othersAsSaved = true;
  // First the CRTCs the journal doesn't know. They are left alone, but go into the list because a
  // computed screen size must still cover them.
  for (int i = 0; i < resources->ncrtc; ++i) {
    const RRCrtc xid = resources->crtcs[i];
    if (std::none_of(layout.crtcs.begin(), layout.crtcs.end(), [xid](const LayoutCrtc& c) { return c.crtc == xid; })) {
      LayoutCrtc now = Describe(connection, resources, xid);
      if (now.mode != 0 && !now.outputs.empty()) othersAsSaved = false;  // a CRTC that is new and on
      after.push_back(std::move(now));
    }
  }
  for (const LayoutCrtc& saved : layout.crtcs) {
    const bool known = std::find(resources->crtcs, resources->crtcs + resources->ncrtc,
                                 static_cast<RRCrtc>(saved.crtc)) != resources->crtcs + resources->ncrtc;
    const bool ours = std::find(switched.begin(), switched.end(), saved.crtc) != switched.end();
    if (!known) {
      // A vanished CRTC counts as a failure when the program had switched it; otherwise there was
      // nothing to put back.
      if (ours) report->failed.push_back(Shown(saved) + ": its CRTC is gone; not put back");
      continue;
    }
    LayoutCrtc now = Describe(connection, resources, static_cast<RRCrtc>(saved.crtc));
    if (!ours) {
      if (!Same(now, saved)) othersAsSaved = false;
      // Entered as it is now, not as saved, because it will not be touched and the screen has to
      // fit where it really is.
      after.push_back(std::move(now));
      continue;
    }
    // Entered even when nothing needs to change, since the bounding box needs this CRTC too.
    after.push_back(saved);
    if (Same(now, saved)) {
      report->done.push_back(Shown(saved) + ": mode as it was already");
      continue;
    }
    // The present state is kept beside the saved one: the first pass below turns it off, and the
    // second falls back to it if the server refuses the saved one.
    changes.emplace_back(saved, std::move(now));
  }
  // The screen takes its old size when everything else is as it was;
  // otherwise the bounding box of the CRTCs, as xrandr would make it.
  int width = layout.width, height = layout.height;
  if (!othersAsSaved) {
    width = height = 0;
    // A CRTC that is on reaches to its position plus its rotated size. With 1920x1080 at +0+0 and
    // 1280x1024 at +1920+0 the result is 3200x1080.
    for (const LayoutCrtc& crtc : after) {
      if (crtc.mode == 0 || crtc.outputs.empty()) continue;
      uint32_t w = 0, h = 0;
      ModeSize(resources, static_cast<RRMode>(crtc.mode), crtc.rotation, &w, &h);
      width = std::max<int>(width, crtc.x + static_cast<int>(w));
      height = std::max<int>(height, crtc.y + static_cast<int>(h));
    }
  }
  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
  XRRGetScreenSizeRange(display, root, &minWidth, &minHeight, &maxWidth, &maxHeight);
  // std::clamp is undefined when its low bound exceeds its high one. The inner max rules that out,
  // and if the range stays at zero the size becomes 0 instead.
  width = std::clamp<int>(width, minWidth, std::max(minWidth, maxWidth));
  height = std::clamp<int>(height, minHeight, std::max(minHeight, maxHeight));
  const bool sizeDiffers = DisplayWidth(display, DefaultScreen(display)) != width ||
                           DisplayHeight(display, DefaultScreen(display)) != height;
  // A size someone else chose is left alone unless a CRTC of ours changes.
  const bool resize = sizeDiffers && (othersAsSaved || !changes.empty());
  if (!changes.empty() || resize) {
    // Off first, so the screen can take its old size and an output can move
    // back to its old CRTC.
    for (const auto& [saved, now] : changes) {
      // Already off, so there is nothing to turn off and no request is sent.
      if (now.mode == 0 || now.outputs.empty()) continue;
      LayoutCrtc off = now;
      off.mode = 0;
      off.outputs.clear();
      // A refusal is noted but does not end the restore; the screen size and the other CRTCs are
      // still tried.
      if (!SetCrtc(connection, resources, off)) report->failed.push_back(Shown(now) + ": could not be turned off");
    }
    // The size has to change between the two passes. The server refuses a screen that cuts off a
    // CRTC still on, and equally a CRTC that reaches past the screen, so one coming back at
    // +1920+0 may need the wider screen first.
    if (resize) {
      ClearError(connection);
      // A saved physical size that isn't positive is replaced by the one Xlib reports.
      XRRSetScreenSize(display, root, width, height, layout.widthMM > 0 ? layout.widthMM : DisplayWidthMM(display, 0),
                       layout.heightMM > 0 ? layout.heightMM : DisplayHeightMM(display, 0));
      if (TakeError(connection) != 0)
        report->failed.push_back("the screen size " + std::to_string(width) + "x" + std::to_string(height) +
                                 " was refused");
      else
        report->done.push_back("screen size " + std::to_string(width) + "x" + std::to_string(height) +
                               (othersAsSaved ? " put back" : " set around the screens"));
    }
    for (const auto& [saved, now] : changes) {
      const bool off = saved.mode == 0 || saved.outputs.empty();
      if (off) {
        // Turned off above, or off already.
        report->done.push_back(Shown(now) + ": turned off again");
        continue;
      }
      // Built before the attempt because both outcomes quote it, for example "mode 1920x1080 at
      // +1920+0".
      const std::string what = "mode " + ModeName(resources, static_cast<RRMode>(saved.mode)) + " at +" +
                               std::to_string(saved.x) + "+" + std::to_string(saved.y);
      if (SetCrtc(connection, resources, saved)) {
        report->done.push_back(Shown(saved) + ": " + what + " put back");
        continue;
      }
      report->failed.push_back(Shown(saved) + ": the server refused " + what);
      // Not left off: back to what it showed before the restore, if it
      // still can be.
      if (now.mode != 0 && !now.outputs.empty() && !SetCrtc(connection, resources, now))
        report->failed.push_back(Shown(now) + ": could not be turned on again as it was");
    }
  }
  XRRFreeScreenResources(resources);
  // On a dead connection no more requests are made. Otherwise XSync sends the buffered ungrab at
  // once and waits for the server to handle it; False keeps queued events.
  if (!Dead(connection)) {
    XUngrabServer(display);
    XSync(display, False);
  }
}

}  // namespace

std::string ServerIdentity(const char* displayName) {
  const char* resolved = XDisplayName(displayName);
  std::string name = resolved != nullptr ? resolved : "";
  // ":20.0" and ":20" are one server.
  const size_t colon = name.rfind(':');
  const size_t dot = name.rfind('.');
  // The dot counts only after the last colon, so dots in a host name survive: "my.host:1.0"
  // becomes "my.host:1", while "my.host:1" stays whole.
  if (colon != std::string::npos && dot != std::string::npos && dot > colon) name.erase(dot);
  return name;
}

bool ReadLayout(Connection* connection, Window root, Layout* layout) {
  XRRScreenResources* resources = Resources(connection, root);
  if (resources == nullptr) return false;
  Display* display = connection->display;
  const int screen = DefaultScreen(display);
  layout->width = DisplayWidth(display, screen);
  layout->height = DisplayHeight(display, screen);
  layout->widthMM = DisplayWidthMM(display, screen);
  layout->heightMM = DisplayHeightMM(display, screen);
  layout->crtcs.clear();
  // CRTCs that are off are recorded too. Without them a restore would take such a CRTC for a new
  // one and could not turn it off again.
  for (int i = 0; i < resources->ncrtc; ++i) layout->crtcs.push_back(Describe(connection, resources, resources->crtcs[i]));
  XRRFreeScreenResources(resources);
  // The connection may be lost during the loop and leave the layout half filled, so the caller
  // must not use it when this is false.
  return !Dead(connection);
}

bool ReadRamp(Connection* connection, RRCrtc crtc, Ramp* ramp) {
  if (Dead(connection)) return false;
  // Asked first, so that a CRTC without a gamma ramp is turned away before its entries are
  // requested.
  const int size = XRRGetCrtcGammaSize(connection->display, crtc);
  if (size <= 0) return false;
  XRRCrtcGamma* gamma = XRRGetCrtcGamma(connection->display, crtc);
  if (gamma == nullptr) return false;
  const auto count = static_cast<uint32_t>(std::max(gamma->size, 0));
  auto read = [count](const unsigned short* from, std::vector<float>* to) {
    to->resize(count);
    // Full scale, 65535, becomes 1.0 and 0 stays 0. The division is done in double and rounded
    // once, to float.
    for (uint32_t k = 0; k < count; ++k) (*to)[k] = static_cast<float>(from[k] / 65535.0);
  };
  read(gamma->red, &ramp->red);
  read(gamma->green, &ramp->green);
  read(gamma->blue, &ramp->blue);
  XRRFreeGamma(gamma);
  return count > 0;
}

std::string CrtcName(Connection* connection, XRRScreenResources* resources, RRCrtc crtc) {
  return Joined(Describe(connection, resources, crtc).outputNames);
}

void Restore(Connection* connection, Window root, const Journal& journal, RestoreReport* report) {
  // The keys are CRTC ids, the same ids the layout holds, which is how RestoreLayout tells the
  // program's CRTCs from the others.
  std::vector<uint64_t> switched;
  for (const auto& screen : journal.screens)
    if (screen.modeChanged) switched.push_back(screen.key);
  // The layout goes before the ramps, so the gamma sizes asked for below are those of the CRTCs in
  // their restored modes.
  if (journal.layout) RestoreLayout(connection, root, *journal.layout, switched, report);
  for (const auto& screen : journal.screens) {
    // Leaves the loop without a message for each remaining screen; the loss is reported once,
    // after it.
    if (Dead(connection)) break;
    if (!screen.gammaChanged || !screen.hasRamp) continue;
    const auto crtc = static_cast<RRCrtc>(screen.key);
    const int size = XRRGetCrtcGammaSize(connection->display, crtc);
    const std::string name = screen.name.empty() ? "CRTC " + std::to_string(screen.key) : screen.name;
    if (size <= 0) {
      report->failed.push_back(name + ": its CRTC has no gamma ramp now; the ramp was not put back");
      continue;
    }
    XRRCrtcGamma* gamma = XRRAllocGamma(size);
    if (gamma == nullptr) {
      report->failed.push_back(name + ": out of memory for the ramp");
      continue;
    }
    // At the size it was saved at, entry for entry; a CRTC whose size has
    // changed since gets the saved ramp stretched to its own.
    const auto count = static_cast<uint32_t>(size);
    const auto saved = static_cast<uint32_t>(screen.ramp.red.size());
    auto fill = [count, saved](const std::vector<float>& from, unsigned short* to) {
      std::vector<float> resampled;
      const std::vector<float>* entries = &from;
      // Equal sizes skip the resampling, so the saved entries are converted directly and come back
      // exactly.
      if (saved != count) {
        resampled.resize(count);
        platform::ResampleChannel(from.data(), saved, resampled.data(), count);
        entries = &resampled;
      }
      for (uint32_t k = 0; k < count; ++k) to[k] = RampEntry((*entries)[k]);
    };
    fill(screen.ramp.red, gamma->red);
    fill(screen.ramp.green, gamma->green);
    fill(screen.ramp.blue, gamma->blue);
    ClearError(connection);
    // This call returns nothing, so an X error is the one sign of a refusal; hence ClearError
    // before it and TakeError after.
    XRRSetCrtcGamma(connection->display, crtc, gamma);
    XRRFreeGamma(gamma);
    if (TakeError(connection) != 0)
      report->failed.push_back(name + ": the server refused the ramp");
    else
      report->done.push_back(name + ": gamma ramp put back (" + std::to_string(count) + " entries)");
  }
  if (Dead(connection)) report->failed.push_back("lost the connection to X display " + connection->name);
}

bool RestoreOnOwnConnection(const Journal& journal, RestoreReport* report) {
  std::string message;
  Connection* connection = Open(journal.server.c_str(), &message);
  if (connection == nullptr) {
    report->failed.push_back(message + "; nothing was put back");
    return false;
  }
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  // RandR 1.3 is the first version with the request Resources makes. By this test 1.2 is turned
  // down, while 1.3, 1.6 and 2.0 pass.
  if (!XRRQueryExtension(connection->display, &eventBase, &errorBase) ||
      !XRRQueryVersion(connection->display, &major, &minor) || major < 1 || (major == 1 && minor < 3)) {
    report->failed.push_back("X display " + connection->name + " has no RandR 1.3 extension");
    Close(connection);
    return false;
  }
  Restore(connection, DefaultRootWindow(connection->display), journal, report);
  Close(connection);
  // Judged by the whole list, so a report that already held failures on entry gives false even if
  // this restore went well.
  return report->failed.empty();
}

}  // namespace qjv::x11
