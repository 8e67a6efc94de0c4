/* The records the BPF programs and talloappd share: the key and value of the pinned maps. Plain C
 * with fixed-width fields so that the BPF object and the daemon agree on every byte. */
#ifndef TALLO_APPCOUNT_SHARED_H
#define TALLO_APPCOUNT_SHARED_H

#include <linux/types.h>

#define APPCOUNT_COMM_LEN 16
#define APPCOUNT_NAME_LEN 64
#define APPCOUNT_PATH_DEPTH 4
#define APPCOUNT_DIR_LEN 96

/* Who opened a socket, remembered in the socket's own storage when it is created. */
struct appcount_owner {
  __u64 cgroup_id; /* the creator's cgroup v2 id: the directory's inode number */
  __u64 netns;     /* network namespace cookie, so that ifindexes of two namespaces never mix */
  __u32 uid;
  __u32 pad;
  char comm[APPCOUNT_COMM_LEN]; /* the creator's process name, for cgroups that name nothing */
};

/* One counter: an owner on one interface. A socket whose creation the programs did not see
 * (opened before they were attached, or the kernel's own) has an empty comm. */
struct appcount_key {
  __u64 cgroup_id;
  __u64 netns;
  __u32 uid;
  __u32 ifindex;
  char comm[APPCOUNT_COMM_LEN];
};

struct appcount_bytes {
  __u64 rx_bytes;
  __u64 tx_bytes;
  __u64 rx_packets;
  __u64 tx_packets;
};

/* Where bytes go when the counter map is full: one line per interface, so that the totals of an
 * interface stay right even when the applications cannot all be told apart. */
struct appcount_overflow_key {
  __u64 netns;
  __u32 ifindex;
  __u32 pad;
};

/* Counts of applications that ended, folded by the daemon under the name it knew them by. */
struct appcount_folded_key {
  __u64 netns;
  __u32 uid;
  __u32 ifindex;
  char name[APPCOUNT_NAME_LEN];
};

/* The name the daemon gave a cgroup while it lived, so that its counts keep the name after it is
 * gone, even across a restart of the daemon. */
struct appcount_name {
  char name[APPCOUNT_NAME_LEN];
};

/* The innermost directories of a cgroup as its first socket found them, innermost first: its own
 * directory and up to three ancestors, "" past the hierarchy's root. A name longer than
 * APPCOUNT_DIR_LEN - 1 bytes is cut. It lets the daemon name a cgroup that ended before it looked
 * at the tree. */
struct appcount_seen_path {
  char dirs[APPCOUNT_PATH_DEPTH][APPCOUNT_DIR_LEN];
};

#endif
