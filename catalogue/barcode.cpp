// catalogue/barcode.cpp: the Code 128 encoder and its SVG drawing
// (catalogue/barcode.h). Code sets are chosen greedily as the symbology's
// usual rules advise: start in C before four or more digits, switch to C for
// six or more digits in the middle or four or more at the end (an odd digit
// first in B), and back to B when the digits run out.
#include "catalogue/barcode.h"

#include <array>

#include "core/html.h"

namespace {

// Turns text into a drawing in three steps: code128Values gives the symbol values with their
// checksum, code128Widths looks each value up in kPatterns and adds the stop pattern, and
// code128Svg draws alternate widths as rectangles. Refused text leaves the chain at the first
// step, as the Error that code128Svg hands on. The value order matters, since the checksum weighs
// each value by its position. No state is kept between calls.
constexpr int kStartB = 104, kStartC = 105, kCodeB = 100, kCodeC = 99;

// Bar and space widths of symbol values 0-105 (each adds up to 11 modules),
// then the stop pattern (13 modules, ending with its final bar).
constexpr std::array<const char*, 107> kPatterns = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};
constexpr int kStop = 106;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t digitRun(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && isDigit(text[end])) ++end;
  return end - from;
}

// Needs two digits at `at`; callers check that digitRun is at least 2 first. "42" gives 4 * 10 + 2
// = 42.
int pairValue(std::string_view text, std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

std::string number(double value) {
  std::string written = std::to_string(value);
  // to_string writes six decimals, so 100.5 arrives as "100.500000" and leaves as "100.5". The
  // point stops the stripping, so "100.000000" becomes "100." and then "100", keeping its whole
  // zeros.
  written.erase(written.find_last_not_of('0') + 1);
  if (written.back() == '.') written.pop_back();
  return written;
}

}  // namespace

Result<std::vector<int>> code128Values(std::string_view text) {
  if (text.empty()) return Error{"A barcode needs at least one character."};
  // Bytes above 127 are refused whether char is signed (they are below the space) or unsigned
  // (they are above "~").
  for (char c : text)
    if (c < ' ' || c > '~') return Error{"A barcode may hold only letters, digits, spaces and ASCII punctuation."};

  std::vector<int> values;
  std::size_t leading = digitRun(text, 0);
  // Two digits alone also start in C: "42" then takes one data symbol instead of two.
  bool inC = leading >= 4 || (leading == 2 && text.size() == 2);
  values.push_back(inC ? kStartC : kStartB);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t run = digitRun(text, at);
    if (inC) {
      if (run >= 2) {
        values.push_back(pairValue(text, at));
        at += 2;
        continue;
      }
      // Fewer than two digits are left, so this switches to B and falls through: worthC is false
      // for so short a run, and the character is written below.
      values.push_back(kCodeB);
      inC = false;
    }
    bool worthC = run >= 6 || (run >= 4 && at + run == text.size());
    if (worthC) {
      // Pairs need an even run. In "P00042" the run of 5 writes its first 0 in B, then switches
      // and packs 00 and 42.
      if (run % 2 == 1) values.push_back(text[at++] - ' ');
      values.push_back(kCodeC);
      inC = true;
      continue;
    }
    values.push_back(text[at++] - ' ');
  }
  // The start code counts once and each later value times its position. "P00042" gives 104, 48,
  // 16, 99, 0, 42, so 104 + 48 + 32 + 297 + 0 + 210 = 691, and 691 % 103 = 73.
  long long sum = values.front();
  for (std::size_t i = 1; i < values.size(); ++i) sum += static_cast<long long>(values[i]) * static_cast<long long>(i);
  values.push_back(static_cast<int>(sum % 103));
  return values;
}

std::vector<int> code128Widths(const std::vector<int>& values) {
  std::vector<int> widths;
  auto append = [&widths](const char* pattern) {
    for (const char* p = pattern; *p; ++p) widths.push_back(*p - '0');
  };
  // Expects the checksum already in `values`; at() throws for a value outside the table.
  for (int value : values) append(kPatterns.at(static_cast<std::size_t>(value)));
  append(kPatterns[kStop]);
  return widths;
}

Result<std::string> code128Svg(std::string_view text, const BarcodeLook& look) {
  auto values = code128Values(text);
  if (!values) return values.error();
  std::string bars;
  int x = look.margin;
  // Each symbol has six widths, an even number, so every symbol starts on a bar and one flag
  // serves the whole row.
  bool bar = true;
  for (int width : code128Widths(*values)) {
    int pixels = width * look.moduleWidth;
    if (bar)
      bars += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(look.margin) + "\" width=\"" +
              std::to_string(pixels) + "\" height=\"" + std::to_string(look.barHeight) + "\"/>";
    x += pixels;
    bar = !bar;
  }
  // x already includes the left margin. "P00042" has 7 symbols of 11 modules and a stop of 13, so
  // 90 modules, 180 pixels at the default look and 200 with both margins.
  int width = x + look.margin;
  bool withText = look.fontSize > 0;
  int textTop = look.margin + look.barHeight + 2;
  int height = withText ? textTop + look.fontSize + look.margin : look.margin * 2 + look.barHeight;
  std::string w = std::to_string(width), h = std::to_string(height);
  std::string caption = withText ? "<text x=\"" + number(width / 2.0) + "\" y=\"" + std::to_string(textTop + look.fontSize) +
                                       "\" text-anchor=\"middle\" font-family=\"monospace\" font-size=\"" +
                                       std::to_string(look.fontSize) + "\" fill=\"#000000\">" + escapeHtml(text) + "</text>"
                                 : std::string();
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w +
         " " + h + "\"><rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/><g fill=\"#000000\">" + bars + "</g>" +
         caption + "</svg>";
}
