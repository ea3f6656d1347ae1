// core/actions.h: the action dispatcher. Elements carry data-action="name"
// and data-* arguments; the page's one delegated listener per event kind
// calls dispatchAction with the action, the element's data and the enclosing
// form's values (both as JSON text). Handlers are coroutines taking the
// Action by value, so it lives as long as they run. A handler that throws is
// a bug: it is caught and logged, and the page carries on.
#pragma once

#include <functional>
#include <string>

#include "core/async.h"
#include "core/json.h"

struct Action {
  std::string kind;  // "click", "submit", "change", "input", "keydown"
  std::string name;
  json data = json::object();  // data-* attributes, camelCased as the DOM names them
  json form = json::object();  // values of the enclosing form by field name
};

using ActionHandler = std::function<Task<void>(Action)>;

void registerAction(const std::string& name, ActionHandler handler);
// Runs the handler registered under `name`; an unknown action is logged.
void dispatchAction(const std::string& kind, const std::string& name, const std::string& dataJson,
                    const std::string& formJson);
