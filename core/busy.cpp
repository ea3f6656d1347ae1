// core/busy.cpp: the busy overlay's nesting count and its delay timer. The
// label is drawn into the overlay with the logo; the page's style sheet
// spins the logo, or pulses it when the system asks for reduced motion.
#include "core/busy.h"

#include "core/html.h"
#include "platform/host.h"

namespace {

int busyDepth = 0;
int busyDelayTimer = 0;  // 0: no delay running

}  // namespace

void showBusy(const std::string& label) {
  ++busyDepth;
  host::setHtml("busyOverlay", fragment({voidElement("img", {{"src", "./tavoni-pos-logo-mark.svg"}, {"alt", ""}}),
                                         span({{"role", "status"}}, {label})})
                                   .str());
  if (busyDelayTimer) return;
  busyDelayTimer = host::setTimer(180, [] {
    busyDelayTimer = 0;
    host::setHidden("busyOverlay", false);
  });
}

void hideBusy() {
  if (busyDepth == 0) return;
  if (--busyDepth > 0) return;
  host::clearTimer(busyDelayTimer);
  busyDelayTimer = 0;
  host::setHidden("busyOverlay", true);
}
