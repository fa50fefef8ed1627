// qjv reset-gamma: the identity ramp on every CRTC, on a connection of its own.
#include "x11_headers.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "x11_control.h"
#include "GammaResample.h"
#include "x11_calc.h"
#include "x11_connection.h"
#include "x11_switch.h"

namespace qjv::x11 {

// Works in phases over one vector holding an entry per CRTC: gather sizes and outputs, look up
// output names, send the ramps, then read each result and report it. Requests of a phase are sent
// before its first reply is read, so the vector and the cookie lists must keep the same order.
// Between phases the connection's dead flag decides whether to go on. The result is 0 only if no
// ramp was refused and the connection survived. The tool table at the end reaches this through a
// wrapper and pairs it with a check that opens and closes a separate connection.
int ResetGamma(std::ostream& out, std::ostream& errors, const char* displayName) {
  std::string message;
  Connection* connection = Open(displayName, &message);
  if (connection == nullptr) {
    errors << "qjv: " << message << "; no gamma ramp was reset\n";
    return 1;
  }
  Answers answers(connection);
  xcb_connection_t* xcb = connection->xcb;
  int major = 0, minor = 0;
  // Version 1.1 is turned away, while 1.2 and 2.0 pass.
  if (!RandrVersion(connection, &major, &minor) || major < 1 || (major == 1 && minor < 2)) {
    const std::string lost = OpeningProblem(connection);
    if (lost.empty())
      errors << "qjv: X display " << connection->name << " has no RandR 1.2 extension\n";
    else
      errors << "qjv: " << lost << "; no gamma ramp was reset\n";
    answers.End();
    Close(connection);
    return 1;
  }
  ScreenResources resources;
  if (!TakeResources(connection, AskResources(connection, connection->root, true), &resources)) {
    errors << "qjv: X display " << connection->name << " gives no screen resources\n";
    answers.End();
    Close(connection);
    return 1;
  }
  // Every CRTC's information and gamma size are asked together, then the
  // names of the outputs they drive, then every ramp is set together and
  // the checks are read: four round trips however many CRTCs there are.
  struct Reset {
    RRCrtc crtc = XCB_NONE;
    std::vector<RROutput> outputs;
    std::vector<std::string> names;  // the outputs the CRTC drives, for the report
    // Stays 0 when the size request fails, which later skips the CRTC just like a reported size of
    // 0.
    int size = 0;
    bool setting = false;
    // Holds a real request only when size is above 0; the reporting loop must test size before
    // checking it.
    xcb_void_cookie_t set{};
  };
  std::vector<Reset> crtcs(resources.crtcs.size());
  std::vector<xcb_randr_get_crtc_info_cookie_t> infoAsked;
  std::vector<xcb_randr_get_crtc_gamma_size_cookie_t> sizeAsked;
  for (RRCrtc crtc : resources.crtcs) {
    infoAsked.push_back(xcb_randr_get_crtc_info(xcb, crtc, resources.configTimestamp));
    sizeAsked.push_back(xcb_randr_get_crtc_gamma_size(xcb, crtc));
  }
  for (size_t i = 0; i < crtcs.size(); ++i) {
    crtcs[i].crtc = resources.crtcs[i];
    if (xcb_randr_get_crtc_info_reply_t* info = xcb_randr_get_crtc_info_reply(xcb, infoAsked[i], nullptr)) {
      const RROutput* outputs = xcb_randr_get_crtc_info_outputs(info);
      crtcs[i].outputs.assign(outputs, outputs + xcb_randr_get_crtc_info_outputs_length(info));
      std::free(info);
    }
    if (xcb_randr_get_crtc_gamma_size_reply_t* size = xcb_randr_get_crtc_gamma_size_reply(xcb, sizeAsked[i], nullptr)) {
      crtcs[i].size = size->size;
      std::free(size);
    }
  }
  // Null replies alone do not set the dead flag. Broken does, and the loops below test only that
  // flag.
  Broken(connection);
  std::vector<std::vector<xcb_randr_get_output_info_cookie_t>> outputAsked(crtcs.size());
  for (size_t i = 0; i < crtcs.size() && !connection->dead.load(); ++i)
    for (RROutput output : crtcs[i].outputs)
      outputAsked[i].push_back(xcb_randr_get_output_info(xcb, output, resources.configTimestamp));
  for (size_t i = 0; i < crtcs.size() && !connection->dead.load(); ++i) {
    for (const xcb_randr_get_output_info_cookie_t& asked : outputAsked[i]) {
      if (xcb_randr_get_output_info_reply_t* output = xcb_randr_get_output_info_reply(xcb, asked, nullptr)) {
        // The name in the reply is not NUL-terminated, so its length has to be passed along.
        crtcs[i].names.emplace_back(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output)),
                                    static_cast<size_t>(xcb_randr_get_output_info_name_length(output)));
        std::free(output);
      }
    }
  }
  Broken(connection);
  std::vector<uint16_t> entries;
  for (Reset& reset : crtcs) {
    if (connection->dead.load()) break;
    if (reset.size <= 0) continue;
    const auto count = static_cast<uint32_t>(reset.size);
    const platform::GammaRamp identity = platform::IdentityRamp(count);
    // Red, green and blue lie one after another: with 256 entries per channel the buffer holds
    // 768, green starting at 256 and blue at 512. The buffer can be reused for the next CRTC
    // because XCB is done with the data when the call returns.
    entries.resize(size_t{count} * 3);
    for (uint32_t k = 0; k < count; ++k)
      entries[k] = entries[count + k] = entries[2 * size_t{count} + k] = RampEntry(identity.red[k]);
    reset.setting = true;
    reset.set = xcb_randr_set_crtc_gamma_checked(xcb, reset.crtc, static_cast<uint16_t>(count), entries.data(),
                                                 entries.data() + count, entries.data() + 2 * size_t{count});
  }
  // Drops errors left by earlier unchecked requests, which TakeError would otherwise blame on the
  // first ramp. Errors of the checked ramp requests are not lost: XCB keeps those for their
  // cookies.
  ClearError(connection);
  int failures = 0;
  int reset = 0;
  int off = 0;  // CRTCs that drive no output, reset all the same
  for (const Reset& crtc : crtcs) {
    if (connection->dead.load()) break;
    // A CRTC that is off is reset too, so an output turned on later does
    // not start dark.
    if (crtc.size <= 0) {
      for (const std::string& name : crtc.names) out << name << ": no gamma ramp to reset\n";
      continue;
    }
    // Also nonzero (-1) when the connection is lost without a recorded error.
    if (TakeError(connection, crtc.set) != 0) {
      ++failures;
      for (const std::string& name : crtc.names)
        errors << "qjv: " << name << ": the server refused the identity ramp\n";
      if (crtc.names.empty())
        errors << "qjv: CRTC 0x" << std::hex << crtc.crtc << std::dec << ": the server refused the identity ramp\n";
      continue;
    }
    for (const std::string& name : crtc.names) {
      out << name << ": gamma reset to identity (" << crtc.size << " entries)\n";
      // Counts outputs, not CRTCs: one CRTC driving two mirrored outputs adds 2.
      ++reset;
    }
    if (crtc.names.empty()) ++off;
  }
  // A connection lost before the loop leaves it at once with no failure counted; this keeps that
  // from passing as success.
  if (connection->dead.load()) ++failures;
  if (failures == 0) {
    out << "reset " << reset << (reset == 1 ? " output" : " outputs");
    if (off > 0) out << " and " << off << (off == 1 ? " CRTC that is off" : " CRTCs that are off");
    out << " on X display " << connection->name << "\n";
  }
  // End must come before Close, which deletes the connection: the destructor of answers would
  // otherwise touch freed memory.
  answers.End();
  Close(connection);
  return failures == 0 ? 0 : 1;
}

