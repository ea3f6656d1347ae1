// The statutory rules in the real page against the real shop server: the
// Admin saves a PAYE version from next month with a relief of 2,500; after a
// reload it is listed first under PAYE, and the shop server holds it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { apiToken, createShop, launchBrowser, readCollection, signIn, startServer } from "./harness.mjs";

let server, browser;
const password = "admin-pass-1";

before(async () => {
  server = await startServer(async (data) => {
    await createShop(data, ["create-shop", "--shop", "e2e", "--name", "Salon", "--admin", "admin",
                            "--type", "salon"], password);
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

async function openRules(page) {
  await page.click("#tab-people");
  await page.click("#view-people [data-subview=rules]");
  await page.locator("#view-people [data-subview=rules].active").waitFor();
}

// The headings and details of the PAYE rows, in the order shown.
async function payeRows(page) {
  const rows = page.locator("#view-people .list-row", { has: page.locator("[data-code=PAYE]") });
  return rows.evaluateAll((found) => found.map((row) => row.innerText.replace(/\s+/g, " ").trim()));
}

test("a PAYE version saved for next month is kept and listed first under PAYE", async () => {
  const now = new Date();
  const next = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth() + 1, 1));
  const effective = next.toISOString().slice(0, 10);

  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signIn(page, server.origin, "e2e", "admin", password);
  await openRules(page);
  await page.click("#view-people [data-action=payroll-rule-edit][data-code=PAYE]");
  const dialog = page.locator("#modalRoot form[data-action=payroll-rule-save]");
  await dialog.waitFor();
  await dialog.locator("input[name=effectiveFrom]").fill(effective);
  await dialog.locator("input[name=personalRelief]").fill("2500");
  await dialog.locator("button[type=submit]").click();
  const box = page.locator("#modalRoot .box-text");
  await box.waitFor();
  assert.equal(await box.textContent(), "New statutory rule version saved.");
  await page.click("#boxOk");

  await page.reload();
  await page.locator("#workspace:not([hidden]) #tabbar .tab-button").first().waitFor({ timeout: 15000 });
  await openRules(page);
  const rows = await payeRows(page);
  assert.equal(rows.length, 2);
  assert.match(rows[0], new RegExp(`^PAYE · effective ${effective} relief KSh 2,500 · KRA PAYE page`));
  assert.match(rows[1], /^PAYE · effective 2023-07-01 relief KSh 2,400/);

  const token = await apiToken(server.origin, "e2e", "admin", password);
  const stored = await readCollection(server.origin, "e2e", token, "payrollRules");
  const saved = stored.find((version) => version.id === `PAYE-${effective}`);
  assert.equal(saved?.personalRelief, 2500);
  assert.equal(saved?.updatedBy, "admin");
  assert.deepEqual(errors, []);
  await page.close();
});
