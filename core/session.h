// core/session.h: the signed-in session of this window, held in memory: the
// bearer token and the current user. Empty when signed out. Sign-in
// (admin/) sets it; storage and the server calls read it.
#pragma once

#include <string>

struct Session {
  std::string token;
  std::string username;
  std::string role;
  std::string pendingRole;  // the sign-in answer's role until `role` is set
};

Session& session();
// The role that access rules apply: the current user's, else the pending one.
std::string activeRole();
