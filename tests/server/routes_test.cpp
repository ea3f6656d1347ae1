// tests/server/routes_test.cpp: the pure helpers behind the route families:
// which shop ids the public profile accepts, and the page's base address
// rewrite that lets a browser reach the server under any host name.
#include <gtest/gtest.h>

#include "server/routes.h"

TEST(PublicShopId, AcceptsOnlyOneToFortyLettersDigitsUnderscoresAndDashes) {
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

TEST(PageBase, PointsTheBaseAddressAtThisServer) {
  struct Case { const char* name; std::string page, served; };
  for (const auto& c : {
           Case{"desktop origin", R"(<head><base href="http://127.0.0.1:8080/"><title>T</title></head>)",
                R"(<head><base href="/"><title>T</title></head>)"},
           Case{"self-closing tag", R"(<head><base href="https://shop.example/"/></head>)",
                R"(<head><base href="/"/></head>)"},
           Case{"already root", R"(<head><base href="/"></head>)", R"(<head><base href="/"></head>)"},
           Case{"no base tag", "<head><title>T</title></head><body></body>",
                "<head><title>T</title></head><body></body>"},
           Case{"base text only in the body is left alone",
                R"(<head></head><body><script>s='<base href="x">'</script></body>)",
                R"(<head></head><body><script>s='<base href="x">'</script></body>)"},
           Case{"only the head's tag changes",
                R"(<head><base href="http://a/"></head><body>'<base href="http://b/">'</body>)",
                R"(<head><base href="/"></head><body>'<base href="http://b/">'</body>)"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(withRootBase(c.page), c.served);
  }
}
