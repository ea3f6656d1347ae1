// core/html.cpp: escaping and the element builders of core/html.h.
#include "core/html.h"

#include <cctype>

// Turns text and attribute lists into markup strings. Text is escaped when it becomes an Html and
// attribute values when openTag writes them; element and voidElement then wrap the finished string
// with Html::trusted, so nothing is escaped twice. Nested elements are built from the inside out,
// each child's markup being appended as it stands. The two address checks stand apart: no builder
// here calls them, so a caller has to apply them itself.
std::string escapeHtml(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string escapeAttr(std::string_view value) { return escapeHtml(value); }

namespace {
std::string lowerStart(std::string_view address) {
  std::string lower;
  // Eleven characters cover the longest prefix tested, "data:image/"; a shorter or empty address
  // is simply taken whole. The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char c : address.substr(0, 11)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}
}  // namespace

bool isWebAddress(std::string_view address) {
  std::string lower = lowerStart(address);
  return lower.starts_with("https://") || lower.starts_with("http://");
}

bool isSafeImageAddress(std::string_view address) {
  return isWebAddress(address) || lowerStart(address).starts_with("data:image/");
}

namespace {
std::string openTag(std::string_view name, const Attributes& attributes) {
  std::string markup = "<" + std::string(name);
  for (const auto& [attribute, value] : attributes) markup += " " + attribute + "=\"" + escapeAttr(value) + "\"";
  return markup + ">";
}
}  // namespace

Html element(std::string_view name, const Attributes& attributes, std::initializer_list<Html> children) {
  // Converting to a vector selects the other overload; passing the list on unchanged would call
  // this one forever.
  return element(name, attributes, std::vector<Html>(children));
}

Html element(std::string_view name, const Attributes& attributes, const std::vector<Html>& children) {
  std::string markup = openTag(name, attributes);
  for (const auto& child : children) markup += child.str();
  return Html::trusted(markup + "</" + std::string(name) + ">");
}

Html voidElement(std::string_view name, const Attributes& attributes) {
  return Html::trusted(openTag(name, attributes));
}

Html fragment(std::initializer_list<Html> parts) { return fragment(std::vector<Html>(parts)); }

Html fragment(const std::vector<Html>& parts) {
  Html all;
  for (const auto& part : parts) all += part;
  return all;
}

Html labelledField(const std::string& label, const Html& control) {
  // Nesting the control inside the label ties the two together without a "for" attribute.
  return element("label", {{"class", "field"}}, {span({}, {label}), control});
}

Html selectOf(const Attributes& attributes, const std::vector<std::pair<std::string, std::string>>& options,
              std::string_view selected) {
  std::vector<Html> items;
  for (const auto& [value, label] : options) {
    Attributes option = {{"value", value}};
    // With no match nothing is marked; if several options share the value, each of them is.
    if (value == selected) option.push_back({"selected", ""});
    items.push_back(element("option", option, {label}));
  }
  return element("select", attributes, items);
}
