// Payment vouchers in the real page against the real shop server: an
// Accountant prepares a voucher and submits it; a Payment Authorizer signs
// in, approves it and prints it; the Owner Centre counts the vouchers the
// server holds open.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { apiToken, createShop, launchBrowser, signIn, startServer, writeCollection } from "./harness.mjs";

let server, browser;
const passwords = { admin: "admin-pass-1", books: "books-pass-1", wanjiku: "wanjiku-pass-1" };

before(async () => {
  server = await startServer(async (data) => {
    await createShop(data, ["create-shop", "--shop", "e2e", "--name", "Duka", "--admin", "admin",
                            "--type", "wholesale"], passwords.admin);
    await createShop(data, ["add-user", "--shop", "e2e", "--user", "books", "--role", "Accountant"], passwords.books);
    await createShop(data, ["add-user", "--shop", "e2e", "--user", "wanjiku", "--role", "Payment Authorizer"],
                     passwords.wanjiku);
  });
  const admin = await apiToken(server.origin, "e2e", "admin", passwords.admin);
  await writeCollection(server.origin, "e2e", admin, "suppliers", [{ id: 2, name: "Bidco", status: "ACTIVE" }]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

async function answer(page, text) {
  await page.locator("#modalRoot .box-text", { hasText: text }).waitFor({ timeout: 15000 });
  await page.click("#modalRoot button[type=submit]");
}

async function openPayables(page) {
  await page.click("#tab-accounts");
  const view = page.locator("#view-accounts");
  await view.locator("[data-subview=payables]").click();
  return view;
}

test("an Accountant prepares and submits a voucher; a Payment Authorizer approves and prints it", async () => {
  const books = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const errors = [];
  books.on("pageerror", (error) => errors.push(error.message));
  await signIn(books, server.origin, "e2e", "books", passwords.books);
  let view = await openPayables(books);
  await view.getByText("No payment vouchers have been prepared yet.").waitFor({ timeout: 15000 });
  await view.getByRole("button", { name: "+ Prepare payment voucher" }).click();
  const form = books.locator("#modalRoot form[data-action=voucher-save]");
  await form.waitFor();
  await form.locator("select[name=supplierId]").selectOption("2");
  await form.locator("input[name=sourceDocumentNumber]").fill("BID-881");
  await form.locator("input[name=amount]").fill("1234.5");
  await form.locator("select[name=paymentMethod]").selectOption("M-Pesa");
  await form.locator("input[name=assignedTo]").fill("wanjiku");
  await form.locator("textarea[name=narrative]").fill("December stock");
  await form.locator("textarea[name=attachments]").fill('{"name": "bid-881.pdf", "type": "application/pdf", "size": 2048}');
  await form.getByText("Save draft voucher").click();
  await answer(books, "Draft PV-00001 saved. Submit it when the supporting records are reviewed.");

  const row = view.locator(".voucher-row", { hasText: "PV-00001" });
  await row.getByText("DRAFT").waitFor({ timeout: 15000 });
  assert.match(await row.textContent(), /PV-00001 · Bidco/);
  assert.match(await row.textContent(), /KSh 1,234\.50/);
  assert.equal(await row.getByRole("button", { name: "Approve" }).count(), 0, "the preparer decides nothing");
  await row.getByRole("button", { name: "Submit for approval" }).click();
  await row.getByText("SUBMITTED").waitFor({ timeout: 15000 });

  const authorizer = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  authorizer.on("pageerror", (error) => errors.push(error.message));
  await signIn(authorizer, server.origin, "e2e", "wanjiku", passwords.wanjiku);
  view = await openPayables(authorizer);
  const submitted = view.locator(".voucher-row", { hasText: "PV-00001" });
  await submitted.getByRole("button", { name: "Approve" }).click();
  await submitted.getByText("APPROVED").waitFor({ timeout: 15000 });

  const [popup] = await Promise.all([authorizer.waitForEvent("popup"),
                                     submitted.getByRole("button", { name: "Print" }).click()]);
  await popup.waitForLoadState();
  assert.equal(await popup.title(), "Payment voucher PV-00001");
  const printed = await popup.locator("body").textContent();
  assert.match(printed, /Payment voucher · PV-00001/);
  assert.match(printed, /Approved bywanjiku/);
  assert.match(printed, /Amount: KSh 1,234\.50/);
  assert.match(printed, /bid-881\.pdf · application\/pdf · 2048 bytes/);
  assert.deepEqual(errors, []);
});

test("the Owner Centre's pending vouchers are the server's drafts and submitted vouchers", async () => {
  const admin = await apiToken(server.origin, "e2e", "admin", passwords.admin);
  const call = async (path, body) => {
    const response = await fetch(`${server.origin}${path}`, {
      method: "POST", headers: { authorization: `Bearer ${admin}`, "content-type": "application/json" },
      body: JSON.stringify(body),
    });
    const answer = await response.text();
    assert.equal(response.status, 200, answer);
    return JSON.parse(answer);
  };
  const voucher = (number) => ({ supplierId: "2", sourceDocumentType: "OTHER", sourceDocumentNumber: number,
                                 amount: 100, currency: "KSh", paymentMethod: "Cash" });
  await call("/api/payables/vouchers", voucher("RENT-1"));
  const submitted = await call("/api/payables/vouchers", voucher("RENT-2"));
  await call(`/api/payables/vouchers/${submitted.id}/submit`, {});

  const listed = await (await fetch(`${server.origin}/api/payables/vouchers`,
                                    { headers: { authorization: `Bearer ${admin}` } })).json();
  const open = listed.vouchers.filter((v) => v.status === "DRAFT" || v.status === "SUBMITTED").length;
  assert.equal(open, 2, "the approved voucher of the first test is not open");

  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await signIn(page, server.origin, "e2e", "admin", passwords.admin);
  await page.click("#tab-owner-centre");
  const centre = page.locator("#view-owner-centre");
  await centre.locator(".owner-row", { hasText: "Pending payment vouchers" })
    .locator("strong", { hasText: new RegExp(`^${open}$`) }).waitFor({ timeout: 15000 });
  await centre.getByText(`0 procurement item(s) · ${open} voucher(s) pending`).waitFor();
});
