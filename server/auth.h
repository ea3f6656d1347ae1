// server/auth.h: the session check in front of every route that needs a
// signed-in user. The caller proves who they are with "Authorization: Bearer
// <token>"; the store turns the token into a Caller (user, shop, current
// role). Sign-in, which hands tokens out, lives with the routes that will
// issue them; what each role may do is decided by the route after this check.
#pragma once

#include <optional>

#include <httplib.h>

#include "server/store.h"

// The signed-in caller of `req`, or nothing after answering it: 401 when the
// bearer token is missing, malformed, unknown or expired; 403 when the request
// names a shop (`shop` parameter) other than the session's own.
std::optional<Caller> requireSession(Store& store, const httplib::Request& req, httplib::Response& res);
