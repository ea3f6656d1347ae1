// The Procurement tab in the real page against the real shop server: a
// Procurement Officer of a wholesaler creates a requisition from two
// products, sees it listed as REQ-0001 with its total, and the shop server
// holds it under that number.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { apiToken, createShop, launchBrowser, readCollection, signIn, startServer, writeCollection } from "./harness.mjs";

let server, browser;
const passwords = { admin: "admin-pass-1", buyer: "buyer-pass-1" };

before(async () => {
  server = await startServer(async (data) => {
    await createShop(data, ["create-shop", "--shop", "e2e", "--name", "Duka", "--admin", "admin",
                            "--type", "wholesale"], passwords.admin);
    await createShop(data, ["add-user", "--shop", "e2e", "--user", "buyer", "--role", "Procurement Officer"],
                     passwords.buyer);
  });
  const admin = await apiToken(server.origin, "e2e", "admin", passwords.admin);
  await writeCollection(server.origin, "e2e", admin, "products",
                        [{ id: 1, name: "Soda 500ml", price: 60, cost: 40, stock: 10 },
                         { id: 2, name: "Maize flour 2kg", price: 200, cost: 150, stock: 5 }]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test("a Procurement Officer creates a requisition from two products and sees REQ-0001 with its total", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await signIn(page, server.origin, "e2e", "buyer", passwords.buyer);
  await page.click("#tab-procurement");
  const view = page.locator("#view-procurement");
  await view.getByText("Purchase-to-receipt flow").waitFor({ timeout: 15000 });
  await view.getByText("+ New requisition").first().click();
  const form = page.locator("form[data-action=proc-req-save]");
  await form.locator("input[name=purpose]").fill("Weekend stock");
  await form.locator("select[name=product-1]").selectOption("1");
  await form.locator("input[name=qty-1]").fill("2");
  await form.locator("select[name=product-2]").selectOption("2");
  await form.locator("input[name=qty-2]").fill("1");
  await form.getByText("Save draft").click();

  await view.getByText("REQ-0001 · Weekend stock").waitFor({ timeout: 15000 });
  assert.match(await view.locator(".proc-row").first().textContent(), /2 items · KSh 230/);

  const buyer = await apiToken(server.origin, "e2e", "buyer", passwords.buyer);
  let stored;
  for (let tries = 0; tries < 50; ++tries) {
    stored = await readCollection(server.origin, "e2e", buyer, "procurement");
    if (stored?.requisitions?.length) break;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  assert.equal(stored.requisitions[0].number, "REQ-0001");
  assert.equal(stored.requisitions[0].total, 230);
});
