#include "console/ServerWatchdog.h"

namespace jz {

TServerWatchdog::TServerWatchdog(std::function<void(int seconds)> notice, std::chrono::milliseconds after)
    : Notice(std::move(notice)), After(after), Thread([this] { Watch(); }) {}

TServerWatchdog::~TServerWatchdog() {
  {
    std::lock_guard<std::mutex> l(Lock);
    Quit = true;
  }
  Wake.notify_all();
  Thread.join();
}

void TServerWatchdog::StatementStarted() {
  // The watchdog is not woken: it looks again at least every threshold, which is soon enough to
  // speak when a statement reaches it. Waking it for every statement would cost a thread switch
  // a statement, many thousands a step.
  std::lock_guard<std::mutex> l(Lock);
  if (Running++ > 0) return;
  ++Statement;
  Since = std::chrono::steady_clock::now();
}

void TServerWatchdog::StatementEnded() {
  std::lock_guard<std::mutex> l(Lock);
  if (Running > 0) --Running;
}

void TServerWatchdog::Watch() {
  using namespace std::chrono;
  std::unique_lock<std::mutex> l(Lock);
  uint64_t toldStatement = 0;
  int64_t toldSeconds = -1;
  while (!Quit) {
    if (Running == 0) {
      // A statement started while this waits is looked at within a threshold of its start, before
      // it has run for the threshold.
      Wake.wait_for(l, After);
      continue;
    }
    const auto since = Since;
    const uint64_t statement = Statement;
    const auto waited = steady_clock::now() - since;
    if (waited < After) {
      Wake.wait_until(l, since + After);
      continue;
    }
    const int64_t seconds = duration_cast<std::chrono::seconds>(waited).count();
    if (statement != toldStatement || seconds > toldSeconds) {
      toldStatement = statement;
      toldSeconds = seconds;
      l.unlock();
      Notice(static_cast<int>(seconds));
      l.lock();
    }
    Wake.wait_until(l, since + std::chrono::seconds(seconds + 1));
  }
}

}  // namespace jz
