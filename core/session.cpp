// core/session.cpp: the one session of this window.
#include "core/session.h"

Session& session() {
  static Session current;
  return current;
}

std::string activeRole() { return session().role.empty() ? session().pendingRole : session().role; }
