// A cashier's day at the till, on a wide screen and on a phone: sign in, sell
// by scan, reload with the shop server killed (the offline worker and the
// remembered sign-in reopen the till), sell twice more, the server comes back
// and the queue drains without signing in again, and a price changed at the
// office reaches the open till and is charged without a reload. At every
// step the cart's total and Checkout are in view; a screenshot of each step
// is written for review.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { apiToken, launchBrowser, readCollection, signIn, soda, startTillShop, tillPasswords as passwords,
         writeCollection } from "./harness.mjs";

let server, browser, adminToken;

before(async () => {
  server = await startTillShop();
  adminToken = await apiToken(server.origin, "e2e", "admin", passwords.admin);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

// Whether the element lies wholly inside the window.
const inView = (page, selector) => page.evaluate((selector) => {
  const box = document.querySelector(selector)?.getBoundingClientRect();
  return !!box && box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;
}, selector);

for (const [width, height] of [[1280, 820], [390, 844]]) {
  const wide = width > 1000;
  // Where the total and Checkout are: the cart column, or the phone's cart bar.
  const total = wide ? "#posCart .pos-grand-total" : ".pos-cart-bar .pos-bar-summary";
  const checkout = wide ? "#checkoutBtn" : ".pos-cart-bar button";

  test(`a cashier's day at ${width} × ${height}`, async () => {
    await writeCollection(server.origin, "e2e", adminToken, "products", [soda]);
    const context = await browser.newContext({ viewport: { width, height } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    const folder = process.env.TAVONI_SCREENSHOTS;
    if (folder) mkdirSync(folder, { recursive: true });
    const step = async (name) => {
      assert.ok(await inView(page, total), `${name}: the total is in view`);
      assert.ok(await inView(page, checkout), `${name}: Checkout is in view`);
      if (folder) await page.screenshot({ path: join(folder, `till-day-${name}-${width}x${height}.png`) });
    };
    const sell = async (name) => {
      await page.fill("#posScan", "P00001");
      await page.press("#posScan", "Enter");
      await page.locator("#posCart .pos-line").waitFor();
      if (!wide) assert.match(await page.locator(".pos-bar-added").innerText(), /Soda 500ml/);
      await step(name);
      await page.click(checkout);
      const receipt = page.locator("#receipt");
      await receipt.waitFor({ timeout: 30000 });
      const text = await receipt.innerText();
      await page.click("#receiptClose");
      return text;
    };
    const badge = () => page.locator("#syncBadge").innerText();

    await signIn(page, server.origin, "e2e", "cashier", passwords.cashier);
    await page.locator("#posScan").waitFor();
    assert.match(await sell("first-sale"), /GRAND TOTAL\s+KSh 69\.6/);
    // The offline worker holds the page once it controls this tab.
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null);

    await server.kill();
    await page.reload();
    await page.locator("#workspace:not([hidden]) #posScan").waitFor({ timeout: 20000 });
    for (const name of ["offline-sale-1", "offline-sale-2"]) await sell(name);
    assert.match(await badge(), /^Offline — .*pending/);

    await server.restart();
    await page.waitForFunction(() => document.getElementById("syncBadge").textContent === "Online — sales synced",
                               null, { timeout: 60000 });
    const sales = (await readCollection(server.origin, "e2e", adminToken, "sales")).filter(
      (line) => line.cashier === "cashier");
    assert.ok(sales.length >= 3, `${sales.length} sales reached the shop`);

    // The office raises the price; the open till charges it within 20 s.
    const products = await readCollection(server.origin, "e2e", adminToken, "products");
    await writeCollection(server.origin, "e2e", adminToken, "products",
                          products.map((product) => ({ ...product, price: 70 })));
    await page.locator(".pos-card-price", { hasText: "KSh 70" }).waitFor({ timeout: 20000 });
    assert.match(await sell("new-price"), /GRAND TOTAL\s+KSh 81\.2/);
    assert.deepEqual(errors, []);
    await context.close();
  });
}
