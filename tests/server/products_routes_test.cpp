// tests/server/products_routes_test.cpp: the catalogue served from the
// page's own stored value to every signed-in role, and the Admin's eTIMS
// item mapping: checked, kept per (shop, product key), handed on to the
// local outbox. Against the real binary, seeded straight into its store.
#include <gtest/gtest.h>

#include "server/store.h"
#include "tests/server/seed.h"
#include "tests/server/server_process.h"

namespace {

// Checks the eTIMS item mapping at two levels: directly on an in-memory store, then through HTTP
// against a running server. For the HTTP tests a fixture writes users, sessions and one catalogue
// into a store file, closes it and then starts the server on that same file. Requests pick their
// sign-in from a shared table of tokens filled during seeding. Mapping tests reopen the file
// afterwards, so they judge what was really kept and not just the reply.
TEST(EtimsItems, OneMappingPerShopAndProductKeyTheLatestWins) {
  auto store = openStore(":memory:");
  ASSERT_TRUE(store) << store.error().message;
  EtimsItem first{"12", "Soda", "KE1", std::nullopt, "P00012", std::nullopt, 60};
  EtimsItem second{"12", "Soda 500ml", std::nullopt, "50202300", std::nullopt, std::nullopt, 65};
  upsertEtimsItem(**store, "duka_a", first, "owner", "2027-01-01T00:00:00.000Z");
  upsertEtimsItem(**store, "duka_b", first, "owner", "2027-01-01T00:00:00.000Z");
  // This write replaces the whole row: what `second` leaves empty is cleared, not inherited from
  // `first`. KE1 and P00012 are therefore gone from duka_a below, while duka_b, keyed by its own
  // shop, still has KE1.
  upsertEtimsItem(**store, "duka_a", second, "owner", "2027-01-02T00:00:00.000Z");

  auto mapped = findEtimsItem(**store, "duka_a", "12");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->name, "Soda 500ml");
  EXPECT_EQ(mapped->itemCode, std::nullopt);
  EXPECT_EQ(mapped->classCode, "50202300");
  EXPECT_EQ(mapped->barcode, std::nullopt);
  EXPECT_EQ(mapped->defaultPrice, 65);
  EXPECT_EQ(findEtimsItem(**store, "duka_b", "12")->itemCode, "KE1");
  EXPECT_FALSE(findEtimsItem(**store, "duka_a", "13"));
}

class ProductRoutes : public ShopServer {
 protected:
  // Besides the roles it holds "other shop", the token of an Admin who belongs to empty_shop.
  std::map<std::string, std::string> tokens;  // by role
  const std::string catalogue = R"([{"id":1,"barcode":"P00001","name":"Soda","price":60,"wholesalePrice":55}])";

  void SetUp() override {
    ShopServer::SetUp();
    fs::create_directories(data);
    {
      // The inner block ends the seeding store's life before start(), so the server opens a file
      // that already holds all the rows.
      auto store = openStore((data / "tavoni.db").string());
      ASSERT_TRUE(store) << store.error().message;
      for (const char* role : {"Admin", "Manager", "Cashier", "HR", "Kitchen"}) {
        std::string username = std::string("user-") + role;
        ASSERT_TRUE(createUser(**store, seededUser("duka", username, role)));
        // The expiry in 2999 keeps a session from running out during a test.
        tokens[role] = *createSession(**store, "duka", username, "2999-01-01T00:00:00.000Z");
      }
      // No catalogue is written for this shop; that is what makes its reply null with version 0.
      ASSERT_TRUE(createUser(**store, seededUser("empty_shop", "owner", "Admin")));
      tokens["other shop"] = *createSession(**store, "empty_shop", "owner", "2999-01-01T00:00:00.000Z");
      writeValue(**store, "duka", "tavoni:products", catalogue);
    }
    start();
  }

  // operator[] adds an empty token for a name that was not seeded, so a misspelt role is sent as a
  // bare "Bearer " and does not fail here.
  httplib::Headers bearer(const std::string& who) { return {{"Authorization", "Bearer " + tokens[who]}}; }
  httplib::Result products(const std::string& who) { return client().Get("/api/products", bearer(who)); }
  httplib::Result mapItem(const std::string& who, const json& body) {
    return client().Put("/api/etims/items", bearer(who), body.dump(), "application/json");
  }
};

