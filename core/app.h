// core/app.h: the application's entry. The host calls startApplication once
// the page is ready (the web glue after its stores are loaded; tests
// directly); it registers every feature's actions and runs `init`.
#pragma once

#include "core/async.h"

void startApplication();
Task<void> init();
