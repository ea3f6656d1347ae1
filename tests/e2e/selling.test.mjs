// Selling in the real page against the real shop server, as a Cashier (a
// role that cannot write the shop's sales, so the checkout is the only record
// that reaches the shop): a cash sale end to end with its receipt; then the
// server is killed mid-shift, two sales are recorded "pending" and queued,
// the page is reloaded while the server is still out of reach (the till
// reopens under the sign-in kept on the device), and when the server is back
// two tabs of the till replay the same queue at once: every sale reaches the
// shop exactly once, in order, and the badge clears.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { apiToken, launchBrowser, readCollection, signIn, soda, startTillShop, tillPasswords as passwords, writeCollection } from "./harness.mjs";

let server, browser, adminToken;

before(async () => {
  server = await startTillShop();
  adminToken = await apiToken(server.origin, "e2e", "admin", passwords.admin);
  await writeCollection(server.origin, "e2e", adminToken, "products", [soda]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

async function openTill(page) {
  await page.locator("#workspace:not([hidden]) #tab-pos").click({ timeout: 15000 });
  await page.locator("#posScan").waitFor();
}

// Scans the soda and checks out in cash; resolves with the receipt's text.
async function sellSoda(page, tendered = "") {
  await page.fill("#posScan", "P00001");
  await page.press("#posScan", "Enter");
  await page.locator("#posCart .pos-line").waitFor();
  if (tendered) await page.fill("#amountTendered", tendered);
  await page.click("#checkoutBtn");
  const receipt = page.locator("#receipt");
  await receipt.waitFor({ timeout: 30000 });
  const text = await receipt.innerText();
  await page.click("#receiptClose");
  return text;
}

const badge = (page) => page.locator("#syncBadge").innerText();

async function shopSales() {
  return (await readCollection(server.origin, "e2e", adminToken, "sales")) ?? [];
}

test("a Cashier's cash sale reaches the shop and its receipt opens", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signIn(page, server.origin, "e2e", "cashier", passwords.cashier);
  await openTill(page);

  const receipt = await sellSoda(page, "100");
  assert.match(receipt, /Invoice\s+#1001/);
  assert.match(receipt, /Cashier\s+cashier/);
  assert.match(receipt, /GRAND TOTAL\s+KSh 69\.6/);
  assert.match(receipt, /Change\s+KSh 30\.4/);

  const sales = await shopSales();
  assert.equal(sales.length, 1);
  assert.equal(sales[0].invoice, 1001);
  assert.equal(sales[0].syncStatus, "synced");
  assert.match(sales[0].serialNo, /\S/);
  const journal = await readCollection(server.origin, "e2e", adminToken, "journal");
  assert.deepEqual(journal.map((entry) => entry.ref), [`Invoice #1001 (${sales[0].serialNo})`, "Invoice #1001 (cost of sale)"]);
  const products = await readCollection(server.origin, "e2e", adminToken, "products");
  assert.equal(products[0].stock, 99);
  assert.deepEqual(errors, []);
  await page.close();
});

test("sales made while the server is down reach it exactly once, in order, after a reload and a racing replay", async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const till = await context.newPage();
  await signIn(till, server.origin, "e2e", "cashier", passwords.cashier);
  await openTill(till);

  // This till is another device than the first test's: it prints from its
  // own block of numbers, which no other till holds.
  await server.kill();
  const invoices = [];
  for (let sale = 0; sale < 2; sale++) {
    const receipt = await sellSoda(till);
    const invoice = Number(receipt.match(/Invoice\s+#(\d+)/)[1]);
    invoices.push(invoice);
    assert.equal(await badge(till), sale === 0 ? `Offline — sale #${invoice} pending` : "Offline — 2 sales pending");
  }
  assert.ok(invoices[0] > 1001, `${invoices[0]} is not past the first till's number`);
  assert.equal(invoices[1], invoices[0] + 1);

  // Back, but still out of reach for the page's requests: the reloaded page
  // finds its queue on the device, and so does a second tab of the same till.
  await server.restart();
  await context.route("**/api/**", (route) => route.abort());
  await till.reload();
  const second = await context.newPage();
  await second.goto(`${server.origin}/?shop=e2e`);
  for (const page of [till, second]) {
    // The Cashier's sign-in is kept on the device: the till reopens signed in.
    await page.locator("#workspace:not([hidden]) #posScan").waitFor({ timeout: 20000 });
    await page.waitForFunction(() => /2 sales pending/.test(document.getElementById("syncBadge").textContent));
  }
  assert.equal((await shopSales()).length, 1);

  // Reachable again: both tabs, still signed in, replay the same two sales
  // side by side as soon as the server answers them.
  await context.unroute("**/api/**");
  await Promise.all([till, second].map((page) => page.waitForFunction(
    () => document.getElementById("syncBadge").textContent === "Online — sales synced", null, { timeout: 60000 })));

  const sales = await shopSales();
  assert.deepEqual(sales.map((line) => line.invoice), [1001, ...invoices]);
  const journal = await readCollection(server.origin, "e2e", adminToken, "journal");
  assert.equal(journal.filter((entry) => /\(cost of sale\)/.test(entry.ref)).length, 3);
  const products = await readCollection(server.origin, "e2e", adminToken, "products");
  assert.equal(products[0].stock, 97);
  await context.close();
});
