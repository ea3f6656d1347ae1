// core/app.h: start-up. The host calls startApplication once the page is
// ready (the web glue after its stores are loaded; tests directly): it fixes
// the launch (core/launch.h), registers the actions and runs `init`, which
// draws the first screen and starts the start-up timers.
#pragma once

#include "core/async.h"
#include "core/launch.h"

enum class FirstScreen { OwnerSignIn, WelcomePanel, OnboardingGateway, Landing };

// Which screen a page without a remembered sign-in opens on. `shopNamed` is
// whether the public branding gave the shop a real name.
FirstScreen chooseFirstScreen(const Launch& launch, bool shopNamed);

void startApplication();
Task<void> init();
