// tests/hospitality/order_locations_test.cpp: order tokens, the location
// text box read into records, the location type, the public link and the
// payment destinations as the Admin's form gives them.
#include <gtest/gtest.h>

#include "hospitality/order_locations.h"

namespace {

// Random values handed out one by one: 32 hex digits each.
std::function<std::string()> randomValues() {
  // The counter sits behind a shared pointer because copying a std::function copies its captures.
  // With a plain int each copy would count on its own and hand out the same values again; this way
  // copies continue one sequence.
  auto next = std::make_shared<int>(0);
  return [next] {
    // Room for 32 digits and the terminating null. The first value is 31 zeros and a 1, so values
    // are distinct and well formed without being random, which keeps the tests repeatable.
    char hex[33];
    std::snprintf(hex, sizeof hex, "%032x", ++*next);
    return std::string(hex);
  };
}

TEST(OrderToken, IsThirtyTwoLowerCaseHexDigitsFromRandomValuesOnly) {
  struct Case {
    const char* name;
    const char* random;
    std::optional<std::string> token;
  };
  // An empty token means that the input is turned down, not repaired: hyphens are not stripped
  // from the UUID, a short value is not padded, and a single "g" among 32 characters is enough to
  // refuse. Changing the case is the one adjustment made.
  for (const Case& c : {Case{"random hex kept", "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
                        Case{"upper case lowered", "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcdef"},
                        Case{"no random source", "", std::nullopt},
                        Case{"too short", "0123456789abcdef", std::nullopt},
                        Case{"not hex", "0123456789abcdef0123456789abcdeg", std::nullopt},
                        Case{"a UUID with hyphens", "01234567-89ab-cdef-0123-456789abcdef", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orderToken(c.random), c.token);
  }
}

TEST(OrderLocationType, TableOnlyWhenTheNameStartsWithTheWordTable) {
  struct Case {
    const char* name;
    const char* type;
  };
  // The name must begin with "table" in any case, followed by the end of the text or a character
  // that cannot continue a word. A space or hyphen ends the word, while an underscore or another
  // letter continues it, so "Table-1" is a table and "Table_1" is not.
  for (const Case& c : {Case{"Table 01", "TABLE"}, Case{"table 3", "TABLE"}, Case{"TABLE", "TABLE"},
                        Case{"Table-1", "TABLE"}, Case{"Table_1", "SHOP"}, Case{"Tables", "SHOP"},
                        Case{"Bar", "SHOP"}, Case{"My table", "SHOP"}, Case{"Tab", "SHOP"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orderLocationType(c.name), c.type);
  }
}

TEST(OrderLocationLines, SplitAtLineFeedsTrimmedWithoutEmptyLinesAtMostFifty) {
  // Only line feeds split the text. The carriage returns of a form's text box go with the
  // trimming, and a line holding nothing else counts as empty.
  EXPECT_EQ(orderLocationLines("Table 01\r\n  Bar  \n\n\r\nCounter"),
            (std::vector<std::string>{"Table 01", "Bar", "Counter"}));
  EXPECT_EQ(orderLocationLines("one\ntwo"), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(orderLocationLines(" \n\r\n").empty());
  std::string sixty;
  // Ten lines over the limit: the first fifty are kept in order and the rest are dropped without
  // an error.
  for (int i = 1; i <= 60; ++i) sixty += "Table " + std::to_string(i) + "\n";
  auto lines = orderLocationLines(sixty);
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines.back(), "Table 50");
}

TEST(OrderLocationsFromLines, ReusesExistingRecordsByNameWithoutCaseAndMakesNewOnes) {
  // "table 3" and "Table 03" stay two locations, since names are compared as text without case and
  // not by their number. The empty array means that no record exists yet.
  auto first = orderLocationsFromLines({"table 3", "Table 03", "Bar"}, json::array(), randomValues(),
                                       "2027-01-01T00:00:00.000Z");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 3u);
  EXPECT_EQ((*first)[0]["type"], "TABLE");
  EXPECT_EQ((*first)[1]["type"], "TABLE");
  EXPECT_EQ((*first)[2]["type"], "SHOP");
  for (const json& location : *first) {
    EXPECT_EQ(location["id"].get<std::string>().size(), 16u);
    EXPECT_EQ(location["token"].get<std::string>().size(), 32u);
    EXPECT_NE(location["token"], location["id"]);
    EXPECT_EQ(location["enabled"], true);
    EXPECT_EQ(location["createdAt"], "2027-01-01T00:00:00.000Z");
  }
  EXPECT_NE((*first)[0]["token"], (*first)[1]["token"]);

  // "TABLE 3" finds the record named "table 3", which comes back whole with its old spelling,
  // token and January date. "Table 03" and "Bar" are not in the lines, so they are missing from
  // the result, and only "Patio" is built anew.
  auto second = orderLocationsFromLines({"TABLE 3", "Patio"}, *first, randomValues(), "2027-02-01T00:00:00.000Z");
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 2u);
  EXPECT_EQ((*second)[0], (*first)[0]) << "the same record, its token and link unchanged";
  EXPECT_EQ((*second)[1]["name"], "Patio");
  EXPECT_EQ((*second)[1]["createdAt"], "2027-02-01T00:00:00.000Z");
}

TEST(OrderLocationsFromLines, LinesAreNotDeduplicated) {
  // Ignoring case applies to the match against existing records, not between the lines themselves,
  // so both become records.
  auto built = orderLocationsFromLines({"Bar", "bar"}, json::array(), randomValues(), "t");
  ASSERT_TRUE(built);
  EXPECT_EQ(built->size(), 2u);
}

TEST(OrderLocationsFromLines, RefusesNoLinesNoRandomSourceAndOverlongNames) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    // Each case brings its own source; one that returns an empty string plays a device without
    // secure random values.
    std::function<std::string()> random;
    const char* refusal;
  };
  // The long name needs parentheses, std::string(81, 'x'), because braces would make a string of
  // two characters. Its refusal quotes just the beginning of the name, followed by an ellipsis.
  for (const Case& c :
       {Case{"no lines", {}, randomValues(), "Enter at least one shop or table location."},
        Case{"no random source", {"Bar"}, [] { return std::string(); },
             "This device has no secure random source for order links. Update the browser and try again."},
        Case{"a name of 81 characters", {std::string(81, 'x')}, randomValues(),
             "A location name has at most 80 characters: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx…"}}) {
    SCOPED_TRACE(c.name);
    auto built = orderLocationsFromLines(c.lines, json::array(), c.random, "t");
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, c.refusal);
  }
}

