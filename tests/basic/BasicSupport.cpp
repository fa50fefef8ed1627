/*
 * Takes a BASIC program from text to outcome in one call: it loads the plug-in once per process,
 * parses, checks against the host's catalog, interprets into a string and releases what the run
 * held.
 */
#include "BasicSupport.h"

#include <sstream>

#include "runtime/basic/Checker.h"
#include "runtime/basic/Interpreter.h"
#include "runtime/basic/Parser.h"
#include "runtime/host/PluginHost.h"

namespace basictest {

using namespace qjv::basic;

bool HavePlugin() {
#ifdef QJV_TEST_PLUGIN
  static const bool loaded = [] {
    try {
      qjv::PluginHost::Instance().Load(QJV_TEST_PLUGIN);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }();
  return loaded;
#else
  return false;
#endif
}

size_t LiveObjects() { return qjv::PluginHost::Instance().LiveObjects(); }

Outcome RunBasic(const std::string& text, const std::atomic<int>* interrupt) {
  HavePlugin();
  Outcome o;
  Program program;
  try {
    program = Parse(text);
    Check(program, HostCatalog());
  } catch (const SourceError& e) {
    o.error = std::to_string(e.at.line) + ":" + std::to_string(e.at.col) + ": " + e.what();
    o.status = 2;
    return o;
  }
  std::ostringstream out;
  {
    Interpreter interpreter(program, out, interrupt);
    try {
      interpreter.Run();
    } catch (const RuntimeError& e) {
      o.error = std::to_string(e.at.line) + ": " + e.what();
      o.status = 1;
    } catch (const Interrupted& i) {
      o.error = std::to_string(i.at.line) + ": interrupted";
      o.status = 128 + i.signal;
    }
    // Counted before ReleaseAll, so a test can see what the finished run still held.
    o.liveBeforeRelease = LiveObjects();
    interpreter.ReleaseAll();
  }
  // Read after the interpreter's scope has closed, so text written during its release or
  // destruction is still part of the result.
  o.out = out.str();
  return o;
}

}  // namespace basictest
