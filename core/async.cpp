// core/async.cpp: the host-facing pieces of core/async.h.
#include "core/async.h"

#include <stdexcept>

#include "platform/host.h"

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
