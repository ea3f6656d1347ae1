// Customer accounts in the real page against the real shop server: the Admin
// adds a customer with a credit limit, sells on credit up to it, is refused
// one more sale, records a payment and sees it on the statement and in the
// ageing; the shop keeps the payment and its entry into the M-Pesa wallet.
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

async function sellOnCredit(page, sodas, exposure) {
  await page.locator("#workspace:not([hidden]) #tab-pos").click();
  for (let unit = 0; unit < sodas; ++unit) {
    await page.fill("#posScan", "P00001");
    await page.press("#posScan", "Enter");
  }
  await page.locator("#posCart .pos-line").waitFor();
  await page.selectOption("#payMethod", "Credit");
  await page.selectOption("#creditCustomer", { label: "Wanjiku (limit KSh 139.2)" });
  await page.locator("#creditExposure").getByText(exposure).waitFor({ timeout: 15000 });
  await page.click("#checkoutBtn");
}

async function openCustomer(page) {
  await page.locator("#workspace:not([hidden]) #tab-accounts").click();
  await page.click("#view-accounts [data-subview=customers]");
  await page.locator("#view-accounts .customer-row").getByText("Wanjiku").click();
}

test("a customer with a limit buys on credit up to it, is refused more, pays and sees the statement", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signIn(page, server.origin, "e2e", "admin", passwords.admin);

  await page.locator("#workspace:not([hidden]) #tab-accounts").click({ timeout: 15000 });
  await page.click("#view-accounts [data-subview=customers]");
  await page.getByText("+ Add customer").click();
  const form = page.locator("form[data-action=customer-save]");
  await form.locator("input[name=name]").fill("Wanjiku");
  await form.locator("input[name=creditLimit]").fill("139.2");
  await form.locator("select[name=preferredPaymentMethod]").selectOption("M-Pesa");
  await form.getByText("Save").click();
  await page.locator("#view-accounts .customer-row").getByText("Wanjiku").waitFor();

  // 2 × 69.6: the whole limit.
  await sellOnCredit(page, 2, "Credit exposure KSh 0 of KSh 139.2 · Available KSh 139.2");
  await page.locator("#receipt").waitFor({ timeout: 30000 });
  await page.click("#receiptClose");

  await sellOnCredit(page, 1, "Credit exposure KSh 139.2 of KSh 139.2 · Available KSh 0");
  await page.getByText("Credit limit exceeded for Wanjiku.").waitFor({ timeout: 15000 });
  await page.click("#boxOk");

  await openCustomer(page);
  await page.getByText("Record payment").click();
  const payment = page.locator("form[data-action=customer-payment-save]");
  assert.equal(await payment.locator("select[name=receivedInto]").inputValue(), "1010");
  await payment.locator("input[name=amount]").fill("100");
  await payment.getByText("Save").click();
  const detail = page.locator("#view-accounts");
  await detail.getByText("Ageing (outstanding: KSh 39.2)").waitFor({ timeout: 15000 });
  await detail.locator("td", { hasText: /^Payment$/ }).waitFor();
  await detail.getByText("Credit exposure KSh 39.2 of KSh 139.2 · Available KSh 100").waitFor();

  const payments = await readCollection(server.origin, "e2e", adminToken, "customerPayments");
  assert.equal(payments.length, 1);
  assert.equal(payments[0].amount, 100);
  const journal = await readCollection(server.origin, "e2e", adminToken, "journal");
  const entry = journal.find((e) => e.ref === "Payment received from Wanjiku");
  assert.ok(entry);
  assert.equal(entry.lines[0].account, "1010");
  const sales = await readCollection(server.origin, "e2e", adminToken, "sales");
  assert.equal(new Set(sales.map((line) => line.invoice)).size, 1, "the refused sale was neither recorded nor queued");
  assert.deepEqual(errors, []);
  await page.close();
});
