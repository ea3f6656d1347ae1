// tests/server/routes_test.cpp: the pure helpers behind the route families:
// which shop ids the public profile accepts.
#include <gtest/gtest.h>

#include "server/routes.h"

// Checks the shop id rule as a plain function call, with no server running, on both sides of its
// length limits and on characters it must refuse.
TEST(PublicShopId, AcceptsOnlyOneToFortyLettersDigitsUnderscoresAndDashes) {
  // The id is a std::string because a C string would end "ab\0cd" at the NUL and test the valid
  // "ab".
  struct Case { const char* name; std::string id; bool valid; };
  for (const auto& c : {
           Case{"letters, digits, _ and -", "Shop_01-nairobi", true},
           Case{"one character", "a", true},
           Case{"forty characters", std::string(40, 'x'), true},
           Case{"empty", "", false},
           Case{"forty-one characters", std::string(41, 'x'), false},
           Case{"path traversal", "../etc", false},
           Case{"space", "my shop", false},
           Case{"quote", "a'b", false},
           Case{"percent", "a%20b", false},
           Case{"non-ASCII letter", "caf\xc3\xa9", false},
           Case{"embedded NUL", std::string("ab\0cd", 5), false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isShopId(c.id), c.valid);
  }
}
