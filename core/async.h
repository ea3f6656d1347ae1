// core/async.h: one-threaded asynchrony as C++20 coroutines, resumed from the
// host's event loop (a browser's, or the native test loop with its virtual
// clock). Task<T> is lazy: it starts when awaited, or when spawn() detaches
// it. Leaf operations wrap the host's callbacks (awaitCallback); withTimeout
// and whenAll combine tasks. Nothing blocks.
//
// g++ 12 has <coroutine>; Debian's em++ (clang 14) has only
// <experimental/coroutine>: the `coro` alias below hides the difference.
#pragma once

#if defined(__clang__) && __clang_major__ < 15
#include <experimental/coroutine>
namespace coro = std::experimental;
#else
#include <coroutine>
namespace coro = std;
#endif

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <optional>
#include <utility>
#include <vector>

// Logs a failure that escaped a detached task; a bug, never an expected error.
void reportTaskFailure(std::exception_ptr error);

// Resumes `handle` from a queue of ready coroutines, drained in order by the
// outermost call: a coroutine never resumes another from inside its own
// suspension, so a finished task's frame is only ever destroyed after its
// code has returned. Every resumption goes through here.
void resumeSoon(coro::coroutine_handle<> handle);

template <class T = void>
class Task;

namespace detail {

// Symmetric transfer (await_suspend returning a handle) needs WebAssembly tail
// calls, which not every engine the page runs in has; so a task is started
// with a plain resume(), and one that finishes before it first suspends is
// noticed (`finished`) and its awaiter simply continues. A detached task frees
// its own frame when it ends.
struct PromiseBase {
  coro::coroutine_handle<> continuation;
  std::exception_ptr error;
  bool detached = false;
  bool starting = false;  // inside the awaiter's await_suspend: do not resume it
  bool finished = false;

  coro::suspend_always initial_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class Promise>
    void await_suspend(coro::coroutine_handle<Promise> self) noexcept {
      PromiseBase& promise = self.promise();
      promise.finished = true;
      if (promise.detached) {
        if (promise.error) reportTaskFailure(promise.error);
        self.destroy();
      } else if (promise.continuation && !promise.starting) {
        resumeSoon(promise.continuation);
      }
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
};

template <class Promise>
class TaskBase {
 public:
  using Handle = coro::coroutine_handle<Promise>;
  explicit TaskBase(Handle handle) : handle_(handle) {}
  TaskBase(TaskBase&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  TaskBase& operator=(TaskBase&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~TaskBase() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  // Starts the task; false (carry on without suspending) when it has
  // already finished.
  bool await_suspend(coro::coroutine_handle<> awaiting) noexcept {
    auto& promise = handle_.promise();
    promise.continuation = awaiting;
    promise.starting = true;
    handle_.resume();
    promise.starting = false;
    return !promise.finished;
  }
  Handle release() { return std::exchange(handle_, {}); }

 protected:
  Promise& promise() { return handle_.promise(); }
  Handle handle_;
};

}  // namespace detail

template <class T>
struct TaskPromise;

template <class T>
class [[nodiscard]] Task : public detail::TaskBase<TaskPromise<T>> {
 public:
  using promise_type = TaskPromise<T>;
  using detail::TaskBase<TaskPromise<T>>::TaskBase;

  T await_resume() {
    auto& promise = this->promise();
    if (promise.error) std::rethrow_exception(promise.error);
    if constexpr (!std::is_void_v<T>) return std::move(*promise.value);
  }
};

template <class T>
struct TaskPromise : detail::PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() { return Task<T>(coro::coroutine_handle<TaskPromise>::from_promise(*this)); }
  template <class U>
  void return_value(U&& result) {
    value.emplace(std::forward<U>(result));
  }
};

template <>
struct TaskPromise<void> : detail::PromiseBase {
  Task<void> get_return_object() { return Task<void>(coro::coroutine_handle<TaskPromise>::from_promise(*this)); }
  void return_void() noexcept {}
};

// Starts a task that nobody awaits; it frees itself when it ends, and a
// failure that escapes it is reported, not lost.
inline void spawn(Task<void> task) {
  auto handle = task.release();
  handle.promise().detached = true;
  resumeSoon(handle);
}

// Suspends until `start` calls the callback it is given (exactly once) and
// yields the value passed. The host calls back from its event loop.
template <class T>
auto awaitCallback(std::function<void(std::function<void(T)>)> start) {
  struct Awaiter {
    std::function<void(std::function<void(T)>)> start;
    std::optional<T> result;
    bool await_ready() const noexcept { return false; }
    void await_suspend(coro::coroutine_handle<> awaiting) {
      start([this, awaiting](T value) mutable {
        result.emplace(std::move(value));
        resumeSoon(awaiting);
      });
    }
    T await_resume() { return std::move(*result); }
  };
  return Awaiter{std::move(start), std::nullopt};
}

// Resumes after `milliseconds` on the host's clock.
Task<void> delay(int milliseconds);

namespace detail {

// Shared by a race between a task and a timer: the first to settle wins and
// wakes the waiter; the late one finds `settled` set and is discarded.
template <class T>
struct Race {
  std::optional<T> value;
  bool settled = false;
  coro::coroutine_handle<> waiter;
  int timer = 0;

