// POSIX implementation of the platform services (Linux: /proc gives the program file and its
// arguments). A Windows build puts its own implementation here: localtime_s, _isatty,
// GetModuleFileNameW, GetCommandLineW, SHGetKnownFolderPath, GetComputerNameW, CreateProcessW,
// WSASocket/closesocket.
#include "platform/Platform.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

// environ is handed to posix_spawn, so the started program gets this process's environment.
extern char** environ;

namespace jz {

namespace fs = std::filesystem;

std::tm LocalTime(std::time_t moment) {
  std::tm local{};
  // localtime_r fills this local struct instead of a shared static one; if it fails, the result
  // stays all zeros.
  localtime_r(&moment, &local);
  return local;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

bool InteractiveTerminal() { return isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0; }

std::string RunningProgramFile() {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::vector<std::string> ProgramArguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

std::string HomeFolder() {
  // An empty HOME falls through to the password entry, and then to "/".
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::string DocumentsFolder() {
  const std::string home = HomeFolder();
  std::string config;
  // XDG_CONFIG_HOME is used only when it is an absolute path.
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') config = c;
  else
    config = home + "/.config";
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line, found;
  while (std::getline(in, line)) {
    line = Trim(line);
    const std::string key = "XDG_DOCUMENTS_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // "$HOME/Docs" becomes home + "/Docs"; substr(5) drops "$HOME" and substr(7) drops "${HOME}".
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    else if (value.rfind("${HOME}", 0) == 0)
      value = home + value.substr(7);
    if (value.empty() || value.front() != '/') continue;  // relative entries are not valid
    // Each valid entry overwrites the one before, so the last one in the file wins.
    found = value;
  }
  if (!found.empty()) {
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    return found;
  }
  return home + "/Documents";
}

std::string ComputerName() {
  char buf[256] = {};
  // The buffer starts zeroed and one byte is held back, so the name always ends in a NUL even when
  // gethostname truncates it.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

bool SpawnProgram(const std::string& path) {
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return false;
  // The child starts in its own session, apart from this process's terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn does not search PATH, so path must name the program file itself; true means only
  // that the start worked.
  const int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

// Returns the descriptor widened to intptr_t; -1 means failure.
std::intptr_t OpenSocketHandle(int family, int type, int protocol) { return socket(family, type, protocol); }

int CloseSocketHandle(std::intptr_t handle) { return close(static_cast<int>(handle)); }

// Whether something listens on host:port, within the time given: "" when it does, else the reason.
std::string ProbeTcpPort(const std::string& host, int port, int seconds) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (port < 1 || port > 65535) return "the port " + std::to_string(port) + " is out of range (1 to 65535)";
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
    return "the host name " + host + " is not known";
  // The guard frees the address list on every return after this point.
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(found, freeaddrinfo);
  std::string reason = "nothing listens there";
  // Each resolved address is tried (IPv4 and IPv6); the first connect that succeeds returns "".
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    // In non-blocking mode connect returns at once with EINPROGRESS, so poll can limit the wait;
    // e.g. seconds = 3 gives a 3000 ms timeout.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    int rc = connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      rc = poll(&p, 1, seconds * 1000);
      if (rc == 0) {
        reason = "no answer within " + std::to_string(seconds) + " s (a firewall, or a machine that is off)";
        close(fd);
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      // Once the socket is writable, SO_ERROR tells whether the connection worked or was, for
      // example, refused.
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
    }
    close(fd);
    if (rc == 0) return {};
  }
  // After any address has timed out, the reason is the timeout text; otherwise it stays "nothing
  // listens there".
  return reason;
}

}  // namespace jz
