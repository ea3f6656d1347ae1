// core/password_fields.cpp: the toggles of core/password_fields.h. Which
// fields are shown, and their hide timers, are kept here by field id; a
// field drawn again starts hidden, so the record is reset with it.
#include "core/password_fields.h"

#include <map>

#include "core/actions.h"
#include "platform/host.h"

namespace {

// Builds password inputs whose text can be shown for 15 seconds at a time. An entry in shownFields
// means the field is shown: togglePassword adds it, and hidePassword removes it, whether called by
// the button or by the timer. Typing restarts the timer through the "password-typed" action. The
// page attributes and the map have to change together, since the next toggle goes by the map
// alone.
constexpr int kPasswordHideAfterMs = 15000;

struct ShownPassword {
  int hideTimer = 0;
};
std::map<std::string, ShownPassword>& shownFields() {
  static std::map<std::string, ShownPassword> fields;
  return fields;
}

void hidePassword(const std::string& id) {
  auto found = shownFields().find(id);
  // A field that is already hidden, or was drawn again, has no entry and is left alone.
  if (found == shownFields().end()) return;
  host::clearTimer(found->second.hideTimer);
  shownFields().erase(found);
  host::setAttribute(id, "type", "password");
  host::setAttribute(id + "-toggle", "aria-label", "Show password");
  host::setAttribute(id + "-toggle", "aria-pressed", "false");
}

void restartHideTimer(const std::string& id) {
  auto found = shownFields().find(id);
  if (found == shownFields().end()) return;
  // The old timer goes first, or it would still hide the field at its earlier time: shown at 0 s
  // and typed in at 10 s, the field hides at 25 s, not 15.
  host::clearTimer(found->second.hideTimer);
  found->second.hideTimer = host::setTimer(kPasswordHideAfterMs, [id] { hidePassword(id); });
}

}  // namespace

Html passwordField(const std::string& caption, const std::string& id, const std::string& name,
                   const std::string& autocomplete) {
  // Without this reset the map would call the new, hidden input shown, and the first press of its
  // button would hide it again.
  auto found = shownFields().find(id);
  if (found != shownFields().end()) {
    host::clearTimer(found->second.hideTimer);
    shownFields().erase(found);
  }
  return div({{"class", "field"}},
             {element("label", {{"for", id}}, {caption}),
              span({{"class", "password-field"}},
                   {input({{"id", id}, {"name", name}, {"type", "password"}, {"autocomplete", autocomplete},
                           {"data-on-input", "password-typed"}, {"data-field", id}}),
                    button({{"id", id + "-toggle"}, {"class", "password-toggle"}, {"aria-label", "Show password"},
                            {"aria-pressed", "false"}, {"aria-controls", id}, {"data-action", "toggle-password"},
                            {"data-field", id}},
                           {span({{"aria-hidden", "true"}}, {"👁"})})})});
}

void togglePassword(const std::string& id) {
  if (shownFields().count(id)) {
    hidePassword(id);
  } else {
    // The entry has to exist before restartHideTimer runs, which does nothing for a field without
    // one.
    shownFields()[id] = ShownPassword{};
    host::setAttribute(id, "type", "text");
    host::setAttribute(id + "-toggle", "aria-label", "Hide password");
    host::setAttribute(id + "-toggle", "aria-pressed", "true");
    restartHideTimer(id);
  }
  host::focusElement(id);
}

void registerPasswordActions() {
  registerAction("toggle-password", [](Action action) -> Task<void> {
    std::string id = text(action.data, "field");
    if (!id.empty()) togglePassword(id);
    co_return;
  });
  registerAction("password-typed", [](Action action) -> Task<void> {
    // Typing in a hidden field finds no entry, so no timer starts.
    restartHideTimer(text(action.data, "field"));
    co_return;
  });
}
