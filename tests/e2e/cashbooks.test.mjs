// The Cashbooks subview in the real page against the real shop server: an
// Accountant tops up petty cash from the till's cash, then pays 500 out of
// petty cash for other operating expenses; the Petty cash figure falls by
// 500 and the payment is listed once, as an OUT movement, also after a
// reload that reads the books back from the server. A Payment Authorizer
// sees the same books with no way to post.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createShop, launchBrowser, signIn as signInAt, startServer } from "./harness.mjs";

let server, browser;
const passwords = { admin: "admin-pass-1", books: "books-pass-1", approver: "approver-pass-1" };

before(async () => {
  server = await startServer(async (data) => {
    await createShop(data, ["create-shop", "--shop", "e2e", "--name", "Duka", "--admin", "admin",
                            "--type", "supermarket"], passwords.admin);
    await createShop(data, ["add-user", "--shop", "e2e", "--user", "books", "--role", "Accountant"], passwords.books);
    await createShop(data, ["add-user", "--shop", "e2e", "--user", "approver", "--role", "Payment Authorizer"],
                     passwords.approver);
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

async function openCashbooks(page, username) {
  await signInAt(page, server.origin, "e2e", username, passwords[username]);
  await page.click("#tab-accounts");
  await page.click("#view-accounts [data-subview=cashbooks]");
  await page.locator("#cashbookMovements").waitFor();
}

function figure(page, book) {
  return page.locator("#view-accounts .figure", { hasText: book }).locator("strong").textContent();
}

async function postEntry(page, { book, direction, amount, offset, reference, description }) {
  await page.click("#view-accounts [data-action=cashbook-entry-open]");
  const dialog = page.locator("#modalRoot form[data-action=cashbook-entry-save]");
  await dialog.waitFor();
  await dialog.locator("select[name=book]").selectOption(book);
  await dialog.locator("select[name=direction]").selectOption(direction);
  await dialog.locator("input[name=amount]").fill(amount);
  await dialog.locator("select[name=offset]").selectOption(offset);
  await dialog.locator("input[name=reference]").fill(reference);
  await dialog.locator("input[name=description]").fill(description);
  await dialog.locator("button[type=submit]").click();
  await dialog.waitFor({ state: "detached" });
}

function movements(page) {
  return page.locator("#cashbookMovements .movement-row").evaluateAll((rows) =>
    rows.map((row) => [row.querySelector("strong").textContent, row.querySelector(".badge").textContent]));
}

test("money paid out of petty cash lowers its figure and is listed once", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await openCashbooks(page, "books");
  assert.equal(await page.locator("#cashbookMovements").textContent(), "No cashbook entries yet.");

  await postEntry(page, { book: "1030", direction: "IN", amount: "2000", offset: "1000", reference: "FLOAT-1",
                          description: "Float" });
  assert.equal(await figure(page, "Petty cash"), "KSh 2,000");
  await postEntry(page, { book: "1030", direction: "OUT", amount: "500", offset: "5400", reference: "PC-1",
                          description: "Cleaning" });
  assert.equal(await figure(page, "Petty cash"), "KSh 1,500");
  assert.equal(await figure(page, "Cash on hand"), "KSh -2,000");
  const expected = [["Petty cash · PC-1", "OUT"], ["Cash on hand · FLOAT-1", "OUT"], ["Petty cash · FLOAT-1", "IN"]];
  assert.deepEqual(await movements(page), expected);

  await page.reload();
  await page.locator("#workspace:not([hidden]) #tabbar .tab-button").first().waitFor({ timeout: 15000 });
  await page.click("#tab-accounts");
  await page.click("#view-accounts [data-subview=cashbooks]");
  await page.locator("#cashbookMovements .movement-row").first().waitFor();
  assert.deepEqual(await movements(page), expected);
  assert.equal(await figure(page, "Petty cash"), "KSh 1,500");
  assert.deepEqual(errors, []);
});

test("a Payment Authorizer reads the books and may not post", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  await openCashbooks(page, "approver");
  await page.locator("#cashbookMovements .movement-row").first().waitFor();
  assert.equal(await figure(page, "Petty cash"), "KSh 1,500");
  assert.equal(await page.locator("#view-accounts [data-action=cashbook-entry-open]").count(), 0);
});
