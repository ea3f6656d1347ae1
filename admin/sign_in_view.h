// admin/sign_in_view.h: the screens shown before anyone signs in: the owner
// sign-in screen (owner panel and sign-in card), the private-link welcome
// panel and the public landing page (the onboarding gateway is
// admin/onboarding_view.h's). Their
// buttons are actions ("login", "show-login", "open-password-recovery",
// "start-registration") handled by the sign-in and registration features.
#pragma once

#include <string>

#include "core/html.h"

// The name shown for a shop: "Your shop" for an empty or placeholder name.
std::string ownerDisplayName(const std::string& rememberedName, const std::string& shopName);

Html signInCard(const std::string& displayName, bool ownerMode);
void showOwnerSignInScreen(const std::string& displayName, const std::string& slug);
void showWelcomePanel();
void showLandingPage();
bool signInScreenShown();
// Hides the sign-in screen as the workspace opens.
void hideSignInScreen();
// Reveals the sign-in card and puts the cursor in the username field.
void showLoginPanel();
