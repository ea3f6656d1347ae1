// core/async.cpp: the host-facing pieces of core/async.h.
#include "core/async.h"

#include <deque>
#include <stdexcept>

#include "platform/host.h"

// Failures, wake-ups and timers meet the host here: an escaped exception becomes one error log
// line, resumeSoon runs ready coroutines from one shared queue, and a delay is a host timer whose
// callback wakes its awaiter through that queue.
void reportTaskFailure(std::exception_ptr error) {
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  host::log(host::LogLevel::Error, "Background task failed: " + what);
}

void resumeSoon(coro::coroutine_handle<> handle) {
  static std::deque<coro::coroutine_handle<>> ready;
  static bool draining = false;
  ready.push_back(handle);
  // A nested call only queues its handle. The outermost loop resumes it later, so stacks stay flat
  // and order is first in, first out.
  if (draining) return;
  draining = true;
  while (!ready.empty()) {
    auto next = ready.front();
    ready.pop_front();
    next.resume();
  }
  draining = false;
}

Task<void> delay(int milliseconds) {
  co_await awaitCallback<bool>([milliseconds](std::function<void(bool)> done) {
    host::setTimer(milliseconds, [done] { done(true); });
  });
}

namespace detail {
int startTimer(int milliseconds, std::function<void()> callback) {
  return host::setTimer(milliseconds, std::move(callback));
}
void stopTimer(int timer) { host::clearTimer(timer); }
}  // namespace detail
