// The VAT position in the real page against the real shop server: an Admin
// sells a standard-rated soda, opens Accounts → VAT, applies a range and
// sees the sale's VAT as output VAT and as the net payable.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { apiToken, launchBrowser, readCollection, sellSoda, signIn, soda, startTillShop, tillPasswords as passwords,
         writeCollection } from "./harness.mjs";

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

const shillings = (amount) => `KSh ${amount.toLocaleString("en-US", { maximumFractionDigits: 2 })}`;

function figures(page, title) {
  return page.locator("#view-accounts section.collapsible", { hasText: title }).locator("tr").evaluateAll((rows) =>
    rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
}

test("after a sale the VAT subview shows its output VAT and the net payable for the range", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signIn(page, server.origin, "e2e", "admin", passwords.admin);
  await sellSoda(page);
  const [line] = await readCollection(server.origin, "e2e", adminToken, "sales");
  assert.ok(line.lineTax > 0, "the soda is standard-rated");

  await page.click("#tab-accounts");
  await page.click("#view-accounts [data-subview=vat]");
  const range = page.locator("#view-accounts form[data-action=vat-apply]");
  await range.locator("input[name=from]").fill("2020-01-01");
  await range.locator("input[name=to]").fill("2099-01-01");
  await range.locator("button[type=submit]").click();
  await page.locator("#view-accounts", { hasText: "Output VAT (sales) — 2020-01-01 to 2099-01-01" }).waitFor();

  const output = await figures(page, "Output VAT (sales)");
  assert.deepEqual(output.find(([label]) => label === "Output VAT"), ["Output VAT", shillings(line.lineTax)]);
  assert.deepEqual(output.find(([label]) => label === "Taxable sales (standard-rated)"),
                   ["Taxable sales (standard-rated)", shillings(line.lineTotal)]);
  assert.equal(await page.locator("#view-accounts .vat-net").textContent(), shillings(line.lineTax));
  assert.match(await page.locator("#view-accounts").textContent(), /1 invoice in this period\./);
  assert.deepEqual(errors, []);
  await page.close();
});
