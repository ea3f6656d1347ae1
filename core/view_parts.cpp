// core/view_parts.cpp: see view_parts.h.
#include "core/view_parts.h"

#include "platform/host.h"

// Builds small pieces of markup from the element helpers and returns them as Html, for the caller
// to nest in its own. Only showDialogError writes to the page.
Html card(std::initializer_list<Html> children) { return div({{"class", "card"}}, children); }

Html muted(const std::string& text) { return paragraph({{"class", "muted"}}, {text}); }

Html figure(const std::string& label, const Html& value) {
  return div({{"class", "figure"}}, {span({{"class", "muted small"}}, {label}), " ", element("strong", {}, {value})});
}

// A null `cls` leaves the class attribute out altogether instead of writing an empty one.
Html cell(const Html& content, const char* cls) {
  return element("td", cls ? Attributes{{"class", cls}} : Attributes{}, {content});
}

Html tableOf(const std::vector<std::string>& headings, const std::vector<Html>& rows) {
  std::vector<Html> heads;
  for (const auto& heading : headings) heads.push_back(element("th", {}, {heading}));
  return element("table", {{"class", "report-table"}},
                 {element("thead", {}, {element("tr", {}, heads)}), element("tbody", {}, rows)});
}

// The message is escaped because setHtml takes markup; only the error element is replaced, so the
// form's fields keep their contents.
void showDialogError(const std::string& message) { host::setHtml("dialogError", escapeHtml(message)); }

Html dialogActions(const char* submitLabel, Html extra) {
  return div({{"class", "modal-actions"}}, {button({{"type", "submit"}, {"class", "primary"}}, {submitLabel}), extra,
                                            button({{"data-action", "box-cancel"}}, {"Cancel"})});
}
