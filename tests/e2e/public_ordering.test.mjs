// Ordering from a table's QR code in the real page against the real shop
// server: the Admin of a restaurant saves "Table 01" in Settings and sees its
// QR tile; a guest on a 390 × 844 phone opens the tile's link, adds two
// items, reads the total, sends and is told the order's number; the order
// is on the shop server as a NEW "QR" live order.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { apiToken, createShop, launchBrowser, readCollection, signIn, startServer,
         writeCollection } from "./harness.mjs";

const password = "admin-pass-1";
let server, browser, adminToken;

before(async () => {
  server = await startServer(async (data) => {
    await createShop(data, ["create-shop", "--shop", "cafe", "--name", "Mama Oliech", "--admin", "admin",
                            "--type", "restaurant"], password);
  });
  adminToken = await apiToken(server.origin, "cafe", "admin", password);
  await writeCollection(server.origin, "cafe", adminToken, "products", [
    { id: 1, name: "Fried fish", price: 100, cost: 60, stock: 20, category: "Mains", vatCategory: "standard" },
    { id: 2, name: "Fresh milk", price: 50, cost: 30, stock: 20, category: "Drinks", vatCategory: "zero-rated" },
  ]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test("a guest orders from the QR link the Admin saved", async () => {
  const admin = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const errors = [];
  admin.on("pageerror", (error) => errors.push(error.message));
  await signIn(admin, server.origin, "cafe", "admin", password);
  await admin.locator("#workspace:not([hidden]) #tab-settings").click({ timeout: 15000 });
  const form = admin.locator("#orderSettingsForm");
  await form.locator("textarea[name=locations]").fill("Table 01");
  await form.locator("button[type=submit]").click();
  await admin.getByText("QR order locations and payment destinations saved.").waitFor({ timeout: 15000 });
  await admin.keyboard.press("Enter");
  const tile = admin.locator(".order-qr-tile", { hasText: "Table 01" });
  await tile.locator(".order-qr img").waitFor({ timeout: 15000 });
  const link = await tile.locator("input").inputValue();
  assert.match(link, new RegExp(`^${server.origin}/\\?shop=cafe&order=1&loc=[0-9a-f]{32}$`));

  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const guest = await phone.newPage();
  guest.on("pageerror", (error) => errors.push(error.message));
  await guest.goto(link);
  await guest.getByText("Table 01 · Scan-to-order").waitFor({ timeout: 15000 });
  const fish = guest.locator(".guest-product", { hasText: "Fried fish" });
  const milk = guest.locator(".guest-product", { hasText: "Fresh milk" });
  await fish.getByRole("button", { name: "Add to order" }).click();
  await milk.getByRole("button", { name: "Add to order" }).click();
  await milk.getByRole("button", { name: "Add another · 1" }).waitFor();
  assert.equal((await guest.locator("#publicOrderTotal").textContent()).replace(/\s/g, " "), "KSh 166");
  await guest.fill("input[name=customerName]", "Amina");
  await guest.getByRole("button", { name: "Send order to shop" }).click();
  await guest.getByText("Order Q-0001").waitFor({ timeout: 15000 });
  const width = await guest.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 390, `the page fits the phone (${width} px wide)`);

  const orders = await readCollection(server.origin, "cafe", adminToken, "liveOrders");
  assert.equal(orders.length, 1);
  assert.equal(orders[0].order_no, "Q-0001");
  assert.equal(orders[0].source, "QR");
  assert.equal(orders[0].status, "NEW");
  assert.equal(orders[0].total, 166);
  assert.equal(JSON.parse(orders[0].notes).customerName, "Amina");
  assert.deepEqual(errors, []);
  await phone.close();
  await admin.close();
});
