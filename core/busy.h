// core/busy.h: the busy overlay (#busyOverlay): a dimmed layer with the
// spinning logo and a label over the whole window. Calls nest: the overlay
// stays while any caller is busy, and it appears only after 180 ms, so
// operations shorter than that never flash it.
#pragma once

#include <string>

#include "core/async.h"

void showBusy(const std::string& label = "Working…");
// Ends one showBusy; the last one cancels the pending delay and hides the
// overlay. Extra calls are ignored (the count never goes below zero).
void hideBusy();

// Runs `operation` under the overlay and hides it when the operation ends,
// also when it throws (the failure is passed on).
template <class T>
Task<T> withBusy(std::string label, Task<T> operation) {
  showBusy(label);
  struct HideWhenDone {
    ~HideWhenDone() { hideBusy(); }
  } hide;
  co_return co_await std::move(operation);
}