  void settle(std::optional<T> result) {
    if (settled) return;
    settled = true;
    value = std::move(result);
    if (auto next = std::exchange(waiter, {})) resumeSoon(next);
  }

  struct Awaiter {
    std::shared_ptr<Race> race;
    bool await_ready() const noexcept { return race->settled; }
    void await_suspend(coro::coroutine_handle<> awaiting) noexcept { race->waiter = awaiting; }
    std::optional<T> await_resume() { return std::move(race->value); }
  };
};

int startTimer(int milliseconds, std::function<void()> callback);
void stopTimer(int timer);

}  // namespace detail

namespace detail {

template <class T>
Task<void> runRacer(Task<T> inner, std::shared_ptr<Race<T>> race) {
  std::optional<T> result;
  try {
    T value = co_await std::move(inner);
    result.emplace(std::move(value));
  } catch (...) {
    reportTaskFailure(std::current_exception());
  }
  stopTimer(race->timer);
  race->settle(std::move(result));
}

template <class T>
struct Join {
  std::vector<std::optional<T>> results;
  std::size_t pending = 0;
  coro::coroutine_handle<> waiter;
  std::exception_ptr error;

  struct Awaiter {
    std::shared_ptr<Join> join;
    bool await_ready() const noexcept { return join->pending == 0; }
    void await_suspend(coro::coroutine_handle<> awaiting) noexcept { join->waiter = awaiting; }
    void await_resume() const noexcept {}
  };
};

template <class T>
Task<void> runJoined(Task<T> inner, std::shared_ptr<Join<T>> join, std::size_t index) {
  try {
    T value = co_await std::move(inner);
    join->results[index].emplace(std::move(value));
  } catch (...) {
    if (!join->error) join->error = std::current_exception();
  }
  if (--join->pending == 0)
    if (auto next = std::exchange(join->waiter, {})) resumeSoon(next);
}

}  // namespace detail

// The task's result, or nothing if it has not finished within `milliseconds`.
// The task is not cancelled: it runs on and its late result is discarded. A
// task that fails counts as not finished.
template <class T>
Task<std::optional<T>> withTimeout(Task<T> task, int milliseconds) {
  auto race = std::make_shared<detail::Race<T>>();
  race->timer = detail::startTimer(milliseconds, [race] { race->settle(std::nullopt); });
  spawn(detail::runRacer(std::move(task), race));
  // Awaiters are named, never braced temporaries: g++ 12 destroys a braced
  // temporary in a co_await expression twice.
  typename detail::Race<T>::Awaiter settled{race};
  co_return co_await settled;
}

// Runs the tasks side by side and yields their results in the given order;
// a task that fails (a bug) makes the whole join fail once all have ended.
template <class T>
Task<std::vector<T>> whenAll(std::vector<Task<T>> tasks) {
  auto join = std::make_shared<detail::Join<T>>();
  join->results.resize(tasks.size());
  join->pending = tasks.size();
  for (std::size_t i = 0; i < tasks.size(); ++i) spawn(detail::runJoined(std::move(tasks[i]), join, i));
  typename detail::Join<T>::Awaiter allDone{join};
  co_await allDone;
  if (join->error) std::rethrow_exception(join->error);
  std::vector<T> results;
  results.reserve(join->results.size());
  for (auto& result : join->results) results.push_back(std::move(*result));
  co_return results;
}
