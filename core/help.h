// core/help.h: the help widget in #helpWidget: a "Need help?" button at the
// lower right that opens the "TAVONI POS guide" panel with a short text per
// topic. The panel opens only when asked (it would cover the sign-in card's
// buttons on a phone), shows the sign-in topic while the card shows an error
// (setLoginMessage), and closes on entering the workspace.
#pragma once

#include <string>
#include <string_view>

// The guide's text for a topic, looked up in lower case; a topic without a
// text of its own (such as "dashboard") gets the sign-in text.
std::string helpText(std::string_view topic);

// Draws the widget, panel closed. Called once, at start-up.
void startHelpWatch();
void toggleHelp();
void closeHelp();
// Shows the topic's text; with no topic, "login" while a sign-in error is
// shown, else the active tab.
void showHelp(std::string_view topic = {});

// Puts the sign-in error line (#loginMessage) on screen, as text; empty clears it.
void setLoginMessage(const std::string& text);

void registerHelpActions();
