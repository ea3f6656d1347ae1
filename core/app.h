// core/app.h: start-up. The host calls startApplication once the page is
// ready (the web glue after its stores are loaded; tests directly): it fixes
// the launch (core/launch.h), registers the actions and runs `init`, which
// draws the first screen and starts the start-up timers.
#pragma once

#include "core/async.h"
#include "core/launch.h"

#include <string>

enum class FirstScreen { OwnerSignIn, WelcomePanel, OnboardingGateway, Landing };

// Which screen a page without a remembered sign-in opens on. `shopNamed` is
// whether the public branding gave the shop a real name.
FirstScreen chooseFirstScreen(const Launch& launch, bool shopNamed);

void startApplication();
Task<void> init();

// Enters the workspace for the signed-in user: reloads and reconciles the
// shop state, loads the branch context and opens `tab` (or the role's first
// allowed tab).
Task<void> enterAuthenticatedApp(std::string tab = "dashboard");
// The onboarding state's migration mode ("OPTIONAL" until the server says).
const std::string& migrationMode();
