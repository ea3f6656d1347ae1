// core/html.h: building markup that is safe by default. An Html holds
// markup; every std::string or literal that becomes an Html is escaped on the
// way in, attribute values always are, and the only way to place raw markup
// is Html::trusted, which is rare and reviewed. Actions are data-action plus
// data-* attributes: values never travel through script text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// "&" "<" ">" and the double quote become entities; nothing else changes
// (an apostrophe passes, so markup built here always quotes with ").
std::string escapeHtml(std::string_view value);
// The same text as escapeHtml, for attribute values.
std::string escapeAttr(std::string_view value);

// Whether `address` is an http: or https: address, the only links a page
// opens (never script or other schemes).
bool isWebAddress(std::string_view address);
// Whether a picture address may be placed into markup: only http(s): links
// and data:image/ pictures, never script or other schemes.
bool isSafeImageAddress(std::string_view address);

class Html {
 public:
  Html() = default;
  Html(std::string_view text) : markup_(escapeHtml(text)) {}
  Html(const std::string& text) : markup_(escapeHtml(text)) {}
  Html(const char* text) : markup_(escapeHtml(text)) {}

  // Markup taken as it is: only for markup this program wrote itself.
  static Html trusted(std::string markup) {
    Html html;
    html.markup_ = std::move(markup);
    return html;
  }

  const std::string& str() const { return markup_; }
  Html& operator+=(const Html& other) {
    markup_ += other.markup_;
    return *this;
  }

 private:
  std::string markup_;
};

using Attributes = std::vector<std::pair<std::string, std::string>>;

// <name attributes...>children...</name>; attribute names are this program's
// own, their values are escaped.
Html element(std::string_view name, const Attributes& attributes, std::initializer_list<Html> children = {});
Html element(std::string_view name, const Attributes& attributes, const std::vector<Html>& children);
// A void element (<input>, <img>, <br>) that takes no children.
Html voidElement(std::string_view name, const Attributes& attributes);
Html fragment(std::initializer_list<Html> parts);
Html fragment(const std::vector<Html>& parts);

inline Html div(const Attributes& a, std::initializer_list<Html> c = {}) { return element("div", a, c); }
inline Html span(const Attributes& a, std::initializer_list<Html> c = {}) { return element("span", a, c); }
inline Html paragraph(const Attributes& a, std::initializer_list<Html> c = {}) { return element("p", a, c); }
inline Html button(const Attributes& a, std::initializer_list<Html> c = {}) {
  Attributes withType = a;
  bool typed = false;
  for (const auto& attribute : a) typed = typed || attribute.first == "type";
  if (!typed) withType.insert(withType.begin(), {"type", "button"});
  return element("button", withType, c);
}
inline Html input(const Attributes& a) { return voidElement("input", a); }

// A form field: its caption above the control.
Html labelledField(const std::string& label, const Html& control);
// A <select> of (value, caption) options with `selected` marked.
Html selectOf(const Attributes& attributes, const std::vector<std::pair<std::string, std::string>>& options,
              std::string_view selected);
