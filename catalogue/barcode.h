// catalogue/barcode.h: Code 128 barcodes in C++, from text to an SVG picture.
// Code set B carries printable ASCII; runs of digits switch to code set C,
// which packs two digits per symbol, so product barcodes such as "P00042"
// stay short. Pure: no host, no shop state. Printing and downloading the
// picture belong to the product screens (catalogue/products_view.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

// The symbol values of `text`: start code, data and code switches, then the
// checksum (the stop code is implied). Refuses empty text and characters
// outside printable ASCII (space to "~"), which code sets B and C cannot carry.
Result<std::vector<int>> code128Values(std::string_view text);

// The widths, in modules, of the bars and spaces of the whole symbol, bar
// first, stop pattern included (the quiet zones are not).
std::vector<int> code128Widths(const std::vector<int>& values);

struct BarcodeLook {
  int barHeight = 40;
  int fontSize = 14;  // the text printed under the bars; 0 prints none
  int margin = 10;    // quiet space on every side
  int moduleWidth = 2;
};

// The barcode of `text` as a standalone SVG document, with the text printed
// under the bars; refuses what code128Values refuses.
Result<std::string> code128Svg(std::string_view text, const BarcodeLook& look);
