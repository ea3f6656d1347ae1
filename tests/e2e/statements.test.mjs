// The statements in the real page against the real shop server: the Admin
// sells a soda in cash (69.6 with VAT) and posts 20 of rent from cash, then
// reads this month's trial balance ("Balanced"), income statement (revenue 60
// less the cost of 40 and the rent: 0) and balance sheet (totals that agree), and marks the month reviewed, which the server stores under
// the Admin's name.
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

// Today in Nairobi, the shop's zone.
const today = new Date(Date.now() + 3 * 3600 * 1000).toISOString().slice(0, 10);

async function subview(page, key) {
  await page.click(`#view-accounts [data-subview=${key}]`);
  await page.locator(`#view-accounts [data-subview=${key}].active`).waitFor();
  return page.locator("#view-accounts").innerText();
}

test("a month's sale and rent read as balanced statements, and the month is marked reviewed", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signIn(page, server.origin, "e2e", "admin", passwords.admin);

  await sellSoda(page);

  await page.click("#tab-accounts");
  await page.click("#view-accounts [data-subview=ledgers]");
  await page.click("#view-accounts [data-action=ledger-entry-open]");
  const dialog = page.locator("#modalRoot form[data-action=ledger-entry-save]");
  await dialog.locator("input[name=date]").fill(today);
  await dialog.locator("input[name=ref]").fill("RENT-1");
  await dialog.locator("select[name=debit]").selectOption("5100");
  await dialog.locator("select[name=credit]").selectOption("1000");
  await dialog.locator("input[name=amount]").fill("20");
  await dialog.locator("button[type=submit]").click();
  await page.locator("#modalRoot .box-text", { hasText: "Balanced ledger entry posted." }).waitFor();
  await page.click("#modalRoot button[type=submit]");

  const trial = await subview(page, "trial");
  assert.match(trial, /Balanced — total debits equal total credits\./);
  assert.match(trial, /1000 · Cash on hand.*\s+KSh 49\.6/);
  assert.match(trial, /4000 · Sales revenue.*\s+—\s+KSh 60/);

  const income = await subview(page, "pl");
  assert.match(income, /Sales revenue\s+KSh 60/);
  assert.match(income, /Cost of goods sold\s+\(KSh 40\)/);
  assert.match(income, /Rent\s+\(KSh 20\)/);
  assert.match(income, /Net profit\s+KSh 0/);

  const sheet = await subview(page, "bs");
  const assets = sheet.match(/Total assets\s+(KSh [\d.,-]+)/)[1];
  const sources = sheet.match(/Liabilities \+ equity\s+(KSh [\d.,-]+)/)[1];
  assert.equal(assets, sources);

  await subview(page, "reconciliation");
  await page.click("#markPeriodReviewed");
  await page.locator("#view-accounts .badge", { hasText: "Reviewed" }).waitFor();
  const month = today.slice(0, 7);
  let stored;
  for (let tries = 0; tries < 50 && !stored; ++tries) {
    const settings = await readCollection(server.origin, "e2e", adminToken, "settings");
    stored = settings?.accountingPeriods?.[month];
    if (!stored) await new Promise((resolve) => setTimeout(resolve, 200));
  }
  assert.equal(stored?.reviewedBy, "admin");
  assert.deepEqual(errors, []);
  await page.close();
});
