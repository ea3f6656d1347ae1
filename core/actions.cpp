// core/actions.cpp: the registry behind core/actions.h.
#include "core/actions.h"

#include <map>

#include "platform/host.h"

namespace {
// Created on first use, so registration works however early it happens.
std::map<std::string, ActionHandler>& handlers() {
  static std::map<std::string, ActionHandler> registry;
  return registry;
}

// Anything other than an object, such as an array or a number, becomes an empty object, so
// handlers can look up fields by name.
json objectFrom(const std::string& text) {
  json value = parseJson(text);
  return value.is_object() ? value : json::object();
}
}  // namespace

// Registering a name again replaces the earlier handler.
void registerAction(const std::string& name, ActionHandler handler) { handlers()[name] = std::move(handler); }

void dispatchAction(const std::string& kind, const std::string& name, const std::string& dataJson,
                    const std::string& formJson) {
  auto found = handlers().find(name);
  if (found == handlers().end()) {
    host::log(host::LogLevel::Warning, "No handler for action " + name);
    return;
  }
  Action action{kind, name, objectFrom(dataJson), objectFrom(formJson)};
  // Catches what escapes the handler's creation or `spawn` itself, so one failing action does not
  // reach the caller.
  try {
    spawn(found->second(std::move(action)));  // failures after the first wait are logged by spawn
  } catch (const std::exception& e) {
    host::log(host::LogLevel::Error, "Action " + name + " failed: " + e.what());
  }
}
