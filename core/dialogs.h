// core/dialogs.h: the one modal area (#modalRoot) and the blocking dialogs
// built on it. A dialog is a sheet over a dimmed overlay; opening one
// replaces whatever was open (a replaced message, confirmation or input box
// ends as dismissed). A click on the overlay closes the dialog unless it was
// opened as Dismiss::OnlyByButton. The boxes are awaited: `co_await
// confirmBox(...)` resumes when the user answers.
#pragma once

#include <optional>
#include <string>

#include "core/async.h"
#include "core/html.h"
#include "core/json.h"

enum class Dismiss { ByOverlayClick, OnlyByButton };

// Shows `content` as the open dialog; its own buttons carry their actions.
void openModal(const Html& content, Dismiss dismiss = Dismiss::ByOverlayClick);
void closeModal();
bool modalOpen();

Task<void> messageBox(std::string text);
// False when declined or dismissed, so the choice that changes nothing goes
// under `cancelLabel`.
Task<bool> confirmBox(std::string text, std::string okLabel = "OK", std::string cancelLabel = "Cancel");
// The trimmed answer, or nothing when cancelled or dismissed.
Task<std::optional<std::string>> inputBox(std::string prompt, std::string initial = {});

// A dialog of the caller's own `content` (headings, text, fields) above the
// buttons `okLabel` and `cancelLabel`, focusing `focusId` (empty: the cancel
// button). The form's values when accepted; nothing when cancelled or
// dismissed.
Task<std::optional<json>> formBox(Html content, std::string okLabel, std::string cancelLabel,
                                  std::string focusId = {});
// Registers the dialog actions with the dispatcher; called at start-up.
void registerDialogActions();
