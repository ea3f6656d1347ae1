// admin/sign_in_view.h: the sign-in screen (word mark, shop name, the
// sign-in card). Its actions ("login", "open-password-recovery",
// "start-registration") are handled by the sign-in feature.
#pragma once

#include <string>

#include "core/html.h"

Html signInCard(const std::string& displayName);
// Puts the sign-in screen into its region, hides the workspace and sets the
// sign-in window title.
void showSignInScreen(const std::string& displayName);
