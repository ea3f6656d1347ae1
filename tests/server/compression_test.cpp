// tests/server/compression_test.cpp: what travels compressed. The choice of
// encoding from Accept-Encoding; the real server sending the page as stored
// (Brotli) or as its gzip copy, with an ETag that makes a repeat visit a
// 304; and API replies gzipped at a fast level, never left to httplib's
// per-request Brotli.
#include <gtest/gtest.h>

#include "server/compression.h"
#include "tests/server/seed.h"
#include "tests/server/server_process.h"

namespace {

// Checks compression first as a plain choice from a header and then on the wire from a running
// server. The server tests fetch a reply twice: with decompression switched off, to see the
// encoding and the size sent, and with an ordinary client, to see that the content comes out
// whole. The page may go out as Brotli, but an API reply is gzip even to a browser that offers
// both.
TEST(ChooseEncoding, PrefersBrotliThenGzipAndHonoursRefusals) {
  struct Case { const char* name; const char* header; bool brotliOffered; Encoding chosen; };
  for (const auto& c : {
           // A coding with q=0 is refused, with or without a blank after the semicolon, and the
           // names are compared whole, so "xbrx" does not count as br.
           Case{"a browser", "gzip, deflate, br", true, Encoding::Brotli},
           Case{"Brotli not offered", "gzip, deflate, br", false, Encoding::Gzip},
           Case{"gzip only", "gzip", true, Encoding::Gzip},
           Case{"nothing asked", "", true, Encoding::Identity},
           Case{"Brotli refused", "br;q=0, gzip;q=0.5", true, Encoding::Gzip},
           Case{"everything refused", "br; q=0.0, gzip;q=0", true, Encoding::Identity},
           Case{"any coding", "*", true, Encoding::Brotli},
           Case{"a name that only contains br", "xbrx, identity", true, Encoding::Identity},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chooseEncoding(c.header, c.brotliOffered), c.chosen);
  }
}

TEST_F(ShopServer, ThePageGoesOutCompressedOnceWithAnETagForRepeatVisits) {
  start();
  // The empty header is given explicitly so that the client does not offer encodings of its own.
  auto plain = client().Get("/", httplib::Headers{{"Accept-Encoding", ""}});
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->status, 200);
  EXPECT_EQ(plain->get_header_value("Content-Encoding"), "");
  // Makes sure that this is the page itself, since its body is the yardstick for the decoded
  // copies below.
  ASSERT_NE(plain->body.find(R"(<base href="/">)"), std::string::npos);
  std::string etag = plain->get_header_value("ETag");
  // The tag is weak (W/) because one tag stands for the plain, gzip and Brotli forms alike, whose
  // bytes differ.
  EXPECT_TRUE(etag.starts_with("W/\"")) << etag;

  struct Case { const char* acceptEncoding; const char* sent; };
  for (const auto& c : {Case{"gzip, deflate, br", "br"}, Case{"gzip, deflate", "gzip"}}) {
    SCOPED_TRACE(c.acceptEncoding);
    auto raw = client();
    // Without this the client would unpack the body, and its size would say nothing about what was
    // sent.
    raw.set_decompress(false);
    auto wire = raw.Get("/pos", httplib::Headers{{"Accept-Encoding", c.acceptEncoding}});
    ASSERT_TRUE(wire);
    EXPECT_EQ(wire->get_header_value("Content-Encoding"), c.sent);
    EXPECT_EQ(wire->get_header_value("ETag"), etag);
    // The compressed body must be smaller than a third of the plain one.
    EXPECT_LT(wire->body.size() * 3, plain->body.size()) << "compressed";
    auto decoded = client().Get("/pos", httplib::Headers{{"Accept-Encoding", c.acceptEncoding}});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->body, plain->body);
  }

  // A matching tag gives a 304 with an empty body; the tag is repeated in the reply.
  auto repeat = client().Get("/", httplib::Headers{{"Accept-Encoding", "br"}, {"If-None-Match", etag}});
  ASSERT_TRUE(repeat);
  EXPECT_EQ(repeat->status, 304);
  EXPECT_EQ(repeat->body, "");
  EXPECT_EQ(repeat->get_header_value("ETag"), etag);
  // A tag that does not match must bring the page again with a 200.
  auto stale = client().Get("/", httplib::Headers{{"If-None-Match", "W/\"0000000000000000\""}});
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 200);
}

TEST_F(ShopServer, ApiRepliesAreGzippedFastNeverBrotli) {
  fs::create_directories(data);
  std::string token;
  {
    // The store is opened in a block of its own, so the test's handle is gone before the server
    // starts on the same file.
    auto store = openStore((data / "tavoni.db").string());
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(createUser(**store, seededUser("duka", "owner", "Admin")));
    token = *createSession(**store, "duka", "owner", "2999-01-01T00:00:00.000Z");
    json catalogue = json::array();
    // Five hundred products make the reply long and repetitive, so that compressing it pays; the
    // error at the end is short and goes plain.
    for (int id = 1; id <= 500; ++id) catalogue.push_back({{"id", id}, {"name", "Product " + std::to_string(id)}});
    writeValue(**store, "duka", "tavoni:products", catalogue.dump());
  }
  start();
  httplib::Headers browser = {{"Accept-Encoding", "gzip, deflate, br"}, {"Authorization", "Bearer " + token}};
  auto raw = client();
  raw.set_decompress(false);
  auto wire = raw.Get("/api/products", browser);
  ASSERT_TRUE(wire);
  // The browser offers br as well, so gzip here is the server's own choice for API replies.
  EXPECT_EQ(wire->get_header_value("Content-Encoding"), "gzip");
  auto decoded = client().Get("/api/products", browser);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(bodyOf(decoded)["products"].size(), 500u);
  EXPECT_LT(wire->body.size() * 3, decoded->body.size());

  // A small reply, an error, goes plain and keeps its own sentence.
  auto refused = raw.Get("/api/products", httplib::Headers{{"Accept-Encoding", "gzip, br"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->get_header_value("Content-Encoding"), "");
  EXPECT_TRUE(bodyOf(refused)["error"].is_string()) << refused->body;
}

}  // namespace
