// core/address.cpp: the query helpers of core/address.h.
#include "core/address.h"

#include <cctype>
#include <string>
#include <vector>

#include "core/server_client.h"

namespace {

struct SplitAddress {
  std::string base, query, fragment;  // query without "?", fragment with "#"
};

// The fragment is cut off first, so a "?" inside it does not start a query: "/p?a=1#x?y" splits
// into "/p", "a=1" and "#x?y". Without a "#", `hash` is `npos` and `rest` is the whole address.
SplitAddress split(std::string_view address) {
  SplitAddress parts;
  auto hash = address.find('#');
  if (hash != std::string_view::npos) parts.fragment = address.substr(hash);
  std::string_view rest = address.substr(0, hash);
  auto question = rest.find('?');
  parts.base = rest.substr(0, question);
  if (question != std::string_view::npos) parts.query = rest.substr(question + 1);
  return parts;
}

// Pairs stay encoded, so those left alone are written back exactly as they came. Empty pieces are
// dropped: "a=1&&b" gives "a=1" and "b".
std::vector<std::string> pairsOf(const std::string& query) {
  std::vector<std::string> pairs;
  for (std::size_t start = 0; start < query.size();) {
    auto end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    if (end > start) pairs.push_back(query.substr(start, end - start));
    start = end + 1;
  }
  return pairs;
}

// Without a "=", `find` gives `npos` and the whole pair is the name.
std::string nameOf(const std::string& pair) { return pair.substr(0, pair.find('=')); }

// An incomplete or non-hex escape is kept literally, so "%4" stays "%4" while "%41" becomes "A".
// Checking both digits first also means `stoi` cannot throw.
std::string decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    auto hex = [](char h) { return std::isxdigit(static_cast<unsigned char>(h)); };
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The "?" is added only before a first pair, so an address left without parameters ends without
// one.
std::string join(const SplitAddress& parts, const std::vector<std::string>& pairs) {
  std::string address = parts.base;
  for (std::size_t i = 0; i < pairs.size(); ++i) address += (i ? "&" : "?") + pairs[i];
  return address + parts.fragment;
}

}  // namespace

// A name without "=" yields an empty string, which differs from the absent result. Only the first
// "=" separates, so "a=b=c" gives "b=c".
std::optional<std::string> queryParameter(std::string_view address, std::string_view name) {
  for (const auto& pair : pairsOf(split(address).query)) {
    if (decode(nameOf(pair)) != name) continue;
    auto equals = pair.find('=');
    return equals == std::string::npos ? std::string() : decode(pair.substr(equals + 1));
  }
  return std::nullopt;
}

// Names are compared decoded, so an encoded spelling is found too. Later duplicates stay: setting
// a to 3 in "a=1&a=2" gives "a=3&a=2".
std::string withQueryParameter(std::string_view address, std::string_view name, std::string_view value) {
  SplitAddress parts = split(address);
  auto pairs = pairsOf(parts.query);
  std::string entry = urlEncode(name) + "=" + urlEncode(value);
  bool replaced = false;
  for (auto& pair : pairs) {
    if (!replaced && decode(nameOf(pair)) == name) {
      pair = entry;
      replaced = true;
    }
  }
  if (!replaced) pairs.push_back(entry);
  return join(parts, pairs);
}

// Drops each occurrence, not just the first as `withQueryParameter` replaces.
std::string withoutQueryParameter(std::string_view address, std::string_view name) {
  SplitAddress parts = split(address);
  std::vector<std::string> kept;
  for (const auto& pair : pairsOf(parts.query))
    if (decode(nameOf(pair)) != name) kept.push_back(pair);
  return join(parts, kept);
}
