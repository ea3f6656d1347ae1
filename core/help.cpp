// core/help.cpp: the help widget of core/help.h. The sign-in error line is
// written only through setLoginMessage, so its text is known here without
// reading the page back.
#include "core/help.h"

#include <map>

#include "core/actions.h"
#include "core/html.h"
#include "core/text.h"
#include "core/workspace.h"
#include "platform/host.h"

namespace {

// Draws a collapsible help panel and chooses the guide text it shows. The buttons send toggle-help
// and show-help actions; both lead to showHelp, the first only when it opens the panel, and
// showHelp gets its text from helpText. Two variables hold the state: whether the panel is open,
// and the last sign-in message, which affects the default topic. startHelpWatch must have drawn
// the elements before the other functions address them.
bool helpPanelOpen = false;
std::string loginMessageText;

// The flag, the visibility and aria-expanded change together, because toggleHelp decides from the
// flag and does not ask the page.
void setPanelOpen(bool open) {
  helpPanelOpen = open;
  host::setHidden("helpPanel", !open);
  host::setAttribute("helpToggle", "aria-expanded", open ? "true" : "false");
}

// The topic travels in data-topic and comes back as `topic` in the show-help action's data.
Html topicButton(const char* topic, const char* label) {
  return button({{"class", "help-topic"}, {"data-action", "show-help"}, {"data-topic", topic}}, {label});
}

}  // namespace

std::string helpText(std::string_view topic) {
  static const std::map<std::string, std::string, std::less<>> texts = {
      {"login",
       "Enter the shop link or shop ID, then your username and password. If you forgot your password, ask your shop "
       "Admin to issue a temporary reset; change it immediately after signing in."},
      {"shop",
       "Choose Create shop, complete the short registration, then finish your business details from Settings. The old "
       "duplicate setup page should not be your next destination."},
      {"pos",
       "Open POS, select an item or scan its barcode, review the cart, choose payment, and complete checkout."},
      {"kitchen",
       "Kitchen is available for hospitality shops. QR orders arrive as NEW, then move through PREPARING, READY, and "
       "SERVED."},
      {"settings",
       "Use Settings for shop profile, business type, payment destinations, order locations, receipt details, and "
       "Quorvex options."},
  };
  auto found = texts.find(lowerCased(topic));
  // The "login" entry must stay in the table: at() throws when the key is absent.
  return found == texts.end() ? texts.at("login") : found->second;
}

void startHelpWatch() {
  host::setHtml(
      "helpWidget",
      fragment({button({{"id", "helpToggle"}, {"class", "help-toggle"}, {"aria-expanded", "false"},
                        {"aria-controls", "helpPanel"}, {"data-action", "toggle-help"}},
                       {"Need help?"}),
                element("section", {{"id", "helpPanel"}, {"class", "help-panel"}, {"aria-labelledby", "helpTitle"}, {"hidden", ""}},
                        {element("h2", {{"id", "helpTitle"}}, {"TAVONI POS guide"}),
                         paragraph({{"id", "helpText"}, {"aria-live", "polite"}},
                                   {"Choose an action and I’ll point you to the next step."}),
                         div({{"class", "help-topics"}},
                             {topicButton("login", "Login"), topicButton("shop", "Create shop"), topicButton("pos", "POS"),
                              topicButton("kitchen", "Kitchen"), topicButton("settings", "Settings")})})})
          .str());
  // Brings the flag in line with the new markup, which is drawn closed.
  setPanelOpen(false);
}

void closeHelp() { setPanelOpen(false); }

void toggleHelp() {
  setPanelOpen(!helpPanelOpen);
  // Reads the flag after the flip, so the text is chosen afresh at each opening; a topic picked
  // earlier is not kept.
  if (helpPanelOpen) showHelp();
}

void showHelp(std::string_view topic) {
  std::string chosen(topic);
  // A sign-in error wins over the active tab. A tab without a text, such as "dashboard", still
  // ends at the sign-in text through helpText.
  if (chosen.empty()) chosen = loginMessageText.empty() ? activeTab() : "login";
  host::setHtml("helpText", escapeHtml(helpText(chosen)));
}

// Only the remembered copy is trimmed. An open panel is not redrawn; the new message counts from
// the next showHelp without a topic.
void setLoginMessage(const std::string& text) {
  loginMessageText = trim(text);  // a line of blanks shows nothing
  host::setHtml("loginMessage", escapeHtml(text));
}

void registerHelpActions() {
  registerAction("toggle-help", [](Action) -> Task<void> {
    toggleHelp();
    co_return;
  });
  registerAction("show-help", [](Action action) -> Task<void> {
    // An empty topic falls back to showHelp's own choice.
    showHelp(text(action.data, "topic"));
    co_return;
  });
}
