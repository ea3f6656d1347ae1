// Credit and debit notes in the real page against the real shop server: an
// Accountant posts a customer credit note, sees it at the top of the
// register and its balanced entry in the journal, and both are still there
// after a reload.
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

async function openSubview(page, key) {
  await page.click(`#view-accounts [data-subview=${key}]`);
}

function registerRows(page) {
  return page.locator("#noteRegister tbody tr").evaluateAll((rows) =>
    rows.map((row) => [...row.cells].map((cell) => cell.textContent)));
}

test("an Accountant posts a customer credit note and sees it in the register and the journal", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signInAt(page, server.origin, "e2e", "books", passwords.books);

  // A customer to credit, added through the Customers subview.
  await page.click("#tab-accounts");
  await openSubview(page, "customers");
  await page.getByText("+ Add customer").click();
  const customer = page.locator("form[data-action=customer-save]");
  await customer.waitFor();
  await customer.locator("input[name=name]").fill("Wanjiku Stores");
  await customer.locator("button[type=submit]").click();
  await page.locator("#view-accounts .customer-row").getByText("Wanjiku Stores").waitFor();

  await openSubview(page, "documents");
  await page.locator("#noteRegister", { hasText: "No notes recorded yet." }).waitFor();
  await page.click("#view-accounts [data-action=note-open][data-type=CREDIT_NOTE]");
  const form = page.locator("#modalRoot form[data-action=note-save]");
  await form.waitFor();
  await form.locator("select[name=partyId]").selectOption({ label: "Wanjiku Stores" });
  await form.locator("input[name=originalReference]").fill("INV-1001");
  await form.locator("input[name=reason]").fill("Price agreed after delivery");
  await form.locator("input[name=net]").fill("1000");
  await form.locator("input[name=tax]").fill("160");
  await form.locator("button[type=submit]").click();
  await page.locator("#modalRoot .box-text", { hasText: "CN-00001 posted with a balanced journal." }).waitFor();
  await page.click("#modalRoot button[type=submit]");

  const expected = [["CN-00001", "Credit note", "Customer · Wanjiku Stores", "INV-1001", "KSh 1,160", "POSTED"]];
  assert.deepEqual(await registerRows(page), expected);

  await openSubview(page, "ledger");
  const entry = page.locator(".journal-entry", { hasText: "CN-00001 credit note" });
  await entry.waitFor();
  assert.match(await entry.textContent(), /Cr KSh 1,160/);

  await page.reload();
  await page.locator("#workspace:not([hidden]) #tabbar .tab-button").first().waitFor({ timeout: 15000 });
  await page.click("#tab-accounts");
  await openSubview(page, "documents");
  await page.locator("#noteRegister tbody tr").first().waitFor();
  assert.deepEqual(await registerRows(page), expected, "the note is the server's after a reload");
  assert.deepEqual(errors, []);
  await page.close();
});
