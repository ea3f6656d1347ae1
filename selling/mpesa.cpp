// selling/mpesa.cpp: placeholder until M-Pesa payments land.
#include "selling/mpesa.h"

#include "core/dialogs.h"

Html mpesaFields(const json&) { return {}; }

Task<void> mpesaCheckout() { co_await messageBox("M-Pesa payments are not available yet."); }
