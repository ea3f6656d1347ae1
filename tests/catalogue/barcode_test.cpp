// Code 128: the symbol table's shape, encoding with code set switches read
// back by a small decoder, refusals, and the SVG picture.
#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <regex>
#include <set>

#include "catalogue/barcode.h"

namespace {

// Reads symbol values back into text the way a scanner does: start code
// picks the set, 99 and 100 switch it, the checksum must agree.
std::optional<std::string> decode(const std::vector<int>& values) {
  if (values.size() < 2) return std::nullopt;
  long long sum = values.front();
  for (std::size_t i = 1; i + 1 < values.size(); ++i) sum += static_cast<long long>(values[i]) * static_cast<long long>(i);
  if (sum % 103 != values.back()) return std::nullopt;
  bool inC = values.front() == 105;
  std::string text;
  for (std::size_t i = 1; i + 1 < values.size(); ++i) {
    int value = values[i];
    if (inC && value == 100) inC = false;
    else if (!inC && value == 99) inC = true;
    else if (inC) text += std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
    else text += static_cast<char>(value + ' ');
  }
  return text;
}

// Each value's six widths, taken back from the widths of a whole symbol.
std::vector<int> valuesFromWidths(const std::vector<int>& widths) {
  std::map<std::vector<int>, int> byPattern;
  for (int value = 0; value <= 105; ++value) {
    auto single = code128Widths({value});
    byPattern[std::vector<int>(single.begin(), single.begin() + 6)] = value;
  }
  std::vector<int> values;
  for (std::size_t at = 0; at + 7 < widths.size(); at += 6)
    values.push_back(byPattern.at(std::vector<int>(widths.begin() + static_cast<long>(at),
                                                   widths.begin() + static_cast<long>(at) + 6)));
  return values;
}

TEST(Code128, EverySymbolIsElevenModulesWithEvenBarsAndDistinct) {
  std::set<std::vector<int>> seen;
  for (int value = 0; value <= 105; ++value) {
    SCOPED_TRACE(value);
    auto widths = code128Widths({value});
    ASSERT_EQ(widths.size(), 13u);  // the symbol and the seven widths of the stop pattern
    std::vector<int> symbol(widths.begin(), widths.begin() + 6);
    EXPECT_EQ(std::accumulate(symbol.begin(), symbol.end(), 0), 11);
    EXPECT_EQ((symbol[0] + symbol[2] + symbol[4]) % 2, 0);
    EXPECT_TRUE(seen.insert(symbol).second);
  }
  auto stop = code128Widths({});
  EXPECT_EQ(stop, (std::vector<int>{2, 3, 3, 1, 1, 1, 2}));
}

TEST(Code128, EncodesWithCodeSetCForDigitRunsAndReadsBack) {
  EXPECT_EQ(*code128Values("P00001"), (std::vector<int>{104, 48, 16, 99, 0, 1, 74}));
  struct Case { const char* text; std::size_t symbols; };  // start + data + switches + checksum
  for (auto c : {Case{"P00042", 7}, Case{"P123456", 7}, Case{"12", 3}, Case{"1234", 4}, Case{"12345", 6},
                 Case{"A1234567B", 10}, Case{"ABC-12", 8}, Case{"hello world ~", 15}, Case{"5901234123457", 10}}) {
    SCOPED_TRACE(c.text);
    auto values = code128Values(c.text);
    ASSERT_TRUE(values);
    EXPECT_EQ(values->size(), c.symbols);
    EXPECT_EQ(decode(*values), c.text);
    EXPECT_EQ(valuesFromWidths(code128Widths(*values)), *values);
  }
}

TEST(Code128, RefusesWhatSetsBAndCCannotCarry) {
  for (const char* text : {"", "Café", "tab\there"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(code128Values(text));
    EXPECT_FALSE(code128Svg(text, BarcodeLook{}));
  }
}

TEST(Code128, SvgHasTheBarsTheMarginsAndTheEscapedText) {
  auto svg = code128Svg("A<&>", BarcodeLook{70, 18, 12, 2});
  ASSERT_TRUE(svg);
  int modules = 0;
  for (int width : code128Widths(*code128Values("A<&>"))) modules += width;
  std::string width = std::to_string(modules * 2 + 24), height = std::to_string(12 + 70 + 2 + 18 + 12);
  EXPECT_NE(svg->find("width=\"" + width + "\" height=\"" + height + "\""), std::string::npos);
  EXPECT_NE(svg->find(">A&lt;&amp;&gt;</text>"), std::string::npos);
  EXPECT_NE(svg->find("font-size=\"18\""), std::string::npos);
  EXPECT_NE(svg->find("<rect x=\"12\" y=\"12\" width=\"4\" height=\"70\"/>"), std::string::npos);  // first bar of the start code
}

}  // namespace
