// Chooses the process's connection back end once, the way the clock reads WCE_CLOCK once.
#include "platform/net/backend.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/kernel/light_lock.h"
#include "platform/net_testing.h"

namespace wce::net {
namespace {

// Taken by every published connection call, several times a monitor cycle; the programs make
// those calls from one thread, so it is nearly always free (see LightLock). Both are constant
// initialised, ready before any other file's static initialisers run.
constinit LightLock backendLock;
// Lives as long as the process: the Linux back end keeps its netlink socket open in it.
constinit std::unique_ptr<Backend> current;

// Anything but "simulated" gives the machine's own interfaces, as a malformed WCE_CLOCK keeps the
// real clock: the default serves a person at a desktop.
std::unique_ptr<Backend> FromEnvironment() {
  const char* choice = std::getenv("WCE_NET");
  if (choice != nullptr && std::string_view(choice) == "simulated") {
    const char* file = std::getenv("WCE_NET_FILE");
    return MakeSimulatedBackend(file != nullptr ? file : "");
  }
  return MakeLinuxBackend();
}

}  // namespace

BackendUse::BackendUse() {
  backendLock.lock();
  if (!current) {
    current = FromEnvironment();
  }
  backend_ = current.get();
}

BackendUse::~BackendUse() {
  backendLock.unlock();
}

void SetName(WCHAR (&slot)[kNameUnits], const char* text, std::size_t length) {
  std::size_t units = 0;
  bool ascii = true;
  for (std::size_t i = 0; i < length; ++i) {
    ascii = ascii && static_cast<unsigned char>(text[i]) < 0x80;
  }
  if (ascii) {
    // Interface names are ASCII in practice: widen them without building a string each sample.
    for (; units < length && units < kNameUnits - 1; ++units) {
      slot[units] = static_cast<WCHAR>(text[units]);
    }
  } else {
    std::u16string wide = FromUtf8(std::string_view(text, length));
    for (; units < wide.size() && units < kNameUnits - 1; ++units) {
      slot[units] = wide[units];
    }
    // Never leave half of a surrogate pair at the cut.
    if (units < wide.size() && units > 0 && slot[units - 1] >= 0xD800 && slot[units - 1] < 0xDC00) {
      --units;
    }
  }
  slot[units] = 0;
}

}  // namespace wce::net

namespace wce {

void SelectNetBackend(NetBackend backend, const std::string& file) {
  std::lock_guard<LightLock> guard(net::backendLock);
  net::current =
      backend == NetBackend::Simulated ? net::MakeSimulatedBackend(file) : net::MakeLinuxBackend();
}

void ForgetNetBackend() {
  std::lock_guard<LightLock> guard(net::backendLock);
  net::current.reset();
}

}  // namespace wce
