/* What both sock_create programs share (appcount.bpf.c's plain one and appcount_names.bpf.c's):
 * the maps they use, which talloappd pins once under the same names, and the remembering of a
 * socket's owner. */
#ifndef TALLO_APPCOUNT_OWNER_H
#define TALLO_APPCOUNT_OWNER_H

#include <linux/bpf.h>

// libbpf's declarations use the kernel's types: after them.
#include <bpf/bpf_helpers.h>

#include "appcount_shared.h"

/* BPF_F_CLONE: a connection accepted from a listener is made by the kernel, not by socket(2), so
 * sock_create never sees it; it inherits the listener's owner instead. */
struct {
  __uint(type, BPF_MAP_TYPE_SK_STORAGE);
  __uint(map_flags, BPF_F_NO_PREALLOC | BPF_F_CLONE);
  __type(key, int);
  __type(value, struct appcount_owner);
} owners SEC(".maps");

/* The name the daemon gave each cgroup it saw; written by the daemon only. */
struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, 16384);
  __type(key, __u64);
  __type(value, struct appcount_name);
} names SEC(".maps");

/* Remembers the socket's owner, and returns the owner's cgroup id. */
static __always_inline __u64 remember(struct bpf_sock* sk) {
  __u64 cgroup_id = bpf_get_current_cgroup_id();
  struct appcount_owner* owner = bpf_sk_storage_get(&owners, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
  if (owner) {
    owner->uid = (__u32)bpf_get_current_uid_gid();
    owner->cgroup_id = cgroup_id;
    owner->netns = bpf_get_netns_cookie(sk);
    bpf_get_current_comm(owner->comm, sizeof(owner->comm));
  }
  return cgroup_id;
}

#endif
