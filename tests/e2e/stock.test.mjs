// Booking in on the real page against the real shop server, as a Stock user
// (a role that writes the journal but never reads it): 50 sodas on credit;
// the screen shows the new stock, the inventory value and the "IN 50"
// movement, and the shop server holds the stock, the movement and the entry.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { apiToken, createShop, launchBrowser, readCollection, signIn, soda, startServer, tillPasswords,
         writeCollection } from "./harness.mjs";

let server, browser, adminToken;
const storekeeperPassword = "stock-pass-1";

before(async () => {
  server = await startServer(async (data) => {
    await createShop(data, ["create-shop", "--shop", "e2e", "--name", "Duka", "--admin", "admin",
                            "--type", "supermarket"], tillPasswords.admin);
    await createShop(data, ["add-user", "--shop", "e2e", "--user", "storekeeper", "--role", "Stock"],
                     storekeeperPassword);
  });
  adminToken = await apiToken(server.origin, "e2e", "admin", tillPasswords.admin);
  await writeCollection(server.origin, "e2e", adminToken, "products", [soda]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test("a Stock user books in 50 units and sees the stock, the inventory value and the movement", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signIn(page, server.origin, "e2e", "storekeeper", storekeeperPassword);
  await page.locator("#workspace:not([hidden]) #tab-stock").click({ timeout: 15000 });
  const stock = page.locator("#view-stock");
  await stock.getByText("Soda 500ml (100 in stock)").waitFor({ state: "attached" });

  await page.selectOption("#stockBookIn select[name=product]", "1");
  await page.fill("#stockBookIn input[name=qty]", "50");
  await page.selectOption("#stockBookIn select[name=paidFor]", "Credit");
  await page.click("#stockBookIn button[type=submit]");

  await stock.locator(".badge-green", { hasText: "IN 50" }).waitFor({ timeout: 15000 });
  await stock.getByText("Soda 500ml (150 in stock)").waitFor({ state: "attached" });
  await stock.locator(".figure", { hasText: "Inventory value (cost / WAC)" }).getByText("KSh 6,000").waitFor();

  const products = await readCollection(server.origin, "e2e", adminToken, "products");
  assert.equal(products[0].stock, 150);
  const log = await readCollection(server.origin, "e2e", adminToken, "stockLog");
  assert.deepEqual(log.map((movement) => [movement.type, movement.qty, movement.ref, movement.balance]),
                   [["IN", 50, "Delivery", 150]]);
  const journal = await readCollection(server.origin, "e2e", adminToken, "journal");
  assert.ok(journal.some((entry) => entry.ref === "Soda 500ml delivery x50"));
  assert.deepEqual(errors, []);
  await page.close();
});
