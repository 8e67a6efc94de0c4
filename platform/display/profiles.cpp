// Screen profiles and the WCE_SCREEN setting.
#include <cstdlib>
#include <string>

#include "platform/display.h"

namespace wce {

const std::vector<ScreenProfile>& ScreenProfiles() {
  static const std::vector<ScreenProfile> profiles = {
      {"qvga", 240, 320, 96},           {"vga", 480, 640, 192},    {"qvga-landscape", 320, 240, 96},
      {"vga-landscape", 640, 480, 192}, {"square", 480, 480, 192},
  };
  return profiles;
}

namespace {

bool ParseNumber(std::string_view text, int& out) {
  if (text.empty() || text.size() > 5)
    return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

}  // namespace

bool FindScreenProfile(std::string_view name, ScreenProfile& out) {
  for (const ScreenProfile& profile : ScreenProfiles()) {
    if (profile.name == name) {
      out = profile;
      return true;
    }
  }
  // "<w>x<h>@<dpi>": any other device; bounded so that a typo cannot ask for gigabytes.
  std::size_t x = name.find('x');
  std::size_t at = name.find('@');
  if (x == std::string_view::npos || at == std::string_view::npos || at < x)
    return false;
  int width = 0;
  int height = 0;
  int dpi = 0;
  if (!ParseNumber(name.substr(0, x), width) ||
      !ParseNumber(name.substr(x + 1, at - x - 1), height) ||
      !ParseNumber(name.substr(at + 1), dpi)) {
    return false;
  }
  if (width < 120 || height < 120 || width > 4096 || height > 4096 || dpi < 48 || dpi > 600) {
    return false;
  }
  out = ScreenProfile{std::string(name), width, height, dpi};
  return true;
}

ScreenProfile ChosenScreenProfile() {
  ScreenProfile profile;
  const char* setting = std::getenv("WCE_SCREEN");
  if (setting != nullptr && FindScreenProfile(setting, profile)) {
    return profile;
  }
  // 480x640 at 192 dpi: on a desktop monitor of about 96 dpi this shows every designed pixel twice
  // as large, so texts of 11 logical pixels come out 22 pixels high, about the size a phone held
  // in the hand shows them. A 240x320 screen would be a postage stamp on the desktop.
  FindScreenProfile("vga", profile);
  return profile;
}

}  // namespace wce
