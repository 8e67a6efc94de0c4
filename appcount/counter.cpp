#include "appcount/counter.h"

#include <bpf/bpf.h>

#include <cstring>
#include <map>
#include <tuple>

#include "appcount/bpf/appcount_shared.h"
#include "appcount/cgroups.h"
#include "appcount/naming.h"

namespace appcount {
namespace {

void Add(appcount_bytes& into, const appcount_bytes& more) {
  into.rx_bytes += more.rx_bytes;
  into.tx_bytes += more.tx_bytes;
  into.rx_packets += more.rx_packets;
  into.tx_packets += more.tx_packets;
}

template <typename Key, typename Visit>
void ForEach(int fd, Visit visit) {
  Key key{}, next{};
  Key* previous = nullptr;
  while (bpf_map_get_next_key(fd, previous, &next) == 0) {
    key = next;
    previous = &key;
    visit(key);
  }
}

}  // namespace

std::string Counter::NameOf(std::uint64_t cgroupId, const std::string& path, const char* comm) {
  std::string name =
      CleanName(ApplicationName(path, std::string_view(comm, strnlen(comm, APPCOUNT_COMM_LEN))),
                APPCOUNT_NAME_LEN - 1);
  // Remember only names that come from the cgroup: a comm belongs to the key, not to the cgroup.
  std::string fromCgroup = ApplicationName(path, "");
  if (!fromCgroup.empty() && named_[cgroupId] != fromCgroup)
    RememberName(cgroupId, fromCgroup);
  return name;
}

void Counter::RememberName(std::uint64_t cgroupId, const std::string& fromCgroup) {
  appcount_name stored{};
  std::string clean = CleanName(fromCgroup, APPCOUNT_NAME_LEN - 1);
  std::memcpy(stored.name, clean.data(), clean.size());
  bpf_map_update_elem(maps_.names, &cgroupId, &stored, BPF_ANY);
  named_[cgroupId] = fromCgroup;
}

// A cgroup with counts that is not in the tree: made and removed between two scans, or gone since
// the last one. Unless `names` holds its name already, its first socket may have kept its
// directory names: name it from those, as if it had been seen alive.
void Counter::NameEnded(std::uint64_t cgroupId) {
  if (named_.count(cgroupId) || !triedSeen_.insert(cgroupId).second)
    return;
  appcount_name stored{};
  if (bpf_map_lookup_elem(maps_.names, &cgroupId, &stored) == 0) {
    named_[cgroupId] = std::string(stored.name, strnlen(stored.name, sizeof(stored.name)));
    return;
  }
  appcount_seen_path seen{};
  if (maps_.seenPaths < 0 || bpf_map_lookup_elem(maps_.seenPaths, &cgroupId, &seen) != 0)
    return;
  std::vector<std::string_view> dirs;
  for (const auto& dir : seen.dirs) dirs.emplace_back(dir, strnlen(dir, sizeof(dir)));
  std::string fromCgroup = ApplicationName(PathFromInnermost(dirs, APPCOUNT_DIR_LEN), "");
  if (!fromCgroup.empty())
    RememberName(cgroupId, fromCgroup);
}

// The programs keep a cgroup's directory names until `names` holds its name (they look there
// first), or, for a cgroup that names nothing, until it and its counts are gone: at two refreshes
// in a row, so that a cgroup made just after the scan keeps its entry.
void Counter::ForgetSeenPaths(const std::unordered_set<std::uint64_t>& missingNow) {
  if (maps_.seenPaths < 0)
    return;
  std::unordered_set<std::uint64_t> unused;
  std::vector<std::uint64_t> drop;
  ForEach<std::uint64_t>(maps_.seenPaths, [&](std::uint64_t id) {
    if (named_.count(id)) {
      drop.push_back(id);
    } else if (!paths_.count(id) && !missingNow.count(id)) {
      unused.insert(id);
      if (seenGone_.count(id))
        drop.push_back(id);
    }
  });
  for (std::uint64_t id : drop) bpf_map_delete_elem(maps_.seenPaths, &id);
  seenGone_ = std::move(unused);
}

void Counter::Refresh() {
  paths_ = ScanCgroups(mount_);
  for (const auto& [id, path] : paths_) {
    if (path.empty())
      rootId_ = id;
  }
  std::unordered_set<std::uint64_t> missingNow;
  std::vector<appcount_key> gone;
  triedSeen_.clear();
  ForEach<appcount_key>(maps_.counts, [&](const appcount_key& key) {
    auto live = paths_.find(key.cgroup_id);
    if (live != paths_.end()) {
      NameOf(key.cgroup_id, live->second, key.comm);
    } else {
      missingNow.insert(key.cgroup_id);
      NameEnded(key.cgroup_id);
      if (missing_.count(key.cgroup_id))
        gone.push_back(key);
    }
  });
  for (const appcount_key& key : gone) {
    appcount_name stored{};
    std::string name;
    if (bpf_map_lookup_elem(maps_.names, &key.cgroup_id, &stored) == 0) {
      name.assign(stored.name, strnlen(stored.name, sizeof(stored.name)));
    } else {
      name = CleanName(ApplicationName("", std::string_view(key.comm, strnlen(key.comm, 16))),
                       APPCOUNT_NAME_LEN - 1);
    }
    // Taking the counter out and reading it is one step, so a packet counted meanwhile is either in
    // what we read or in a fresh counter that a later refresh folds.
    appcount_bytes bytes{};
    if (bpf_map_lookup_and_delete_elem(maps_.counts, &key, &bytes) != 0)
      continue;
    appcount_folded_key fold{};
    fold.netns = key.netns;
    fold.uid = key.uid;
    fold.ifindex = key.ifindex;
    std::memcpy(fold.name, name.data(), name.size());
    appcount_bytes total{};
    bpf_map_lookup_elem(maps_.folded, &fold, &total);
    Add(total, bytes);
    bpf_map_update_elem(maps_.folded, &fold, &total, BPF_ANY);
  }
  // A cgroup whose counters are all folded needs its name no more.
  for (std::uint64_t id : missing_) {
    if (!missingNow.count(id)) {
      bpf_map_delete_elem(maps_.names, &id);
      named_.erase(id);
    }
  }
  ForgetSeenPaths(missingNow);
  missing_ = std::move(missingNow);
}

std::vector<AppCount> Counter::Answer(uid_t uid) const {
  using Line = std::tuple<std::int64_t, std::uint64_t, std::uint32_t, std::string>;
  std::map<Line, appcount_bytes> lines;
  auto Put = [&](std::int64_t owner, std::uint64_t netns, std::uint32_t ifindex, std::string name,
                 const appcount_bytes& bytes) {
    if (uid != 0 && owner >= 0 && owner != static_cast<std::int64_t>(uid)) {
      owner = kOtherUsers;
      name.clear();
    }
    Add(lines[Line{owner, netns, ifindex, std::move(name)}], bytes);
  };
  ForEach<appcount_key>(maps_.counts, [&](const appcount_key& key) {
    appcount_bytes bytes{};
    if (bpf_map_lookup_elem(maps_.counts, &key, &bytes) != 0)
      return;
    std::string_view comm(key.comm, strnlen(key.comm, APPCOUNT_COMM_LEN));
    auto live = paths_.find(key.cgroup_id);
    std::string name;
    if (live != paths_.end()) {
      name = ApplicationName(live->second, comm);
    } else {
      appcount_name stored{};
      name = bpf_map_lookup_elem(maps_.names, &key.cgroup_id, &stored) == 0
                 ? std::string(stored.name, strnlen(stored.name, sizeof(stored.name)))
                 : ApplicationName("", comm);
    }
    name = CleanName(name, APPCOUNT_NAME_LEN - 1);
    // The kernel's own sockets belong to the root cgroup and were opened by no process we saw.
    std::int64_t owner = key.uid;
    if (comm.empty() && key.cgroup_id == rootId_ && name.empty())
      owner = kUnattributed;
    Put(owner, key.netns, key.ifindex, name, bytes);
  });
  ForEach<appcount_folded_key>(maps_.folded, [&](const appcount_folded_key& key) {
    appcount_bytes bytes{};
    if (bpf_map_lookup_elem(maps_.folded, &key, &bytes) != 0)
      return;
    Put(key.uid, key.netns, key.ifindex, std::string(key.name, strnlen(key.name, sizeof(key.name))),
        bytes);
  });
  ForEach<appcount_overflow_key>(maps_.overflow, [&](const appcount_overflow_key& key) {
    appcount_bytes bytes{};
    if (bpf_map_lookup_elem(maps_.overflow, &key, &bytes) != 0)
      return;
    Put(kCounterFull, key.netns, key.ifindex, "", bytes);
  });
  std::vector<AppCount> answer;
  for (const auto& [line, bytes] : lines) {
    answer.push_back(AppCount{std::get<0>(line), std::get<1>(line), std::get<2>(line),
                              std::get<3>(line), bytes.rx_bytes, bytes.tx_bytes});
  }
  return answer;
}

}  // namespace appcount
