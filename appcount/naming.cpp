#include "appcount/naming.h"

#include <array>
#include <cctype>
#include <vector>

namespace appcount {
namespace {

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool AllOf(std::string_view s, int (*test)(int)) {
  if (s.empty())
    return false;
  for (char c : s) {
    if (!test(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

// systemd names a desktop application's unit app[-<launcher>]-<id>[@<random>].service or
// app[-<launcher>]-<id>-<random>.scope (and its slice app-<id>.slice). Drops the "app-", a launcher
// systemd's own tools and the common desktops put there, and the random part.
std::string FromAppUnit(std::string_view unit, std::string_view suffix) {
  std::string_view id = unit.substr(4, unit.size() - 4 - suffix.size());
  if (auto at = id.find('@'); at != std::string_view::npos)
    id = id.substr(0, at);
  if (suffix == ".scope") {
    // The random part is a number or a hex or uuid-like token after the last dash.
    if (auto dash = id.rfind('-'); dash != std::string_view::npos && dash > 0) {
      std::string_view tail = id.substr(dash + 1);
      if (AllOf(tail, [](int c) { return std::isxdigit(c); }))
        id = id.substr(0, dash);
    }
  }
  static constexpr std::array<std::string_view, 5> kLaunchers = {"gnome-", "kde-", "flatpak-",
                                                                 "snap-", "xfce-"};
  for (std::string_view launcher : kLaunchers) {
    if (id.size() > launcher.size() && id.substr(0, launcher.size()) == launcher) {
      id.remove_prefix(launcher.size());
      break;
    }
  }
  // systemd escapes '-' inside the id as \x2d.
  std::string name;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (id.substr(i, 4) == "\\x2d") {
      name += '-';
      i += 3;
    } else {
      name += id[i];
    }
  }
  return name;
}

// The application a single cgroup directory names, or "" when it names none.
std::string FromDirectory(std::string_view dir) {
  if (dir.substr(0, 4) == "app-") {
    for (std::string_view suffix : {".scope", ".service", ".slice"}) {
      if (EndsWith(dir, suffix) && dir.size() > 4 + suffix.size()) {
        return FromAppUnit(dir, suffix);
      }
    }
  }
  if (EndsWith(dir, ".service") && dir.substr(0, 5) != "user@")
    return std::string(dir);
  return "";
}

}  // namespace

std::string ApplicationName(std::string_view cgroupPath, std::string_view comm) {
  std::vector<std::string_view> dirs;
  while (!cgroupPath.empty()) {
    auto slash = cgroupPath.find('/');
    std::string_view dir = cgroupPath.substr(0, slash);
    if (!dir.empty())
      dirs.push_back(dir);
    if (slash == std::string_view::npos)
      break;
    cgroupPath.remove_prefix(slash + 1);
  }
  for (auto dir = dirs.rbegin(); dir != dirs.rend(); ++dir) {
    std::string name = FromDirectory(*dir);
    if (!name.empty())
      return name;
  }
  return std::string(comm.substr(0, comm.find('\0')));
}

std::string PathFromInnermost(const std::vector<std::string_view>& dirs, std::size_t slot) {
  std::string path;
  for (std::string_view dir : dirs) {
    if (dir.empty() || dir.size() + 1 >= slot)
      break;
    path = path.empty() ? std::string(dir) : std::string(dir) + "/" + path;
  }
  return path;
}

std::string CleanName(std::string_view name, std::size_t limit) {
  std::string clean;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    clean += (u < 0x20 || u == 0x7f) ? '?' : c;
  }
  if (clean.size() > limit) {
    std::size_t cut = limit;
    // Back up over UTF-8 continuation bytes so that no character is cut in half.
    while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xc0) == 0x80) --cut;
    clean.resize(cut);
  }
  return clean;
}

}  // namespace appcount
