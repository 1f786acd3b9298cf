// The operating-system services the programs need that differ between POSIX systems and
// Windows. Everything else is standard C++ or a portable library, so a Windows build
// changes Platform.cpp and the build files, nothing more.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace jz {

// The broken-down local time of a moment.
std::tm LocalTime(std::time_t moment);

// True when standard error is a terminal (a live progress line can be drawn there).
bool StandardErrorIsTerminal();
// True when standard input and standard output are both a terminal (a question can be asked).
bool InteractiveTerminal();

// Full path of the running program file ("" when it cannot be told), and its command line
// (argument 0 first).
std::string RunningProgramFile();
std::vector<std::string> ProgramArguments();

// The user's home folder, and the documents folder: on POSIX systems as `xdg-user-dir
// DOCUMENTS` tells it (XDG_DOCUMENTS_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else
// ~/.config/user-dirs.dirs), else ~/Documents.
std::string HomeFolder();
std::string DocumentsFolder();

// The computer's name ("" when it cannot be read).
std::string ComputerName();

// Starts a program file as a new process in a session of its own; false when it cannot be started.
bool SpawnProgram(const std::string& path);

// A stream socket handle as the system's socket calls take it; -1 when it could not be made.
std::intptr_t OpenSocketHandle(int family, int type, int protocol);
int CloseSocketHandle(std::intptr_t handle);

// Whether something listens on host:port within the seconds given: "" when it does, else the
// reason in plain words (port out of range, unknown host, nothing listens, no answer).
std::string ProbeTcpPort(const std::string& host, int port, int seconds);

}  // namespace jz
