// server/auth.cpp: reads the bearer token and checks it against the store's
// sessions on every request, so an expired session, a deactivated user or a
// changed role takes effect at once. A token that is not in the shape the
// store issues is refused before any lookup. Neither token nor header is ever
// logged.
#include "server/auth.h"

#include <algorithm>
#include <cctype>

#include "server/http.h"

namespace {

constexpr std::size_t tokenLength = 64;

// A session used again within this time keeps the expiry it has: one write a
// minute at most per session, whatever the request rate.
constexpr std::chrono::minutes renewalStep{1};

constexpr int freeSignInFailures = 5;
constexpr std::chrono::minutes longestSignInWait{15};

}  // namespace

std::chrono::milliseconds signInWait(int failures) {
  if (failures < freeSignInFailures) return std::chrono::milliseconds(0);
  // Past ten doublings the wait is at its longest anyway.
  std::chrono::milliseconds wait = std::chrono::seconds(1) * (1 << std::min(failures - freeSignInFailures, 10));
  return std::min<std::chrono::milliseconds>(wait, longestSignInWait);
}

std::string signInSubject(const std::string& shop, const std::string& username, const std::string& address) {
  // Typed names are unchecked: a few hundred bytes per counted failure at most.
  constexpr std::size_t longestName = 128;
  return shop.substr(0, longestName) + "\n" + username.substr(0, longestName) + "\n" + address;
}

std::optional<std::string> bearerToken(const httplib::Request& req) {
  // The scheme is case-insensitive, as for every HTTP authentication scheme.
  constexpr std::string_view scheme = "bearer ";
  auto header = req.get_header_value("Authorization");
  if (header.size() <= scheme.size()) return std::nullopt;
  auto sameLetter = [](char expected, char given) {
    return std::tolower(static_cast<unsigned char>(given)) == expected;
  };
  if (!std::equal(scheme.begin(), scheme.end(), header.begin(), sameLetter)) return std::nullopt;
  auto start = header.find_first_not_of(' ', scheme.size());
  if (start == std::string::npos) return std::nullopt;
  auto token = header.substr(start);
  auto isHexDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  if (token.size() != tokenLength || !std::all_of(token.begin(), token.end(), isHexDigit)) return std::nullopt;
  return token;
}

Result<std::string> openSession(Store& store, const std::string& shopId, const std::string& username) {
  return createSession(store, shopId, username, isoUtcAfter(sessionLifetime));
}

std::optional<Caller> requireSession(Store& store, const httplib::Request& req, httplib::Response& res) {
  auto token = bearerToken(req);
  auto caller = token ? findSession(store, *token, isoUtcNow()) : std::nullopt;
  if (!caller) {
    res.set_header("WWW-Authenticate", "Bearer");
    replyError(res, 401, "Sign in to continue.");
    return std::nullopt;
  }
  if (req.has_param("shop") && req.get_param_value("shop") != caller->shop) {
    replyError(res, 403, "This session belongs to another shop.");
    return std::nullopt;
  }
  if (caller->expiresAt < isoUtcAfter(sessionLifetime - renewalStep)) {
    caller->expiresAt = isoUtcAfter(sessionLifetime);
    renewSession(store, *token, caller->expiresAt);
  }
  return caller;
}
