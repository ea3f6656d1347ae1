// The owner's screens in the real page against the real shop server: the
// Admin sells and sees "Today's sales" and today's bar move; a Cashier's sale
// on another till shows after "Refresh dashboard"; the Owner Centre counts
// the day and the finance workbook downloads with its two sheets through the
// bundled spreadsheet script.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import * as XLSX from "xlsx";
import { apiToken, launchBrowser, sellSoda, signIn, soda, startTillShop, tillPasswords as passwords,
         writeCollection } from "./harness.mjs";

let server, browser;

before(async () => {
  server = await startTillShop();
  const admin = await apiToken(server.origin, "e2e", "admin", passwords.admin);
  await writeCollection(server.origin, "e2e", admin, "products", [soda]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

const todaysSales = (page) =>
  page.locator("#view-dashboard .figure", { hasText: "Today's sales" }).locator("strong").innerText();
const todaysBar = (page) =>
  page.locator("#view-dashboard .trend-day").last().locator(".trend-bar").getAttribute("style");

test("the Admin sells, sees the day move, and a Cashier's sale shows after a refresh", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signIn(page, server.origin, "e2e", "admin", passwords.admin);
  await page.locator("#view-dashboard").getByText("Business position at a glance").waitFor({ timeout: 15000 });
  assert.equal(await todaysSales(page), "KSh 0");
  assert.equal(await todaysBar(page), "height: 4.0%");

  await sellSoda(page);
  await page.click("#tab-dashboard");
  assert.equal(await todaysSales(page), "KSh 69.6");
  assert.equal(await todaysBar(page), "height: 100.0%");

  const till = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await signIn(till, server.origin, "e2e", "cashier", passwords.cashier);
  await sellSoda(till);
  await till.close();

  await page.click("#view-dashboard [data-action=dashboard-refresh]");
  await page.locator("#view-dashboard .figure", { hasText: "Today's sales" }).getByText("KSh 139.2")
    .waitFor({ timeout: 15000 });

  await page.click("#tab-owner-centre");
  const centre = page.locator("#view-owner-centre");
  await centre.getByText("Daily Owner Control Centre").waitFor();
  await centre.getByText("2 transaction(s)").waitFor();
  await centre.locator(".owner-row", { hasText: "Pending payment vouchers" }).locator("strong", { hasText: /^0$/ })
    .waitFor({ timeout: 15000 });

  await page.click("#tab-settings");
  const [download] = await Promise.all([page.waitForEvent("download"),
                                        page.click("#view-settings [data-action=finance-export-xlsx]")]);
  assert.match(download.suggestedFilename(), /^tavoni-finance-\d{4}-\d{2}-\d{2}\.xlsx$/);
  const book = XLSX.read(readFileSync(await download.path()));
  assert.deepEqual(book.SheetNames, ["Cashbooks", "Procurement Ledger"]);
  const cashbooks = XLSX.utils.sheet_to_json(book.Sheets.Cashbooks, { header: 1 });
  assert.deepEqual(cashbooks[0], ["Date", "Book", "Direction", "Amount", "Reference", "Description"]);
  assert.deepEqual(cashbooks.slice(1).map((row) => [row[1], row[2], row[3]]),
                   [["Cash on hand", "IN", 69.6], ["Cash on hand", "IN", 69.6]]);
  assert.deepEqual(errors, []);

  const folder = process.env.TAVONI_SCREENSHOTS;
  if (folder) {
    mkdirSync(folder, { recursive: true });
    await page.click("#tab-owner-centre");
    await page.screenshot({ path: join(folder, "owner-centre-1280x900.png"), fullPage: true });
  }
});
