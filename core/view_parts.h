// core/view_parts.h: the small pieces of markup every screen's cards and
// dialogs are made of, so they look and behave alike: a card, a muted line,
// a figure, a report table, and a dialog's error line and buttons.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "core/html.h"

Html card(std::initializer_list<Html> children);
Html muted(const std::string& text);
// A caption with its value in bold.
Html figure(const std::string& label, const Html& value);
Html cell(const Html& content, const char* cls = nullptr);
Html tableOf(const std::vector<std::string>& headings, const std::vector<Html>& rows);

// Shows `message` in the open dialog's error line, leaving what was typed.
void showDialogError(const std::string& message);
// A dialog's submit button, an optional extra button and "Cancel".
Html dialogActions(const char* submitLabel, Html extra = {});
