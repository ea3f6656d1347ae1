// The Assets subview in the real page against the real shop server: an
// Accountant registers an asset, depreciates it once and disposes of it
// (both posted by the server), and prints its asset journal, whose table
// lists the lines of the three entries; the register reads the same after a
// reload.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createShop, launchBrowser, signIn as signInAt, startServer } from "./harness.mjs";

let server, browser;
const passwords = { admin: "admin-pass-1", books: "books-pass-1" };

before(async () => {
  server = await startServer(async (data) => {
    await createShop(data, ["create-shop", "--shop", "e2e", "--name", "Duka", "--admin", "admin",
                            "--type", "supermarket"], passwords.admin);
    await createShop(data, ["add-user", "--shop", "e2e", "--user", "books", "--role", "Accountant"], passwords.books);
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

async function openAssets(page) {
  await page.click("#tab-accounts");
  await page.click("#view-accounts [data-subview=assets]");
  await page.locator("#assetRegister").waitFor();
}

// Waits for the message box saying `text` and closes it.
async function answer(page, text) {
  await page.locator("#modalRoot .box-text", { hasText: text }).waitFor();
  await page.click("#modalRoot button[type=submit]");
}

function registerRows(page) {
  return page.locator("#assetRegister tbody tr").evaluateAll((rows) =>
    rows.map((row) => [...row.cells].slice(0, 8).map((cell) => cell.textContent)));
}

test("an asset is registered, depreciated, disposed of and its journal printed", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signInAt(page, server.origin, "e2e", "books", passwords.books);
  await openAssets(page);
  assert.equal(await page.locator("#assetRegister").textContent(), "No assets recorded yet.");

  await page.click("#view-accounts [data-action=asset-open]");
  const form = page.locator("#modalRoot form[data-action=asset-save]");
  await form.waitFor();
  await form.locator("input[name=name]").fill("Display fridge");
  await form.locator("select[name=category]").selectOption("Furniture & fittings");
  await form.locator("input[name=acquisitionDate]").fill("2026-11-02");
  await form.locator("input[name=cost]").fill("1200");
  await form.locator("input[name=usefulLifeMonths]").fill("12");
  await form.locator("select[name=creditAccount]").selectOption("1020");
  await form.locator("button[type=submit]").click();
  await answer(page, "AST-00001 saved and posted.");
  assert.deepEqual(await registerRows(page), [["AST-00001", "Display fridge", "Furniture & fittings", "2026-11-02",
                                               "KSh 1,200", "KSh 0", "KSh 1,200", "ACTIVE"]]);

  await page.click("#assetRegister [data-action=asset-depreciate]");
  await answer(page, "Post one month of straight-line depreciation for Display fridge?");
  await answer(page, "Depreciation posted: KSh 100");
  assert.equal((await registerRows(page))[0][5], "KSh 100");

  await page.click("#assetRegister [data-action=asset-dispose-open]");
  const disposal = page.locator("#modalRoot form[data-action=asset-dispose-save]");
  await disposal.waitFor();
  assert.match(await disposal.textContent(), /Carrying value: KSh 1,100\./);
  await disposal.locator("input[name=disposalDate]").fill("2026-12-01");
  await disposal.locator("input[name=proceeds]").fill("1150");
  await disposal.locator("button[type=submit]").click();
  await answer(page, "Post disposal of AST-00001?");
  await answer(page, "AST-00001 disposed and posted.");
  assert.deepEqual(await registerRows(page), [["AST-00001", "Display fridge", "Furniture & fittings", "2026-11-02",
                                               "KSh 1,200", "KSh 100", "KSh 0", "DISPOSED"]]);
  assert.equal(await page.locator("#assetRegister [data-action=asset-depreciate]").count(), 0);

  const [popup] = await Promise.all([page.waitForEvent("popup"),
                                     page.click("#assetRegister [data-action=asset-journal]")]);
  await popup.waitForLoadState();
  assert.equal(await popup.title(), "Asset journal AST-00001");
  const lines = await popup.locator("tbody tr").evaluateAll((rows) =>
    rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
  assert.deepEqual(lines.map((line) => [line[1], line[2], line[3], line[4], line[5]]), [
    ["AST-00001 acquisition", "ASSET_ACQUISITION", "Property, plant and equipment", "KSh 1,200", ""],
    ["AST-00001 acquisition", "ASSET_ACQUISITION", "Bank account", "", "KSh 1,200"],
    ["AST-00001 depreciation", "ASSET_DEPRECIATION", "Depreciation expense", "KSh 100", ""],
    ["AST-00001 depreciation", "ASSET_DEPRECIATION", "Accumulated depreciation", "", "KSh 100"],
    ["AST-00001 disposal", "ASSET_DISPOSAL", "Cash on hand", "KSh 1,150", ""],
    ["AST-00001 disposal", "ASSET_DISPOSAL", "Accumulated depreciation", "KSh 100", ""],
    ["AST-00001 disposal", "ASSET_DISPOSAL", "Property, plant and equipment", "", "KSh 1,200"],
    ["AST-00001 disposal", "ASSET_DISPOSAL", "Gain on disposal of assets", "", "KSh 50"],
  ]);
  assert.equal(lines[0][0], "2026-11-02");
  assert.equal(lines[4][0], "2026-12-01");
  await popup.close();

  await page.reload();
  await page.locator("#workspace:not([hidden]) #tabbar .tab-button").first().waitFor({ timeout: 15000 });
  await openAssets(page);
  assert.deepEqual((await registerRows(page))[0].slice(5), ["KSh 100", "KSh 0", "DISPOSED"]);
  assert.deepEqual(errors, []);
});
