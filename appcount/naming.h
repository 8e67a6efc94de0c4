#pragma once

// What an application is called: the name a user recognises for the cgroup that opened a socket.

#include <string>
#include <string_view>
#include <vector>

namespace appcount {

// The application named by a cgroup path (relative to the cgroup v2 root, "/"-separated), looking
// from the innermost directory outwards:
//   app-firefox-1234.scope, app-gnome-firefox-1234.scope, app-firefox@ab12.service -> "firefox"
//   app-org.gnome.Terminal.slice (holding vte-spawn-....scope)                 ->
//   "org.gnome.Terminal" tallomon.service, system.slice/NetworkManager.service -> the unit's name
// Login sessions (session-N.scope), the user manager (user@N.service), slices and init.scope name
// no application; then the process name that opened the socket is the application, and "" when
// that is not known either.
std::string ApplicationName(std::string_view cgroupPath, std::string_view comm);

// The cgroup path (outermost first, as ApplicationName takes it) of a cgroup's innermost directory
// names listed innermost first, as the BPF program keeps them in slots of `slot` bytes. An empty
// name is past the hierarchy's root; a name that fills its slot may have been cut short, so the
// path stops inside it rather than take a cut name, or one further out, for the application.
std::string PathFromInnermost(const std::vector<std::string_view>& dirs, std::size_t slot);

// A name fit for one line of talloappd's answer: control characters and tabs become '?', and it is
// cut to `limit` bytes on a UTF-8 character boundary.
std::string CleanName(std::string_view name, std::size_t limit);

}  // namespace appcount
