// hospitality/order_locations.cpp: see order_locations.h.
#include "hospitality/order_locations.h"

#include <algorithm>
#include <cctype>

#include "core/server_client.h"
#include "core/text.h"

namespace {

// An empty text passes this test, so orderToken checks the length as well.
bool isLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The cast matters because std::isalnum is undefined for negative values, and a plain char holding
// a UTF-8 byte may be negative.
bool isWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

// Lower-casing comes before the digit test, so upper-case hex is accepted and the result has one
// spelling. 31 or 33 digits give nothing.
std::optional<std::string> orderToken(std::string_view randomHex) {
  std::string token = lowerCased(randomHex);
  if (token.size() != 32 || !isLowerHex(token)) return std::nullopt;
  return token;
}

// "Table 01" has a space at index 5 and "TABLE" ends there, so both give "TABLE"; "Tables" has the
// letter s there and gives "SHOP".
std::string orderLocationType(std::string_view name) {
  constexpr std::string_view word = "table";
  if (name.size() < word.size() || lowerCased(name.substr(0, word.size())) != word) return "SHOP";
  return name.size() == word.size() || !isWordCharacter(name[word.size()]) ? "TABLE" : "SHOP";
}

std::vector<std::string> orderLocationLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The limit counts kept lines, so blank ones use up no places. The last line sets start to size
  // + 1, which ends the loop: "A\n\nB" gives "A" and "B".
  while (start <= text.size() && lines.size() < kMaxOrderLocations) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = trim(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

Result<json> orderLocationsFromLines(const std::vector<std::string>& lines, const json& existing,
                                     const std::function<std::string()>& randomHex, const std::string& nowIso) {
  if (lines.empty()) return Error{"Enter at least one shop or table location."};
  json locations = json::array();
  for (const std::string& name : lines) {
    if (codePointCount(name) > kMaxOrderLocationName)
      return Error{"A location name has at most 80 characters: " + name.substr(0, 40) + "…"};
    // The first record whose name matches wins. Renaming a location matches nothing, so it gets a
    // new token and a code printed earlier no longer carries the current one.
    const json* kept = nullptr;
    if (existing.is_array())
      for (const json& location : existing)
        if (location.is_object() && lowerCased(text(location, "name")) == lowerCased(name)) {
          kept = &location;
          break;
        }
    if (kept) {
      // The stored spelling stays too: the line "table 01" keeps a record named "Table 01".
      locations.push_back(*kept);
      continue;
    }
    // Two separate draws, because the id is written into the page's element ids and must give away
    // nothing of the token.
    auto idToken = orderToken(randomHex());
    auto token = orderToken(randomHex());
    if (!idToken || !token)
      return Error{"This device has no secure random source for order links. Update the browser and try again."};
    locations.push_back({{"id", idToken->substr(0, 16)},
                         {"name", name},
                         {"type", orderLocationType(name)},
                         {"token", *token},
                         {"enabled", true},
                         {"createdAt", nowIso}});
  }
  return locations;
}

std::string defaultDestinationLabel(std::string_view type) {
  if (type == "paybill") return "M-Pesa Paybill";
  if (type == "pochi") return "Pochi la Biashara";
  return "M-Pesa Till";
}

json paymentDestinationsFromForm(const json& form) {
  json destinations = json::object();
  // A destination that is not ticked still gets its label and number stored, so switching it off
  // loses nothing.
  for (const char* type : kDestinationTypes) {
    std::string label = trim(text(form, std::string(type) + "Label"));
    destinations[type] = {{"enabled", truthy(form, std::string(type) + "Enabled")},
                          {"label", label.empty() ? defaultDestinationLabel(type) : label},
                          {"number", trim(text(form, std::string(type) + "Number"))}};
  }
  std::string chosen = text(form, "defaultType");
  destinations["defaultType"] = chosen == "paybill" || chosen == "pochi" ? chosen : "till";
  return destinations;
}

std::string orderLocationLink(const std::string& pageAddress, const std::string& serverAddress,
                              const std::string& shopId, const std::string& token) {
  std::string base;
  if (pageAddress.starts_with("tavoni:")) {
    // Trailing slashes are stripped first so that exactly one stands before the query.
    base = serverAddress;
    while (base.ends_with('/')) base.pop_back();
    base += "/";
  } else {
    // With neither "?" nor "#" the search gives npos and the whole address is kept;
    // "page.html?tab=1#top" becomes "page.html".
    base = pageAddress.substr(0, pageAddress.find_first_of("?#"));
  }
  return base + "?shop=" + urlEncode(shopId) + "&order=1&loc=" + urlEncode(token);
}
