// talloappd: the per-application byte counter. It loads the BPF programs of appcount.bpf.c (or
// finds them still attached from an earlier start), keeps their maps and links pinned in bpffs so
// that counting goes on while it is stopped, gives up every capability once they are in place, and
// answers on a Unix socket: each asking user gets their own applications only, root gets all.
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "appcount/appcount.skel.h"
#include "appcount/appcount_names.skel.h"
#include "appcount/cgroups.h"
#include "appcount/client.h"
#include "appcount/counter.h"

namespace {

struct Options {
  std::string pinDir = "/sys/fs/bpf/tallo";
  std::string cgroup;  // where the programs attach: the cgroup v2 root unless given
  std::string socket = "/run/talloappd/socket";
  int refreshSeconds = 5;
  bool background = false;
  bool remove = false;
};

volatile sig_atomic_t stopping = 0;
void Stop(int) {
  stopping = 1;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "talloappd: %s\n", why.c_str());
  return 1;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto Value = [&](std::string& into) {
      if (i + 1 >= argc)
        return false;
      into = argv[++i];
      return true;
    };
    std::string number;
    if (arg == "--pin-dir") {
      if (!Value(options.pinDir))
        return false;
    } else if (arg == "--cgroup") {
      if (!Value(options.cgroup))
        return false;
    } else if (arg == "--socket") {
      if (!Value(options.socket))
        return false;
    } else if (arg == "--refresh") {
      if (!Value(number) || (options.refreshSeconds = std::atoi(number.c_str())) <= 0)
        return false;
    } else if (arg == "--background") {
      options.background = true;
    } else if (arg == "--remove") {
      options.remove = true;
    } else {
      return false;
    }
  }
  return true;
}

const char* kUsage =
    "usage: talloappd [--pin-dir DIR] [--cgroup DIR] [--socket PATH] [--refresh SECONDS]\n"
    "                 [--background] [--remove]\n"
    "  --remove detaches the counting programs and removes their pinned maps: every count goes.\n";

// Pins live under bpffs. Debian's systemd mounts it at /sys/fs/bpf; a machine without systemd may
// not, and then we mount it there (CAP_SYS_ADMIN, only in that case).
bool EnsureBpffs(const std::string& pinDir, std::string& error) {
  std::filesystem::path parent = std::filesystem::path(pinDir).parent_path();
  struct statfs fs;
  if (::statfs(parent.c_str(), &fs) == 0 && fs.f_type == BPF_FS_MAGIC)
    return true;
  if (parent != "/sys/fs/bpf") {
    error = parent.string() + " is not a bpffs mount";
    return false;
  }
  if (::mount("bpf", "/sys/fs/bpf", "bpf", 0, "mode=0700") != 0) {
    error = std::string("bpffs is not mounted at /sys/fs/bpf and mounting it failed (") +
            std::strerror(errno) + "): mount it, or run talloappd as root";
    return false;
  }
  return true;
}

int Remove(const Options& options) {
  std::error_code ignored;
  if (!std::filesystem::exists(options.pinDir, ignored))
    return 0;
  // Unpinning a link that no process holds detaches its program; the maps go with the last pin.
  std::uintmax_t removed = std::filesystem::remove_all(options.pinDir, ignored);
  if (ignored)
    return Fail("cannot remove " + options.pinDir + ": " + ignored.message());
  std::printf("talloappd: removed %ju pins under %s\n", removed - 1, options.pinDir.c_str());
  return 0;
}

bool HasCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0)
    return true;  // not known: say nothing about it
  return data[capability / 32].effective & (1u << (capability % 32));
}

std::string LoadError(int error) {
  std::string text = std::strerror(error);
  const char* needs =
      "talloappd needs CAP_BPF, CAP_NET_ADMIN and CAP_PERFMON; run it as root or through its unit";
  if (error == EPERM || error == EACCES)
    return "the kernel refused the BPF programs (" + text + "): " + needs;
  // Newer kernels let a cgroup program ask the process name only with CAP_PERFMON (or
  // CAP_SYS_ADMIN), and refuse it as an unknown helper otherwise.
  if (!HasCapability(CAP_PERFMON) && !HasCapability(CAP_SYS_ADMIN))
    return "the kernel did not take the BPF programs (" + text + "): " + needs;
  return "the kernel did not take the BPF programs (" + text +
         "); per-application counts need BPF cgroup programs and socket storage (Linux 5.11 or "
         "later)";
}

