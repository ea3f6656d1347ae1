// core/optional_libraries.h: the four optional facilities (camera scanner,
// spreadsheet workbook, Code 128 barcode, QR code), loaded as scripts on
// demand. They are bundled with the page and served from its own origin,
// never fetched from the internet. One load per facility at a time: a second
// caller joins the load under way; a failed load is forgotten so that the
// next call tries again.
#pragma once

#include <array>
#include <string>

#include "core/async.h"
#include "core/result.h"

inline constexpr std::array<const char*, 4> kOptionalLibraries = {"qrScanner", "xlsx", "barcode", "qrcode"};

// Refuses with "Could not load {name} library" when the script cannot be loaded.
Task<Result<void>> loadOptionalLibrary(std::string name);
// Starts the four loads, results ignored, when the page is next idle (at most
// 3500 ms away), or after 1200 ms where idle scheduling is unavailable.
void primeOptionalLibraries();
