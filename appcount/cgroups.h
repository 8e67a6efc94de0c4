#pragma once

// The cgroup v2 hierarchy: where it is mounted and which directory a cgroup id stands for.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace appcount {

// The mount point of the cgroup v2 hierarchy as /proc/self/mountinfo lists it
// (/sys/fs/cgroup on a unified system, /sys/fs/cgroup/unified on a hybrid one), or "" when there
// is none.
std::string FindCgroup2Mount(const std::string& mountinfo = "/proc/self/mountinfo");

// Every cgroup under `root` by its id (the directory's inode number, which is what the kernel
// reports as the cgroup id), with its path relative to `root` ("" for the root itself).
std::unordered_map<std::uint64_t, std::string> ScanCgroups(const std::string& root);

}  // namespace appcount
