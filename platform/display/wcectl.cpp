// wcectl: drives the screens of running programs through their control sockets.
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/display.h"

namespace {

// Turns one command line into one text request to a running program and reports the outcome in the
// exit status: 0 for success, 1 when a program cannot be chosen, does not answer or refuses, or a
// file cannot be written, and 2 for wrong usage. main builds the request, settles which process is
// meant, and sends it through Call; a screenshot's reply then goes on to WriteScreenshot. The list
// command takes its own path and asks each peer in turn.
int Usage() {
  std::fprintf(stderr,
               "usage: wcectl list\n"
               "       wcectl [--pid PID] tap X Y\n"
               "       wcectl [--pid PID] key NAME     (RETURN, ESCAPE, UP, DOWN, LEFT, RIGHT,\n"
               "                                        F1, F2, SPACE, a letter, or a number)\n"
               "       wcectl [--pid PID] type TEXT    (characters for the focused control)\n"
               "       wcectl [--pid PID] rotate\n"
               "       wcectl [--pid PID] screenshot FILE.png\n"
               "Without --pid the only running program is meant.\n");
  return 2;
}

// True only when the program answered and its reply does not begin with "error". Either failure is
// already reported on stderr, so the caller just exits.
bool Call(int pid, const std::string& request, std::string& reply) {
  if (!wce::ControlCall(pid, request, reply)) {
    std::fprintf(stderr, "wcectl: process %d does not answer\n", pid);
    return false;
  }
  if (reply.rfind("error", 0) == 0) {
    std::fprintf(stderr, "wcectl: %s", reply.c_str());
    return false;
  }
  return true;
}

// Every answering program's windows; exit status 1 when any program does not answer.
int List() {
  int status = 0;
  for (int pid : wce::ControlPeers()) {
    std::string reply;
    if (!wce::ControlCall(pid, "list", reply)) {
      std::fprintf(stderr, "wcectl: process %d does not answer\n", pid);
      status = 1;
      // One silent program does not hide the windows of the others; the failure survives in the
      // status.
      continue;
    }
    std::size_t start = 0;
    // Prefixes each line with the pid. A last line without a newline is still printed, and a final
    // newline adds no empty line: for "a\nb\n" start reaches 4, the size, and the loop ends.
    while (start < reply.size()) {
      std::size_t end = reply.find('\n', start);
      if (end == std::string::npos)
        end = reply.size();
      std::printf("%d\t%s\n", pid, reply.substr(start, end - start).c_str());
      start = end + 1;
    }
  }
  return status;
}

// Writes the screenshot's bytes to `path` through a private temporary file in the same directory
// and a rename, so that a reader never sees half a picture and nothing at `path` (a link, a FIFO)
// is opened or followed.
bool WriteScreenshot(const std::string& path, const std::string& png) {
  std::size_t slash = path.rfind('/');
  // The slash stays in the directory part, so "/a.png" gives "/" and "out/a.png" gives "out/". A
  // bare name gives ".", which needs the slash added below. Sharing the target's directory keeps
  // the rename within one file system.
  std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string temporary = directory + (slash == std::string::npos ? "/" : "") + ".wcectl-XXXXXX";
  int fd = ::mkstemp(temporary.data());  // mode 0600: a screenshot shows the user's counts
  if (fd < 0) {
    std::fprintf(stderr, "wcectl: cannot write in %s: %s\n", directory.c_str(),
                 std::strerror(errno));
    return false;
  }
  std::size_t done = 0;
  // write may take only part of the data, so the loop goes on from `done`; an interrupted call is
  // simply repeated.
  while (done < png.size()) {
    ssize_t n = ::write(fd, png.data() + done, png.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that the final name is not given to data the disk has refused.
  bool ok = done == png.size() && ::fsync(fd) == 0;
  // close stands on the left so that it runs even when writing has already failed.
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "wcectl: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int pid = 0;
  if (args.size() >= 2 && args[0] == "--pid") {
    pid = std::atoi(args[1].c_str());
    // With the option removed, args[0] is the command in both forms of the call.
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty())
    return Usage();
  const std::string& command = args[0];
  if (command == "list" && args.size() == 1)
    return List();

  std::string request;
  if (command == "tap" && args.size() == 3) {
    // Passing through int leaves just plain decimal numbers in the request, whatever was typed.
    request = "tap " + std::to_string(std::atoi(args[1].c_str())) + " " +
              std::to_string(std::atoi(args[2].c_str()));
  } else if (command == "key" && args.size() == 2) {
    unsigned vk = 0;
    if (!wce::VirtualKeyFromName(args[1], vk)) {
      std::fprintf(stderr, "wcectl: unknown key %s\n", args[1].c_str());
      return 2;
    }
    request = "key " + std::to_string(vk);
  } else if (command == "type" && args.size() == 2 && !args[1].empty()) {
    static const char digits[] = "0123456789abcdef";
    request = "type ";
    // Each byte becomes two hex digits, so spaces and line breaks cannot disturb the request: "A
    // b" is sent as 412062. The unsigned type keeps c >> 4 within 0 to 15 for UTF-8 bytes above
    // 127.
    for (unsigned char c : args[1]) {
      request += digits[c >> 4];
      request += digits[c & 15];
    }
  } else if (command == "rotate" && args.size() == 1) {
    request = "rotate";
  } else if (command == "screenshot" && args.size() == 2 && !args[1].empty()) {
    request = "screenshot";
  } else {
    return Usage();
  }

  // Without a pid the choice must be unambiguous; no program or several end here, before anything
  // is sent.
  if (pid == 0) {
    std::vector<int> peers = wce::ControlPeers();
    if (peers.size() != 1) {
      std::fprintf(stderr, "wcectl: %zu programs run; choose one with --pid\n", peers.size());
      return 1;
    }
    pid = peers[0];
  }
  std::string reply;
  if (!Call(pid, request, reply))
    return 1;
  if (command == "screenshot") {
    // The picture follows a four-byte "png\n" marker, which substr(4) cuts off. The string carries
    // its length, so zero bytes in the image survive.
    if (reply.rfind("png\n", 0) != 0) {
      std::fprintf(stderr, "wcectl: the program sent no picture\n");
      return 1;
    }
    return WriteScreenshot(args[1], reply.substr(4)) ? 0 : 1;
  }
  return 0;
}