// Attaches `program` to the cgroup in the role `role`, and pins the new link so that counting
// survives our own end. Where a link pinned by an earlier start holds the role, this start's
// program takes its place in it: the kernel swaps the two at once, so no socket or packet goes
// uncounted, and a newer talloappd (or one now allowed to name cgroups) runs its own programs.
bool Attach(bpf_program* program, const std::string& role, int cgroupFd, const std::string& pinDir,
            std::string& error) {
  std::string pin = pinDir + "/link_" + role;
  if (::access(pin.c_str(), F_OK) == 0) {
    int pinned = bpf_obj_get(pin.c_str());
    if (pinned < 0 || bpf_link_update(pinned, bpf_program__fd(program), nullptr) != 0) {
      // The earlier program goes on counting as it did.
      std::fprintf(stderr, "talloappd: the programs of an earlier start stay in %s (%s)\n",
                   pin.c_str(), std::strerror(errno));
    }
    if (pinned >= 0)
      ::close(pinned);
    return true;
  }
  bpf_link* link = bpf_program__attach_cgroup(program, cgroupFd);
  if (!link) {
    error = "attaching " + role + " failed: " + LoadError(errno);
    return false;
  }
  int pinned = bpf_link__pin(link, pin.c_str());
  int saved = errno;
  bpf_link__destroy(link);  // closes our descriptor; the pin keeps the program attached
  if (pinned != 0) {
    error = "pinning " + pin + " failed: " + std::strerror(saved);
    return false;
  }
  return true;
}

// Pins every map of `object` by name under `pinDir`: a later start reuses them, and with them every
// count so far; the two objects share the maps of the same name.
void PinMaps(bpf_object* object, const std::string& pinDir) {
  bpf_map* map;
  bpf_object__for_each_map(map, object) {
    std::string pin = pinDir + "/" + bpf_map__name(map);
    bpf_map__set_pin_path(map, pin.c_str());
  }
}

// While the program that names cgroups is loaded, libbpf's account of a refusal (the verifier's
// whole log) is not printed: the plain program counts instead, and one line says what is missing.
bool quietLoad = false;

// With the programs attached and the map descriptors open, talloappd needs no capability at all:
// reading, updating and deleting map elements is allowed to whoever holds the descriptor.
bool DropCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return false;
  for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
  return ::syscall(SYS_capset, &header, data) == 0;
}

int Listen(const std::string& path, std::string& error) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  std::error_code ignored;
  if (std::filesystem::create_directories(dir, ignored))
    ::chmod(dir.c_str(), 0755);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    error = "socket path too long";
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, 16) != 0) {
    error = "cannot answer on " + path + ": " + std::strerror(errno);
    if (fd >= 0)
      ::close(fd);
    return -1;
  }
  return fd;
}

