// Escaping and the markup builders: text is always escaped on the way in.
#include <gtest/gtest.h>

#include "core/html.h"

// Pins how text turns into markup: the two escaping functions, the element builders on top of them
// and the check on picture addresses. Both escaping functions run over one table and must agree on
// each row. The builder tests compare whole strings, so attribute order and the escaping of
// children and attribute values are fixed together. The cases are independent and share no state.
TEST(Escaping, ReplacesTheFourMarkupCharactersAndNothingElse) {
  struct Case { const char* name; const char* in; const char* out; };
  for (auto c : {Case{"empty", "", ""},
                 Case{"mixed", "a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
                 Case{"apostrophe passes", "Mama's shop", "Mama's shop"},
                 Case{"already escaped is escaped again", "&amp;", "&amp;amp;"},
                 Case{"non-ASCII kept", "Café — KSh", "Café — KSh"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escapeHtml(c.in), c.out);
    EXPECT_EQ(escapeAttr(c.in), c.out);
  }
}

TEST(HtmlBuilder, EscapesTextChildrenAndAttributeValues) {
  std::string shopName = "<img src=x onerror=alert(1)>";
  // A plain string child is escaped while a child that is already Html, here the span, goes in as
  // markup; the expected text shows both side by side.
  Html markup = div({{"class", "card"}, {"data-name", "\"><script>"}}, {shopName, span({}, {"ok"})});
  EXPECT_EQ(markup.str(),
            "<div class=\"card\" data-name=\"&quot;&gt;&lt;script&gt;\">"
            "&lt;img src=x onerror=alert(1)&gt;<span>ok</span></div>");
}

TEST(HtmlBuilder, ButtonsDefaultToTypeButtonSoTheyNeverSubmitByAccident) {
  EXPECT_EQ(button({{"data-action", "x"}}, {"Go"}).str(), "<button type=\"button\" data-action=\"x\">Go</button>");
  EXPECT_EQ(button({{"type", "submit"}}, {"Go"}).str(), "<button type=\"submit\">Go</button>");
}

TEST(HtmlBuilder, VoidElementsAndTrustedMarkup) {
  EXPECT_EQ(input({{"name", "q"}, {"value", "a&b"}}).str(), "<input name=\"q\" value=\"a&amp;b\">");
  // The same four characters are passed twice: wrapped as Html they come out unchanged, as a plain
  // string they become &lt;br&gt;.
  EXPECT_EQ(fragment({Html::trusted("<br>"), "<br>"}).str(), "<br>&lt;br&gt;");
}

TEST(ImageAddresses, OnlyWebLinksAndDataPicturesAreSafe) {
  struct Case { const char* address; bool safe; };
  // The scheme is matched without regard to case, a data address must be a picture, and an address
  // starting with // is turned down because it names no scheme.
  for (auto c : {Case{"https://cdn.example/logo.png", true}, Case{"HTTP://x/y.jpg", true},
                 Case{"data:image/png;base64,AAAA", true}, Case{"javascript:alert(1)", false},
                 Case{"data:text/html,<script>", false}, Case{"", false}, Case{"//evil/x.png", false}}) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(isSafeImageAddress(c.address), c.safe);
  }
}
