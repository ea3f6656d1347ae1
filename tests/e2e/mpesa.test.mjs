// Paying by M-Pesa in the real page against the real shop server and its
// M-Pesa simulator (a number ending in 1 is declined, any other but 2 pays
// after the simulator's delay), as a Cashier, a role whose own saves of the
// sales are refused: the till says the whole shillings M-Pesa will ask for
// before the prompt; a paid prompt opens the receipt and the shop holds the
// sale the server recorded itself, with what was charged; a declined one shows the reason in red,
// keeps what was typed, frees Checkout and gives its invoice number back;
// Pochi la Biashara, confirmed by the cashier, reaches the shop through
// checkout. A screenshot of the declined prompt is written for review.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { apiToken, launchBrowser, readCollection, signIn, soda, startTillShop, tillPasswords as passwords, writeCollection } from "./harness.mjs";

let server, browser, adminToken;

before(async () => {
  server = await startTillShop(["--mpesa-delay-ms", "1500"]);
  adminToken = await apiToken(server.origin, "e2e", "admin", passwords.admin);
  await writeCollection(server.origin, "e2e", adminToken, "products", [soda]);
  const settings = (await readCollection(server.origin, "e2e", adminToken, "settings")) ?? {};
  settings.taxRate = 16;
  settings.paymentDestinations = {
    till: { enabled: true, label: "Duka Till", number: "123456" },
    paybill: { enabled: false, label: "M-Pesa Paybill", number: "" },
    pochi: { enabled: true, label: "", number: "0799000111" },
    defaultType: "till",
  };
  await writeCollection(server.origin, "e2e", adminToken, "settings", settings);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

const shopSales = async () => (await readCollection(server.origin, "e2e", adminToken, "sales")) ?? [];

async function openTillWithSoda(page) {
  await page.locator("#workspace:not([hidden]) #tab-pos").click({ timeout: 15000 });
  await page.fill("#posScan", "P00001");
  await page.press("#posScan", "Enter");
  await page.locator("#posCart .pos-line").waitFor();
  await page.selectOption("#payMethod", "M-Pesa");
}

async function closeReceipt(page) {
  await page.locator("#receipt button", { hasText: "Close" }).click();
  await page.locator("#receipt").waitFor({ state: "detached" });
}

test("a Cashier's paid prompt, a declined one, and a Pochi payment confirmed by hand", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signIn(page, server.origin, "e2e", "cashier", passwords.cashier);
  await openTillWithSoda(page);

  const destinations = page.locator("#mpesaDestination option");
  assert.deepEqual(await destinations.allInnerTexts(), ["Duka Till · 123456", "POCHI · 0799000111"]);
  assert.equal(await page.inputValue("#mpesaDestination"), "till");

  // M-Pesa takes no cents: the 69.6 due is asked for as 70, said beforehand.
  assert.equal(await page.locator("#mpesaCharge").innerText(),
               "M-Pesa takes whole shillings: it will ask the customer for KSh 70 (the total is KSh 69.6).");

  // Paid: the Checkout button stays disabled while the prompt is followed.
  await page.fill("#mpesaPhone", " 0712345678 ");
  await page.click("#checkoutBtn");
  await page.locator("#mpesaStatus", { hasText: "Waiting for customer to enter M-Pesa PIN..." }).waitFor();
  assert.equal(await page.locator("#checkoutBtn").isDisabled(), true);
  const receipt = page.locator("#receipt");
  await receipt.waitFor({ timeout: 20000 });
  assert.match(await receipt.innerText(), /Invoice\s+#1001/);
  assert.match(await receipt.innerText(), /GRAND TOTAL\s+KSh 69\.6/);
  assert.match(await receipt.innerText(), /Paid \(M-Pesa\)\s+KSh 70/);
  const serial = (await receipt.innerText()).match(/Serial No\s+(\S+)/)[1];
  // An amount never wraps, however narrow the receipt: "KSh" and its figure share one line.
  const amount = receipt.locator(".receipt-pair span", { hasText: "KSh 69.6" }).first();
  assert.equal(await amount.evaluate((cell) => getComputedStyle(cell).whiteSpace), "nowrap");
  await closeReceipt(page);
  const paid = await shopSales();
  assert.equal(paid[0].serialNo, serial, "the receipt shows the serial the server filed the sale under");
  assert.equal(paid.length, 1);
  assert.equal(paid[0].invoice, 1001);
  assert.equal(paid[0].pay, "M-Pesa");
  assert.equal(paid[0].paymentDestination, "till");
  assert.equal(paid[0].amountCharged, 70);

  // Declined: the reason in red, the number and method kept, Checkout free.
  await openTillWithSoda(page);
  await page.fill("#mpesaPhone", "0712345671");
  await page.click("#checkoutBtn");
  const status = page.locator("#mpesaStatus", { hasText: "Payment failed: Request cancelled by user" });
  await status.waitFor({ timeout: 20000 });
  assert.match(await status.getAttribute("class"), /\berror\b/);
  assert.equal(await page.locator("#checkoutBtn").isDisabled(), false);
  assert.equal(await page.inputValue("#payMethod"), "M-Pesa");
  assert.equal(await page.inputValue("#mpesaPhone"), "0712345671");
  assert.equal((await shopSales()).length, 1);
  const folder = process.env.TAVONI_SCREENSHOTS;
  if (folder) {
    mkdirSync(folder, { recursive: true });
    await page.screenshot({ path: join(folder, "mpesa-declined-1280x820.png") });
  }

  // Pochi, confirmed by the cashier, takes the invoice number given back;
  // M-Pesa moves whole shillings there too.
  await page.selectOption("#mpesaDestination", "pochi");
  await page.click("#checkoutBtn");
  await page.locator(".box-text", { hasText: "Confirm that the customer has paid KSh 70 to Pochi la Biashara (0799000111)." })
    .waitFor();
  await page.click(".box button[type=submit]");
  await receipt.waitFor({ timeout: 20000 });
  assert.match(await receipt.innerText(), /Invoice\s+#1002/);
  const sales = await shopSales();
  assert.deepEqual(sales.map((line) => [line.invoice, line.paymentDestination, line.amountCharged, line.syncStatus]),
                   [[1001, "till", 70, "synced"], [1002, "pochi", 70, "manual"]]);
  assert.deepEqual(errors, []);
  await page.close();
});
