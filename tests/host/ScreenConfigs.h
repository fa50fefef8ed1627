// Small simulated-screen configurations for the shell's tests.
#pragma once

#include <string>
#include <vector>

namespace hosttest {

struct ScreenSpec {
  int x = 0, y = 0;
  int width = 640, height = 480;
  bool main = false;
  bool active = true;
};

// One screen object of the configuration schema, with a single mode.
inline std::string ScreenJson(const ScreenSpec& s) {
  return "{\"origin\": [" + std::to_string(s.x) + ", " + std::to_string(s.y) + "], \"main\": " +
         (s.main ? "true" : "false") + ", \"active\": " + (s.active ? "true" : "false") +
         ", \"modes\": [{\"Mode\": 1, \"Width\": " + std::to_string(s.width) +
         ", \"Height\": " + std::to_string(s.height) +
         ", \"RefreshRate\": 60.0, \"BitsPerPixel\": 32, \"IOFlags\": 2}], \"current\": 1}";
}

inline std::string ConfigJson(const std::vector<ScreenSpec>& screens) {
  std::string text = "{\"screens\": [";
  for (size_t i = 0; i < screens.size(); i++) text += (i ? ", " : "") + ScreenJson(screens[i]);
  return text + "]}";
}

// n active screens side by side, the first one main.
inline std::string ScreensSideBySide(int n) {
  std::vector<ScreenSpec> screens;
  for (int i = 0; i < n; i++) screens.push_back({640 * i, 0, 640, 480, i == 0, true});
  return ConfigJson(screens);
}

}  // namespace hosttest