TEST(OrderLocationLink, ThePagesAddressWithoutQueryOrFragmentAndTheThreeParametersInOrder) {
  struct Case {
    const char* name;
    const char* page;
    const char* link;
  };
  for (const Case& c :
       {Case{"query and fragment dropped", "http://192.168.1.5:8080/?shop=duka&x=1#settings",
             "http://192.168.1.5:8080/?shop=duka%20one&order=1&loc=0123abcd"},
        Case{"a page file kept", "https://pos.example.com/app/index.html#top",
             "https://pos.example.com/app/index.html?shop=duka%20one&order=1&loc=0123abcd"},
        Case{"inside the desktop shell: the shop server's public page", "tavoni://app/index.html?shop=duka",
             "http://10.0.0.2:8080/?shop=duka%20one&order=1&loc=0123abcd"}}) {
    SCOPED_TRACE(c.name);
    // The server address is used by the desktop shell case alone, as the other two pages have a
    // web address of their own. Its two trailing slashes must shrink to one before the query, and
    // the space in "duka one" becomes %20.
    EXPECT_EQ(orderLocationLink(c.page, "http://10.0.0.2:8080//", "duka one", "0123abcd"), c.link);
  }
}

TEST(PaymentDestinationsFromForm, TrimsFieldsDefaultsEmptyLabelsAndTheDefaultType) {
  // A browser leaves an unticked box out of the form, so the missing paybillEnabled means
  // disabled; the number typed beside it is still kept. An empty label and one made of spaces both
  // take the default label.
  json form = {{"tillEnabled", "on"},     {"tillLabel", "  Main till "}, {"tillNumber", " 123456 "},
               {"paybillLabel", ""},       {"paybillNumber", "400200"},   {"pochiEnabled", "on"},
               {"pochiLabel", "   "},      {"pochiNumber", "0712345678"}, {"defaultType", "paybill"}};
  json destinations = paymentDestinationsFromForm(form);
  EXPECT_EQ(destinations["till"], (json{{"enabled", true}, {"label", "Main till"}, {"number", "123456"}}));
  EXPECT_EQ(destinations["paybill"], (json{{"enabled", false}, {"label", "M-Pesa Paybill"}, {"number", "400200"}}));
  EXPECT_EQ(destinations["pochi"], (json{{"enabled", true}, {"label", "Pochi la Biashara"}, {"number", "0712345678"}}));
  EXPECT_EQ(destinations["defaultType"], "paybill");
  // A missing type and an unknown one both fall back to "till".
  EXPECT_EQ(paymentDestinationsFromForm(json::object())["defaultType"], "till");
  EXPECT_EQ(paymentDestinationsFromForm({{"defaultType", "other"}})["defaultType"], "till");
}

}  // namespace