void AnswerOne(int listener, appcount::Counter& counter) {
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0)
    return;
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
    // A client that reads slowly is given a second, then dropped: others are waiting.
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    counter.Refresh();
    std::string text = appcount::FormatAnswer(counter.Answer(peer.uid));
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      ssize_t wrote = ::send(fd, at, left, MSG_NOSIGNAL);
      if (wrote <= 0)
        break;
      at += wrote;
      left -= static_cast<std::size_t>(wrote);
    }
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (options.remove)
    return Remove(options);

  std::string mount = appcount::FindCgroup2Mount();
  if (mount.empty()) {
    return Fail(
        "no cgroup v2 hierarchy is mounted (none in /proc/self/mountinfo): per-application counts "
        "need one");
  }
  if (options.cgroup.empty())
    options.cgroup = mount;
  std::string error;
  if (!EnsureBpffs(options.pinDir, error))
    return Fail(error);
  if (::mkdir(options.pinDir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail("cannot make " + options.pinDir + ": " + std::strerror(errno));
  }

  libbpf_set_print([](libbpf_print_level level, const char* format, va_list args) {
    return level == LIBBPF_WARN && !quietLoad ? std::vfprintf(stderr, format, args) : 0;
  });
  appcount_bpf* skeleton = appcount_bpf__open();
  if (!skeleton) {
    int saved = errno;
    ::rmdir(options.pinDir.c_str());
    return Fail(LoadError(saved));
  }
  PinMaps(skeleton->obj, options.pinDir);
  if (appcount_bpf__load(skeleton) != 0) {
    int saved = errno;
    appcount_bpf__destroy(skeleton);
    ::rmdir(options.pinDir.c_str());  // only when we left nothing in it
    return Fail(LoadError(saved));
  }
  // The sock_create program that keeps each new cgroup's directory names reads kernel memory with
  // the kernel's BTF: a kernel without BTF, or a start without CAP_PERFMON, refuses it. Then the
  // plain one counts as well; only an application whose cgroup ends between two of our looks at the
  // tree is named by its process rather than its unit.
  quietLoad = true;
  appcount_names_bpf* naming = appcount_names_bpf__open();
  int refused = naming ? 0 : errno;
  if (naming) {
    PinMaps(naming->obj, options.pinDir);
    if (appcount_names_bpf__load(naming) != 0) {
      refused = errno;
      appcount_names_bpf__destroy(naming);
      naming = nullptr;
    }
  }
  quietLoad = false;
  if (!naming) {
    // libbpf says ESRCH when it finds no BTF of the running kernel to fit the program to.
    std::string why = refused == ESRCH ? "this kernel has no BTF" : std::strerror(refused);
    std::fprintf(stderr,
                 "talloappd: the kernel refused the program that reads a new cgroup's name (%s): "
                 "an application whose cgroup ends between two looks at the tree is named by its "
                 "process\n",
                 why.c_str());
  }
  int cgroupFd = ::open(options.cgroup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (cgroupFd < 0)
    return Fail("cannot open " + options.cgroup + ": " + std::strerror(errno));
  bpf_program* remember =
      naming ? naming->progs.remember_owner_and_path : skeleton->progs.remember_owner;
  // Either sock_create program takes the one role, whose pin keeps the plain program's name.
  for (auto [program, role] : {std::pair{remember, "remember_owner"},
                               std::pair{skeleton->progs.count_ingress, "count_ingress"},
                               std::pair{skeleton->progs.count_egress, "count_egress"}}) {
    if (!Attach(program, role, cgroupFd, options.pinDir, error))
      return Fail(error);
  }
  ::close(cgroupFd);

  appcount::MapFds maps{bpf_map__fd(skeleton->maps.counts), bpf_map__fd(skeleton->maps.overflow),
                        bpf_map__fd(skeleton->maps.folded), bpf_map__fd(skeleton->maps.names),
                        naming ? bpf_map__fd(naming->maps.seen_paths) : -1};
  int listener = Listen(options.socket, error);
  if (listener < 0)
    return Fail(error);
  if (!DropCapabilities())
    return Fail(std::string("cannot drop capabilities: ") + strerror(errno));

  if (options.background) {
    if (::daemon(0, 0) != 0)
      return Fail(std::string("daemon: ") + std::strerror(errno));
  }
  struct sigaction action {};
  action.sa_handler = Stop;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  appcount::Counter counter(maps, mount);
  counter.Refresh();
  while (!stopping) {
    pollfd p{listener, POLLIN, 0};
    int ready = ::poll(&p, 1, options.refreshSeconds * 1000);
    if (ready > 0) {
      AnswerOne(listener, counter);
    } else if (ready == 0) {
      counter.Refresh();
    }
  }
  // The links stay pinned: counting goes on until `talloappd --remove`.
  ::close(listener);
  ::unlink(options.socket.c_str());
  appcount_names_bpf__destroy(naming);
  appcount_bpf__destroy(skeleton);
  return 0;
}
