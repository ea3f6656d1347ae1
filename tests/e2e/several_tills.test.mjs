// Several devices on one shop, each in a browser context of its own (its own
// device store): an Admin's page and a Cashier's page sell at once, while
// the Admin changes a product's price and a Manager's page changes the same
// product's name. Afterwards the shop server holds every sale line, stock
// movement and journal entry once, stock is the start less the units sold,
// no invoice number is repeated, the journal balances, and both edits of the
// product are kept.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { apiToken, createShop, launchBrowser, readCollection, sellSoda, signIn, soda, startServer, writeCollection } from "./harness.mjs";

const passwords = { admin: "admin-pass-1", cashier: "cashier-pass-1", manager: "manager-pass-1" };
const bread = { id: 2, name: "Bread 400g", price: 65, cost: 50, stock: 40, barcode: "P00002",
                category: "Bakery", vatCategory: "exempt", reorderLevel: 5 };
let server, browser, adminToken;

before(async () => {
  server = await startServer(async (data) => {
    await createShop(data, ["create-shop", "--shop", "e2e", "--name", "Duka", "--admin", "admin",
                            "--type", "supermarket"], passwords.admin);
    await createShop(data, ["add-user", "--shop", "e2e", "--user", "cashier", "--role", "Cashier"], passwords.cashier);
    await createShop(data, ["add-user", "--shop", "e2e", "--user", "manager", "--role", "Manager"], passwords.manager);
  });
  adminToken = await apiToken(server.origin, "e2e", "admin", passwords.admin);
  await writeCollection(server.origin, "e2e", adminToken, "products", [soda, bread]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

async function device(username) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signIn(page, server.origin, "e2e", username, passwords[username]);
  return { page, errors };
}

async function sellSodas(page, count) {
  const invoices = [];
  for (let i = 0; i < count; i++) invoices.push(Number((await sellSoda(page)).match(/Invoice\s*#(\d+)/)[1]));
  return invoices;
}

// Opens the bread's form on the Products screen, fills one field and saves.
async function editBread(page, field, value) {
  await page.locator("#workspace:not([hidden]) #tab-products").click({ timeout: 15000 });
  await page.fill("#productSearch", "P00002");
  await page.locator(".product-row", { hasText: "P00002" }).locator(".product-edit").click();
  await page.locator(".product-form").waitFor();
  await page.fill(`.product-form [name=${field}]`, value);
  await page.click(".product-form button[type=submit]");
  await page.locator(".product-form").waitFor({ state: "detached" });
}

const read = (name) => readCollection(server.origin, "e2e", adminToken, name);

test("two tills selling and two offices editing one product lose and repeat nothing", async () => {
  const admin = await device("admin");
  const cashier = await device("cashier");
  const manager = await device("manager");

  const [cashierInvoices, adminInvoices] = await Promise.all([
    sellSodas(cashier.page, 4),
    (async () => {
      const sold = await sellSodas(admin.page, 2);
      await editBread(admin.page, "price", "70");
      return sold.concat(await sellSodas(admin.page, 2));
    })(),
    editBread(manager.page, "name", "Bread 400g (sliced)"),
  ]);
  const invoices = cashierInvoices.concat(adminInvoices);
  assert.equal(new Set(invoices).size, 8, `invoice numbers repeated: ${invoices}`);

  const sales = await read("sales");
  assert.equal(sales.length, 8);
  assert.equal(new Set(sales.map((line) => line.uid)).size, 8);
  assert.deepEqual(sales.map((line) => line.invoice).sort(), invoices.sort());
  const movements = (await read("stockLog")).filter((movement) => movement.productId === 1);
  assert.equal(movements.length, 8);

  const products = await read("products");
  assert.equal(products.find((product) => product.id === 1).stock, soda.stock - 8);
  const edited = products.find((product) => product.id === 2);
  assert.equal(edited.price, 70);
  assert.equal(edited.name, "Bread 400g (sliced)");
  assert.equal(edited.stock, bread.stock);

  const journal = await read("journal");
  assert.equal(new Set(journal.map((entry) => entry.id)).size, journal.length, "an entry was posted twice");
  for (const invoice of invoices)
    assert.equal(journal.filter((entry) => entry.ref.startsWith(`Invoice #${invoice} (`)).length, 2,
                 `invoice ${invoice}'s sale and cost entries`);
  const cents = (amount) => Math.round(Number(amount || 0) * 100);
  const debits = journal.flatMap((entry) => entry.lines).reduce((sum, line) => sum + cents(line.debit), 0);
  const credits = journal.flatMap((entry) => entry.lines).reduce((sum, line) => sum + cents(line.credit), 0);
  assert.equal(debits, credits);

  assert.deepEqual([...admin.errors, ...cashier.errors, ...manager.errors], []);
});
