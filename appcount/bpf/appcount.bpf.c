// SPDX-License-Identifier: GPL-2.0
/* Per-application byte counts. cgroup/sock_create remembers who opened each socket (uid, cgroup,
 * process name, network namespace) in the socket's local storage; cgroup_skb ingress and egress add
 * each packet's IP bytes to that owner's counter on the packet's interface. Loopback is skipped.
 * The programs never drop anything: they always return 1 (let the packet or socket through).
 * appcount_names.bpf.c has the sock_create program that also keeps a new cgroup's names. */
#include <linux/bpf.h>
#include <linux/if_ether.h>
#include <linux/in.h>

// libbpf's declarations use the kernel's types: after them.
#include <bpf/bpf_helpers.h>

#include "appcount_owner.h"
#include "appcount_shared.h"

/* Every network namespace's loopback device has this index. */
#define LOOPBACK_IFINDEX 1

struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, 16384);
  __type(key, struct appcount_key);
  __type(value, struct appcount_bytes);
} counts SEC(".maps");

struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, 1024);
  __type(key, struct appcount_overflow_key);
  __type(value, struct appcount_bytes);
} overflow SEC(".maps");

/* Written by the daemon only; declared here so that the object carries and pins every map (`names`
 * is in appcount_owner.h). */
struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, 16384);
  __type(key, struct appcount_folded_key);
  __type(value, struct appcount_bytes);
} folded SEC(".maps");

SEC("cgroup/sock_create")
int remember_owner(struct bpf_sock* sk) {
  remember(sk);
  return 1;
}

/* The IP bytes the packet is on the wire. A GSO or GRO packet stands for gso_segs packets that
 * each carry the IP and transport headers; the kernel hands it to us as one, with the headers
 * once. Add the repeated headers so that a segmented TCP stream counts what the link carries. */
static __always_inline __u64 wire_bytes(struct __sk_buff* skb) {
  __u64 len = skb->len;
  __u32 segs = skb->gso_segs;
  if (segs <= 1)
    return len;
  __u8 first;
  if (bpf_skb_load_bytes(skb, 0, &first, 1))
    return len;
  __u32 ip_len;
  __u8 protocol;
  if ((first >> 4) == 4) {
    ip_len = (first & 0x0f) * 4;
    if (bpf_skb_load_bytes(skb, 9, &protocol, 1))
      return len;
  } else {
    ip_len = 40; /* IPv6 without extension headers, as the kernel segments it */
    if (bpf_skb_load_bytes(skb, 6, &protocol, 1))
      return len;
  }
  __u32 transport_len = 8; /* UDP */
  if (protocol == IPPROTO_TCP) {
    __u8 offset;
    if (bpf_skb_load_bytes(skb, ip_len + 12, &offset, 1))
      return len;
    transport_len = (offset >> 4) * 4;
  }
  return len + (__u64)(segs - 1) * (ip_len + transport_len);
}

static __always_inline void add(struct appcount_bytes* value, __u64 bytes, int egress) {
  if (egress) {
    __sync_fetch_and_add(&value->tx_bytes, bytes);
    __sync_fetch_and_add(&value->tx_packets, 1);
  } else {
    __sync_fetch_and_add(&value->rx_bytes, bytes);
    __sync_fetch_and_add(&value->rx_packets, 1);
  }
}

static __always_inline void count(struct __sk_buff* skb, int egress) {
  if (skb->ifindex == LOOPBACK_IFINDEX)
    return;
  struct appcount_key key = {};
  key.ifindex = skb->ifindex;
  struct bpf_sock* sk = skb->sk;
  struct appcount_owner* owner = 0;
  if (sk) {
    /* A SYN-ACK leaves from the connection request, not yet a socket: its listener's owner. */
    struct bpf_sock* full = bpf_sk_fullsock(sk);
    if (!full)
      full = bpf_get_listener_sock(sk);
    if (full)
      owner = bpf_sk_storage_get(&owners, full, 0, 0);
  }
  if (owner) {
    key.uid = owner->uid;
    key.cgroup_id = owner->cgroup_id;
    key.netns = owner->netns;
    __builtin_memcpy(key.comm, owner->comm, sizeof(key.comm));
  } else {
    /* A socket opened before the programs were attached, or the kernel's own: its owner as the
     * socket says, without a process name, and namespace 0, "not known" (not every kernel lets
     * these programs ask a packet's namespace). Readers count such lines as not attributed. */
    key.uid = bpf_get_socket_uid(skb);
    key.cgroup_id = bpf_skb_cgroup_id(skb);
  }
  __u64 bytes = wire_bytes(skb);
  struct appcount_bytes* value = bpf_map_lookup_elem(&counts, &key);
  if (!value) {
    struct appcount_bytes zero = {};
    /* BPF_NOEXIST: another CPU may have added the same key a moment ago; then look it up. */
    bpf_map_update_elem(&counts, &key, &zero, BPF_NOEXIST);
    value = bpf_map_lookup_elem(&counts, &key);
  }
  if (!value) {
    /* The map is full: keep the interface's total right on the overflow line. */
    struct appcount_overflow_key spill = {.netns = key.netns, .ifindex = key.ifindex};
    value = bpf_map_lookup_elem(&overflow, &spill);
    if (!value) {
      struct appcount_bytes zero = {};
      bpf_map_update_elem(&overflow, &spill, &zero, BPF_NOEXIST);
      value = bpf_map_lookup_elem(&overflow, &spill);
    }
    if (!value)
      return;
  }
  add(value, bytes, egress);
}

SEC("cgroup_skb/ingress")
int count_ingress(struct __sk_buff* skb) {
  count(skb, 0);
  return 1;
}

SEC("cgroup_skb/egress")
int count_egress(struct __sk_buff* skb) {
  count(skb, 1);
  return 1;
}

char LICENSE[] SEC("license") = "GPL";
