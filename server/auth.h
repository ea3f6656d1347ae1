// server/auth.h: the session check in front of every route that needs a
// signed-in user, and the session policy. The caller proves who they are with
// "Authorization: Bearer <token>"; the store turns the token into a Caller
// (user, shop, current role). A session lasts 12 hours from its last use:
// each check moves its expiry on, writing at most once a minute. Sign-in,
// which hands tokens out, lives in routes_auth.cpp; what each role may do is
// decided by the route after this check. Failed sign-ins are counted per
// account and client address; signInWait says how long such a pair waits.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <httplib.h>

#include "server/store.h"

constexpr std::chrono::hours sessionLifetime{12};

// Failed sign-ins of one account from one address count for a day.
constexpr std::chrono::hours signInFailureMemory{24};

// How long after the last of `failures` counted failures (of one account from
// one address) the next try is refused unverified: nothing for the first five
// (typing slips), then one second doubling with each failure, at most 15
// minutes.
std::chrono::milliseconds signInWait(int failures);

// What failures of `username` at `shop` from `address` are counted under.
std::string signInSubject(const std::string& shop, const std::string& username, const std::string& address);

// The token of an "Authorization: Bearer <token>" header when it has the shape
// the store issues (64 lowercase hex digits); nothing otherwise.
std::optional<std::string> bearerToken(const httplib::Request& req);

// Opens a session of `sessionLifetime` for an existing user; its token.
Result<std::string> openSession(Store& store, const std::string& shopId, const std::string& username);

// The signed-in caller of `req`, or nothing after answering it: 401 when the
// bearer token is missing, malformed, unknown or expired, or its user was
// deactivated; 403 when the request names a shop (`shop` parameter) other
// than the session's own.
std::optional<Caller> requireSession(Store& store, const httplib::Request& req, httplib::Response& res);
