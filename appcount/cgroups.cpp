/*
 * Finds the cgroup v2 mount point in a mountinfo file and maps each readable directory below a
 * root to its inode number. FindCgroup2Mount gives the path that ScanCgroups can start from;
 * ScanCgroups records the root itself and leaves the rest to the recursive Walk. Failures show
 * only as an empty string or a smaller map, and nothing is kept between calls.
 */
#include "appcount/cgroups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace appcount {
namespace {

// mountinfo escapes space, tab, newline and backslash in paths as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // "\040" is octal 40, which is 32, a space; the three digits are then skipped.
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Takes over dirFd: closedir closes it through the stream, or the failure branch does. One
// descriptor per level stays open during the descent.
void Walk(int dirFd, const std::string& path, std::unordered_map<std::uint64_t, std::string>& ids) {
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    // The dot test also drops "." and "..", without which the recursion would not end.
    if (entry->d_type != DT_DIR || entry->d_name[0] == '.')
      continue;
    int child = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (child < 0)
      continue;  // gone since readdir, or not ours to read
    struct stat st;
    if (::fstat(child, &st) != 0) {
      ::close(child);
      continue;
    }
    std::string childPath = path.empty() ? entry->d_name : path + "/" + entry->d_name;
    ids[st.st_ino] = childPath;
    Walk(child, childPath, ids);
  }
  ::closedir(dir);
}

}  // namespace

std::string FindCgroup2Mount(const std::string& mountinfo) {
  std::ifstream in(mountinfo);
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mountpoint options [optional fields] - fstype source options
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint, field;
    fields >> id >> parent >> device >> root >> mountPoint;
    // The number of optional fields varies, so the type is found by the "-" before it.
    while (fields >> field && field != "-") {
    }
    std::string type;
    fields >> type;
    if (type == "cgroup2")
      return Unescape(mountPoint);
  }
  return "";
}

std::unordered_map<std::uint64_t, std::string> ScanCgroups(const std::string& root) {
  std::unordered_map<std::uint64_t, std::string> ids;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return ids;
  struct stat st;
  if (::fstat(fd, &st) == 0)
    ids[st.st_ino] = "";
  Walk(fd, "", ids);
  return ids;
}

}  // namespace appcount