TEST_F(ProductRoutes, EverySignedInRoleGetsTheStoredCatalogue) {
  for (const char* role : {"Admin", "Cashier", "HR", "Kitchen"}) {
    SCOPED_TRACE(role);
    auto reply = products(role);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    json body = bodyOf(reply);
    EXPECT_EQ(body["products"], json::parse(catalogue));
    // A stored value has a version above 0; 0 is left to mean that nothing was ever stored.
    EXPECT_GT(body["version"], 0);
    EXPECT_EQ(reply->get_header_value("Cache-Control"), "no-store");
  }
  // A shop that never stored a catalogue gets null, so the page keeps its own start.
  auto empty = products("other shop");
  ASSERT_TRUE(empty);
  EXPECT_EQ(bodyOf(empty), (json{{"products", nullptr}, {"version", 0}}));

  auto anonymous = client().Get("/api/products");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
  // The token is valid but belongs to empty_shop, so naming duka gives 403, unlike the 401 for no
  // token at all.
  auto otherShop = client().Get("/api/products?shop=duka", bearer("other shop"));
  ASSERT_TRUE(otherShop);
  EXPECT_EQ(otherShop->status, 403);
}

TEST_F(ProductRoutes, AdminMappingIsKeptPerProductAndHandedOnToTheOutbox) {
  json body = {{"local_product_key", "1"}, {"item_cd", "KE2NTBA0000001"}, {"item_cls_cd", nullptr},
               {"item_name", "Soda"}, {"bcd", "P00001"}, {"default_price", 60}, {"tax_ty_cd", nullptr}};
  auto first = mapItem("Admin", body);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body;
  EXPECT_EQ(bodyOf(first)["handOver"], "outbox-1");
  // The reply returns the unset members as explicit nulls, so it equals the body sent, member for
  // member.
  EXPECT_EQ(bodyOf(first)["item"], body);

  body["item_cd"] = " ";
  body["item_cls_cd"] = "50202300";
  body["default_price"] = 65.5;
  auto second = mapItem("Admin", body);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->status, 200) << second->body;
  // Saving the same product again is a new hand-over with the next number, although the mapping
  // itself is overwritten in place.
  EXPECT_EQ(bodyOf(second)["handOver"], "outbox-2");

  auto store = openStore((data / "tavoni.db").string());
  ASSERT_TRUE(store) << store.error().message;
  auto mapped = findEtimsItem(**store, "duka", "1");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->itemCode, std::nullopt);  // a blank code clears it
  EXPECT_EQ(mapped->classCode, "50202300");
  EXPECT_EQ(mapped->defaultPrice, 65.5);
}

TEST_F(ProductRoutes, MappingIsRefusedToOtherRolesAndToBodiesThatDoNotDescribeOne) {
  json valid = {{"local_product_key", "1"}, {"item_cd", "KE1"}, {"item_name", "Soda"}, {"default_price", 60}};
  for (const char* role : {"Manager", "Cashier"}) {
    SCOPED_TRACE(role);
    // The body is valid, so the role alone explains the 403.
    auto refused = mapItem(role, valid);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(bodyOf(refused)["error"], "Only the shop's Admin may map products to eTIMS items.");
  }
  auto anonymous = client().Put("/api/etims/items", valid.dump(), "application/json");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);

  // Changes one field of a copy of the valid body, so that field alone can cause the error.
  // Setting item_cd to null leaves no code at all, because `valid` carries no item_cls_cd.
  auto with = [&valid](const char* field, json value) {
    json body = valid;
    body[field] = std::move(value);
    return body;
  };
  struct Case { const char* name; json body; const char* error; };
  for (const auto& c : {
           Case{"not an object", json::array(), "Send the mapping as a JSON object."},
           Case{"no product key", with("local_product_key", nullptr),
                "local_product_key must be the product's id as text (1 to 64 characters)."},
           Case{"a numeric product key", with("local_product_key", 1),
                "local_product_key must be the product's id as text (1 to 64 characters)."},
           Case{"blank name", with("item_name", "  "), "item_name must be the product's name (1 to 200 characters)."},
           Case{"negative price", with("default_price", -1), "default_price must be a number of 0 or more."},
           Case{"price as text", with("default_price", "60"), "default_price must be a number of 0 or more."},
           Case{"code not text", with("item_cd", 12), "item_cd must be text of at most 64 characters, or null."},
           Case{"barcode too long", with("bcd", std::string(65, '9')),
                "bcd must be text of at most 64 characters, or null."},
           Case{"neither code", with("item_cd", nullptr),
                "Give the KRA item code (item_cd) or the classification code (item_cls_cd)."},
       }) {
    SCOPED_TRACE(c.name);
    auto reply = mapItem("Admin", c.body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(bodyOf(reply)["error"], c.error);
  }
  auto store = openStore((data / "tavoni.db").string());
  ASSERT_TRUE(store);
  // Not one of the refused requests, from other roles or with bad bodies, may leave a mapping for
  // product 1.
  EXPECT_FALSE(findEtimsItem(**store, "duka", "1"));
}

}  // namespace
