// For tests only: chooses the connection back end within a running process. Programs never call
// this; they get the back end that WCE_NET names (see platform/net/README.md).
#pragma once

#include <string>

namespace wce {

enum class NetBackend { Linux, Simulated };

// Replaces the back end for every later call in this process. `file` is the device description of
// the simulated back end (ignored for Linux). Also forgets the simulated back end's consumed
// failure counts.
void SelectNetBackend(NetBackend backend, const std::string& file = {});

// Forgets the choice: the next call chooses again from WCE_NET and WCE_NET_FILE, as at start-up.
void ForgetNetBackend();

// How often Linux back ends of this process have read the whole table of links: once at their
// first call, and again only when notifications were lost. Lets tests tell a change followed
// through a notification from one found by reading everything again.
unsigned long LinuxNetWholeReads();

// The receive buffer, in bytes, of the notification socket of Linux back ends made from now on; 0
// (the default) leaves the kernel's. Tests make it tiny to have notifications lost.
void SetNetNotificationBuffer(int bytes);

}  // namespace wce