namespace {
// Default arguments are not part of a function pointer's type, so the table needs a function
// taking just the two streams.
int ResetGammaOfDisplayVariable(std::ostream& out, std::ostream& errors) { return ResetGamma(out, errors); }

// The X server of $DISPLAY answers and has RandR 1.2, as reset-gamma needs.
bool DisplayVariableUsable(std::string* problem, std::string* hint) {
  std::string message;
  Connection* connection = Open(nullptr, &message);
  if (connection == nullptr) {
    *problem = message;
    *hint = FixForOpen(nullptr, message);
    return false;
  }
  Answers answers(connection);
  int major = 0, minor = 0;
  const bool randr = RandrVersion(connection, &major, &minor) && (major > 1 || (major == 1 && minor >= 2));
  if (!randr) {
    // Read before Close, since both the flags and the name live in the connection.
    const std::string lost = OpeningProblem(connection);
    *problem = lost.empty() ? "X display " + connection->name + " has no RandR 1.2 extension" : lost;
    *hint = lost.empty() ? "use an X server with RandR 1.2 or later (Xorg, Xvfb, Xwayland)" : FixForOpen(nullptr, lost);
  }
  answers.End();
  Close(connection);
  return randr;
}
}  // namespace

const platform::BackendTool kTools[1] = {
    {"reset-gamma", "Put the identity gamma ramp back on every screen of $DISPLAY (X11)", ResetGammaOfDisplayVariable,
     DisplayVariableUsable},
};

}  // namespace qjv::x11
