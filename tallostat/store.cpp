// Finding the installation and reading its two store files, with errors that say how to mend them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tallostat/tallostat.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kOptionsBytes = sizeof(OptionsRecord);
constexpr std::uintmax_t kTrafficBytes = sizeof(TrafficRecord);

std::u16string DevicePathOf(const fs::path& file) {
  return wce::ToDevicePath(file.string());
}

// Why a file or directory could not even be looked at (lstat or stat failed with `error`).
std::string LookFailure(const fs::path& path, int error) {
  if (error == EACCES) {
    return "cannot look into the directory of " + path.string() +
           ": permission denied. tallostat needs to enter every directory on the way (chmod u+x " +
           path.parent_path().string() + " if it is yours).";
  }
  if (error == ELOOP) {
    return path.string() + " cannot be reached: the directories above it lead round in a loop " +
           "of symbolic links. Name the installation's real directory with --dir.";
  }
  return path.string() + " cannot be looked at: " + std::strerror(error) + ".";
}

// Why a read through the store routines failed: the routines only say that the file could not be
// opened within their attempts, and `openError` is the last open's error. The file is looked at
// again (without following a link) to tell the user what really stands in the way.
std::string ReadFailure(const fs::path& file, DWORD openError, const std::string& missingAdvice) {
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0) {
    int error = errno;
    if (error == ENOENT) {
      return file.string() + " is missing: " + missingAdvice;
    }
    return LookFailure(file, error);
  }
  if (S_ISLNK(status.st_mode)) {
    // The layer's open never follows a link in a store file's place (see CreateFileW).
    return file.string() + " is a symbolic link, which was refused: the store files are read " +
           "and written only in place, never through a link (the monitor would overwrite the " +
           "file it leads to). Put the file itself there instead of the link.";
  }
  if (!S_ISREG(status.st_mode)) {
    return file.string() + " is no regular file: remove it, and run scripts/run.sh to install " +
           "afresh.";
  }
  if (::access(file.c_str(), R_OK) != 0) {
    return file.string() + " cannot be read: permission denied. Give yourself read permission " +
           "(chmod u+rw " + file.string() + ").";
  }
  if (openError == ERROR_CANT_RESOLVE_FILENAME) {
    return LookFailure(file, ELOOP);
  }
  if (openError != ERROR_SHARING_VIOLATION) {
    return file.string() + " could not be opened (error " + std::to_string(openError) +
           "). Try again; if it stays so, look at the file and its directory.";
  }
  return file.string() + " stayed held by another program through " +
         std::to_string(kReadAttempts) + " attempts over " + std::to_string(kReadAttempts * 200) +
         " ms: the monitor and the viewer hold it only for moments. Try again; if it stays held, " +
         "find the holder with: fuser " + file.string();
}

// A store file of the wrong size: what was read is kept, and the user learns how to mend it.
void CheckSize(const fs::path& file, std::uintmax_t recordBytes, bool shorterIsValid,
               std::vector<std::string>& damage) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(file, ec);
  if (ec || size == recordBytes || (shorterIsValid && size < recordBytes)) {
    return;
  }
  std::string name = file.string();
  std::string what = name + " is " + std::to_string(size) + " bytes, not " +
                     std::to_string(recordBytes) + ": it is damaged. ";
  if (size > recordBytes) {
    damage.push_back(what + "Shown is what its first " + std::to_string(recordBytes) +
                     " bytes hold; truncate -s " + std::to_string(recordBytes) + " " + name +
                     " mends it and keeps them.");
  } else {
    damage.push_back(
        what + "Shown is what its " + std::to_string(size) +
        " bytes hold, the rest at its defaults; the monitor writes a whole record at its " +
        "next count.");
  }
}

}  // namespace

std::string OwnInstallationDirectory() {
  WCHAR module[kStorePathUnits] = {};
  DWORD length = GetModuleFileNameW(nullptr, module, kStorePathUnits);
  if (length == 0 || length >= kStorePathUnits) {
    return {};
  }
  WCHAR* slash = wcsrchr(module, u'\\');
  if (slash == nullptr) {
    return {};
  }
  *slash = 0;
  return wce::ToHostPath(module);
}

bool NothingCountedYet(const std::string& directory) {
  std::error_code ec;
  return fs::exists(fs::path(directory) / "options", ec) &&
         !fs::exists(fs::path(directory) / "traffic.dat", ec) && !ec;
}

bool ReadStore(const std::string& directory, StoreSnapshot& store, std::string& error) {
  store.Directory = directory;
  store.Options = OptionsRecord{};
  store.Traffic = TrafficRecord{};
  store.Damage.clear();
  InitOptionsRecord(store.Options);
  InitTrafficRecord(store.Traffic);

  const std::string install =
      "install with scripts/run.sh, or name the installation's directory with --dir "
      "(scripts/run.sh "
      "installs into ~/.local/lib/tallo).";
  fs::path dir(directory);
  struct stat status {};
  if (directory.empty()) {
    error = "no installation found: (none) is no directory; " + install;
    return false;
  }
  if (::stat(dir.c_str(), &status) != 0 && errno != ENOENT && errno != ENOTDIR) {
    error = "no installation read: " + LookFailure(dir, errno);
    return false;
  }
  if (!S_ISDIR(status.st_mode)) {
    error = "no installation found: " + directory + " is no directory; " + install;
    return false;
  }
  fs::path options = dir / "options";
  fs::path traffic = dir / "traffic.dat";
  // Looked at without following links: a link in a store file's place is there, and is refused
  // by the read below with a message of its own. Any failure but "not there" is said as it is.
  int optionsLook = ::lstat(options.c_str(), &status) == 0 ? 0 : errno;
  int trafficLook = ::lstat(traffic.c_str(), &status) == 0 ? 0 : errno;
  for (int look : {optionsLook, trafficLook}) {
    if (look != 0 && look != ENOENT) {
      error = "no installation read: " + LookFailure(look == optionsLook ? options : traffic, look);
      return false;
    }
  }
  if (optionsLook == ENOENT && trafficLook == ENOENT) {
    error = "no installation found in " + directory +
            ": neither options nor traffic.dat is there; " + install;
    return false;
  }

  if (!ReadOptionsFile(DevicePathOf(options).c_str(), store.Options, kReadAttempts)) {
    error = ReadFailure(options, GetLastError(),
                        "the monitor counts nothing without it. Choose the connections in the "
                        "viewer's Options, or run scripts/run.sh, which writes one that watches "
                        "the default route's interface (an empty file gives the defaults: touch " +
                            options.string() + ").");
    return false;
  }
  if (!ReadTrafficFile(DevicePathOf(traffic).c_str(), store.Traffic, kReadAttempts)) {
    error = ReadFailure(traffic, GetLastError(),
                        "the monitor has not counted yet. Start it (systemctl --user start "
                        "tallomon, or " +
                            (dir / "tallomon").string() + " &) and try again after five seconds.");
    return false;
  }
  // `options` may be shorter than its record: what the file does not cover keeps its default.
  CheckSize(options, kOptionsBytes, true, store.Damage);
  CheckSize(traffic, kTrafficBytes, false, store.Damage);
  return true;
}
