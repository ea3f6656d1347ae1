// Returns in the real page against the real shop server, as a Cashier (a
// role that may not read the shop's sales): two sodas sold, one returned
// from the Sales screen; the invoice shows "PARTIAL REFUND", the shop's
// stock has the unit back and its journal the reversal.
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

test("a Cashier sells two units, returns one, and sees a partial refund and the stock back", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signIn(page, server.origin, "e2e", "cashier", passwords.cashier);
  await page.locator("#workspace:not([hidden]) #tab-pos").click({ timeout: 15000 });
  for (let unit = 0; unit < 2; ++unit) {
    await page.fill("#posScan", "P00001");
    await page.press("#posScan", "Enter");
  }
  await page.locator("#posCart .pos-line").waitFor();
  await page.click("#checkoutBtn");
  await page.locator("#receipt").waitFor({ timeout: 30000 });
  await page.click("#receiptClose");

  await page.locator("#workspace:not([hidden]) #tab-sales").click();
  const sales = page.locator("#view-sales");
  await sales.getByText("PAID").waitFor();
  await sales.getByText("Invoice #1001").click();
  await page.locator("#receiptPaper").getByText("GRAND TOTAL").waitFor();
  await page.click("#receiptReturn");
  await page.locator("#returnForm").getByText("2 returnable").waitFor();
  await page.fill("#returnForm input[name=qty-0]", "1");
  await page.selectOption("#returnForm select[name=reason]", "Wrong item");
  await page.click("#returnSubmit");
  await page.getByText("Return processed — KSh 69.6 refunded.").waitFor({ timeout: 15000 });
  await page.click("#boxOk");
  await sales.getByText("PARTIAL REFUND").waitFor();

  const products = await readCollection(server.origin, "e2e", adminToken, "products");
  assert.equal(products[0].stock, 99);
  const journal = await readCollection(server.origin, "e2e", adminToken, "journal");
  assert.ok(journal.some((entry) => entry.ref === "RET-1001-1 (return, reason: Wrong item)"));
  assert.deepEqual(errors, []);
  await page.close();
});
