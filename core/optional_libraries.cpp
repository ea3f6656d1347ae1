// core/optional_libraries.cpp: the loader of core/optional_libraries.h.
#include "core/optional_libraries.h"

#include <map>
#include <memory>
#include <vector>

#include "platform/host.h"

namespace {

// Loads scripts by name and lets several coroutines wait for one load. loadOptionalLibrary returns
// at once for a library already present, else joins or starts a load and waits through LoadAwaiter
// until the host's callback stores the result and resumes the waiters. Load is shared by pointer
// because waiters read it after the map has dropped its entry.
struct Load {
  std::optional<bool> loaded;
  std::vector<coro::coroutine_handle<>> waiters;
};

std::map<std::string, std::shared_ptr<Load>>& loadsUnderWay() {
  static std::map<std::string, std::shared_ptr<Load>> loads;
  return loads;
}

std::shared_ptr<Load> startLoad(const std::string& name) {
  auto load = std::make_shared<Load>();
  loadsUnderWay()[name] = load;
  host::loadScript(name, [name, load](bool ok) {
    loadsUnderWay().erase(name);
    // Set before any waiter resumes, as await_resume reads it.
    load->loaded = ok;
    for (auto waiter : std::exchange(load->waiters, {})) resumeSoon(waiter);
  });
  return load;
}

struct LoadAwaiter {
  std::shared_ptr<Load> load;
  bool await_ready() const noexcept { return load->loaded.has_value(); }
  void await_suspend(coro::coroutine_handle<> awaiting) { load->waiters.push_back(awaiting); }
  bool await_resume() const noexcept { return *load->loaded; }
};

}  // namespace

Task<Result<void>> loadOptionalLibrary(std::string name) {
  if (host::libraryPresent(name)) co_return Result<void>{};
  auto underWay = loadsUnderWay().find(name);
  auto load = underWay != loadsUnderWay().end() ? underWay->second : startLoad(name);
  LoadAwaiter loaded{load};  // named: see withTimeout in core/async.h
  if (!co_await loaded) co_return Error{"Could not load " + name + " library"};
  co_return Result<void>{};
}

void primeOptionalLibraries() {
  auto loadAll = [] {
    for (const char* name : kOptionalLibraries)
      spawn([](std::string library) -> Task<void> { (void)co_await loadOptionalLibrary(library); }(name));
  };
  if (!host::whenIdle(3500, loadAll)) host::setTimer(1200, loadAll);
}
