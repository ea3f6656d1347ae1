// The Accounts workspace in the real page against the real shop server: the
// Admin posts a ledger entry and finds it in that account's ledger, dated by
// the shop's day, and exports the journal as a real workbook through the
// bundled spreadsheet script; an Accountant posts one numbered from the
// ledger counter, and both survive a reload, read back from the server. (A
// Cashier has no Accounts tab; the refusal of the form itself is covered by
// the unit tests.)
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import * as XLSX from "xlsx";
import { createShop, launchBrowser, signIn as signInAt, startServer } from "./harness.mjs";

let server, browser;
const passwords = { admin: "admin-pass-1", books: "books-pass-1" };

before(async () => {
  server = await startServer(async (data) => {
    await createShop(data, ["create-shop", "--shop", "e2e", "--name", "Duka & Sons", "--admin", "admin",
                            "--type", "supermarket"], passwords.admin);
    await createShop(data, ["add-user", "--shop", "e2e", "--user", "books", "--role", "Accountant"], passwords.books);
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

function signIn(page, username) {
  return signInAt(page, server.origin, "e2e", username, passwords[username]);
}

async function openLedgers(page) {
  await page.click("#tab-accounts");
  await page.click("#view-accounts [data-subview=ledgers]");
  await page.locator("#ledgerPicker").waitFor();
}

async function postEntry(page, { ref, amount }) {
  await page.click("#view-accounts [data-action=ledger-entry-open]");
  const dialog = page.locator("#modalRoot form[data-action=ledger-entry-save]");
  await dialog.waitFor();
  await dialog.locator("input[name=date]").fill("2026-12-31");
  await dialog.locator("input[name=ref]").fill(ref);
  await dialog.locator("input[name=description]").fill("Shop rent");
  await dialog.locator("select[name=debit]").selectOption("5100");
  await dialog.locator("select[name=credit]").selectOption("1000");
  await dialog.locator("input[name=amount]").fill(amount);
  await dialog.locator("button[type=submit]").click();
  await page.locator("#modalRoot .box-text", { hasText: "Balanced ledger entry posted." }).waitFor();
  await page.click("#modalRoot button[type=submit]");
}

async function ledgerRows(page, code) {
  await page.locator("#ledgerPicker").selectOption(code);
  await page.locator("#view-accounts h2", { hasText: `${code} · ` }).waitFor();
  return page.locator("#view-accounts table.report-table tbody tr").evaluateAll((rows) =>
    rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
}

test("the Admin posts a ledger entry and finds it in the ledger", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signIn(page, "admin");
  await openLedgers(page);
  await postEntry(page, { ref: "RENT-DEC", amount: "1500" });

  assert.deepEqual(await ledgerRows(page, "5100"),
                   [["2026-12-31", "RENT-DEC", "Shop rent", "KSh 1,500", "", "KSh 1,500"]]);
  assert.deepEqual(await ledgerRows(page, "1000"),
                   [["2026-12-31", "RENT-DEC", "Shop rent", "", "KSh 1,500", "KSh -1,500"]]);

  const [download] = await Promise.all([page.waitForEvent("download"),
                                        page.click("#view-accounts [data-action=accounts-export-excel]")]);
  assert.match(download.suggestedFilename(), /^tavoni-accounts-dr-cr-\d{4}-\d{2}-\d{2}\.xlsx$/);
  const book = XLSX.read(readFileSync(await download.path()));
  assert.deepEqual(book.SheetNames, ["Dr-Cr Journal"]);
  assert.deepEqual(XLSX.utils.sheet_to_json(book.Sheets["Dr-Cr Journal"], { header: 1 }),
                   [["Date", "Reference", "Description", "Account", "AccountName", "Dr", "Cr"],
                    ["2026-12-31T00:00:00.000Z", "RENT-DEC", "LEDGER_ENTRY", "5100", "Rent", 1500, 0],
                    ["2026-12-31T00:00:00.000Z", "RENT-DEC", "LEDGER_ENTRY", "1000", "Cash on hand", 0, 1500]]);
  assert.deepEqual(errors, []);

  const folder = process.env.TAVONI_SCREENSHOTS;
  if (folder) {
    mkdirSync(folder, { recursive: true });
    await page.screenshot({ path: join(folder, "accounts-ledgers-1280x820.png"), fullPage: true });
  }
});

test("an Accountant posts an entry numbered from the counter and both entries survive a reload", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  await signIn(page, "books");
  await openLedgers(page);
  await postEntry(page, { ref: "", amount: "250.5" });

  const expected = [["2026-12-31", "RENT-DEC", "Shop rent", "KSh 1,500", "", "KSh 1,500"],
                    ["2026-12-31", "LED-00001", "Shop rent", "KSh 250.5", "", "KSh 1,750.5"]];
  assert.deepEqual(await ledgerRows(page, "5100"), expected);

  await page.reload();
  await page.locator("#workspace:not([hidden]) #tabbar .tab-button").first().waitFor({ timeout: 15000 });
  await openLedgers(page);
  assert.deepEqual(await ledgerRows(page, "5100"), expected);
});
