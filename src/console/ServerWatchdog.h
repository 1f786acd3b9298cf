// Notices a statement that has been waiting for a database server for a while and says so,
// once a second, from its own thread: a run held up by a lock or a frozen server is not silent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace jz {

class TServerWatchdog {
 public:
  // `notice` is called on the watchdog's thread, never on the caller's, with the whole seconds a
  // statement has been running, once it has run for `after` and then every second until it ends.
  explicit TServerWatchdog(std::function<void(int seconds)> notice,
                           std::chrono::milliseconds after = std::chrono::seconds(10));
  ~TServerWatchdog();
  TServerWatchdog(const TServerWatchdog&) = delete;
  TServerWatchdog& operator=(const TServerWatchdog&) = delete;

  // A statement went to a server / came back. Statements may nest (a connection's statement
  // while another connection's is open); the wait is timed from the outermost one.
  void StatementStarted();
  void StatementEnded();

 private:
  void Watch();
  const std::function<void(int)> Notice;
  const std::chrono::milliseconds After;
  std::mutex Lock;
  std::condition_variable Wake;
  bool Quit = false;
  int Running = 0;
  uint64_t Statement = 0;  // counts the outermost statements started
  std::chrono::steady_clock::time_point Since;
  std::thread Thread;
};

}  // namespace jz
