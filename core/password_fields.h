// core/password_fields.h: password inputs with a show/hide toggle ("👁" at
// the field's right edge). A shown password hides itself again 15 s after
// the last toggle or key press, so an unattended till never leaves it on
// screen. Every password field of the page is drawn through passwordField.
// The caption is tied to the input by `for`, and the toggle sits outside the
// <label>, so a screen reader names the field by its caption alone.
#pragma once

#include <string>

#include "core/html.h"

// A captioned password input (id, form name, autocomplete hint) with its
// toggle; the toggle's id is "{id}-toggle". Drawing a field starts it hidden.
Html passwordField(const std::string& caption, const std::string& id, const std::string& name,
                   const std::string& autocomplete);

// Shows a hidden password or hides a shown one, and puts the cursor back
// into the field.
void togglePassword(const std::string& id);

void registerPasswordActions();
