// SPDX-License-Identifier: GPL-2.0
/* The sock_create program that talloappd loads where the kernel lets it: it remembers each socket's
 * owner as appcount.bpf.c's plain one does, and the first socket of a cgroup the daemon has not
 * named yet also keeps the cgroup's directory names, so that an application whose cgroup ends
 * before the daemon looks at the tree is still named by its unit. It reads kernel memory with the
 * kernel's BTF (CO-RE), so it is an object of its own: where the kernel has no BTF, or the loader
 * no CAP_PERFMON, only this object fails and the plain program counts as before. */
#include <linux/bpf.h>

// libbpf's declarations use the kernel's types: after them.
#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>

#include "appcount_owner.h"
#include "appcount_shared.h"

/* The directory names of cgroups that made a socket before the daemon named them. The daemon names
 * a cgroup from its live directory while it can, and from here when the cgroup ended between two of
 * its looks; it deletes an entry once `names` holds the name or the cgroup's counts are folded.
 * When the map is full a new cgroup simply gets no entry, and is named by its process. */
struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(map_flags, BPF_F_NO_PREALLOC);
  __uint(max_entries, 16384);
  __type(key, __u64);
  __type(value, struct appcount_seen_path);
} seen_paths SEC(".maps");

/* The few kernel fields the naming reads. With preserve_access_index libbpf finds each one by name
 * in the running kernel's BTF and fixes its offset when loading (CO-RE), so these declarations need
 * only the fields' names and types, not the kernel's layout. */
struct kernfs_node {
  __u64 id;
  const char* name;
} __attribute__((preserve_access_index));
/* The link to the parent directory is `parent` in older kernels and `__parent` in newer ones
 * (since it is read under RCU); the type names' ___ suffixes are ignored when matching. */
struct kernfs_node___parent {
  struct kernfs_node* parent;
} __attribute__((preserve_access_index));
struct kernfs_node___rcu_parent {
  struct kernfs_node* __parent;
} __attribute__((preserve_access_index));
struct cgroup {
  struct kernfs_node* kn;
} __attribute__((preserve_access_index));
struct css_set {
  struct cgroup* dfl_cgrp;
} __attribute__((preserve_access_index));
struct task_struct {
  struct css_set* cgroups;
} __attribute__((preserve_access_index));

static __always_inline struct kernfs_node* parent_of(struct kernfs_node* kn) {
  if (bpf_core_field_exists(((struct kernfs_node___rcu_parent*)kn)->__parent))
    return BPF_CORE_READ((struct kernfs_node___rcu_parent*)kn, __parent);
  return BPF_CORE_READ((struct kernfs_node___parent*)kn, parent);
}

/* Keeps the names of the current task's cgroup v2 directory and its nearest ancestors. Reading
 * kernel memory this way needs CAP_PERFMON when the program is loaded. */
static __always_inline void remember_path(__u64 cgroup_id) {
  struct task_struct* task = (struct task_struct*)bpf_get_current_task();
  struct kernfs_node* kn = BPF_CORE_READ(task, cgroups, dfl_cgrp, kn);
  /* The task moved to another cgroup since its cgroup id was read: not that id's names. */
  if (!kn || BPF_CORE_READ(kn, id) != cgroup_id)
    return;
  struct appcount_seen_path path = {};
  for (int i = 0; i < APPCOUNT_PATH_DEPTH; ++i) {
    struct kernfs_node* parent = parent_of(kn);
    if (!parent)
      break; /* the hierarchy's root, whose name is empty */
    if (bpf_probe_read_kernel_str(path.dirs[i], sizeof(path.dirs[i]), BPF_CORE_READ(kn, name)) < 0)
      break;
    kn = parent;
  }
  if (path.dirs[0][0])
    bpf_map_update_elem(&seen_paths, &cgroup_id, &path, BPF_NOEXIST);
}

/* Only the first socket of a cgroup without a name pays for the names; every later one costs a hash
 * lookup (two for a cgroup that names no application, such as a login session). */
SEC("cgroup/sock_create")
int remember_owner_and_path(struct bpf_sock* sk) {
  __u64 cgroup_id = remember(sk);
  if (!bpf_map_lookup_elem(&names, &cgroup_id) && !bpf_map_lookup_elem(&seen_paths, &cgroup_id))
    remember_path(cgroup_id);
  return 1;
}

char LICENSE[] SEC("license") = "GPL";
