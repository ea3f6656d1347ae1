// Review by a second person in the real page against the real shop server:
// a Procurement Officer's requisition, the order made from it and the goods
// received against the order are each sent for review and approved by a
// Payment Authorizer in Accounts → Payables & approvals; the officer then
// accepts the goods and the stock rises.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { apiToken, createShop, launchBrowser, readCollection, signIn, startServer, writeCollection } from "./harness.mjs";

let server, browser;
const passwords = { admin: "admin-pass-1", buyer: "buyer-pass-1", wanjiku: "wanjiku-pass-1" };

before(async () => {
  server = await startServer(async (data) => {
    await createShop(data, ["create-shop", "--shop", "e2e", "--name", "Duka", "--admin", "admin",
                            "--type", "wholesale"], passwords.admin);
    await createShop(data, ["add-user", "--shop", "e2e", "--user", "buyer", "--role", "Procurement Officer"],
                     passwords.buyer);
    await createShop(data, ["add-user", "--shop", "e2e", "--user", "wanjiku", "--role", "Payment Authorizer"],
                     passwords.wanjiku);
  });
  const admin = await apiToken(server.origin, "e2e", "admin", passwords.admin);
  await writeCollection(server.origin, "e2e", admin, "products",
                        [{ id: 1, name: "Soda 500ml", price: 60, cost: 40, stock: 10 }]);
  await writeCollection(server.origin, "e2e", admin, "suppliers", [{ id: 2, name: "Bidco", status: "ACTIVE" }]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

async function answerBox(page, text) {
  await page.locator("#modalRoot .box-text", { hasText: text }).waitFor({ timeout: 15000 });
  await page.click("#modalRoot button[type=submit]");
}

async function showSubview(page, label) {
  await page.click("#tab-procurement");
  const view = page.locator("#view-procurement");
  await view.getByRole("button", { name: "Refresh data" }).click();
  await view.getByRole("button", { name: label, exact: true }).click();
  return view;
}

async function approveIn(authorizer, number) {
  await authorizer.click("#tab-accounts");
  const view = authorizer.locator("#view-accounts");
  await view.locator("[data-subview=payables]").click();
  await view.getByRole("button", { name: "Refresh", exact: true }).click();
  const row = view.locator(".approval-row", { hasText: number });
  await row.getByRole("button", { name: "Approve" }).click();
  await answerBox(authorizer, "Approval inbox updated.");
}

test("a requisition, its order and its goods are each approved by a second person, then stock rises", async () => {
  const buyer = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const authorizer = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await signIn(buyer, server.origin, "e2e", "buyer", passwords.buyer);
  await signIn(authorizer, server.origin, "e2e", "wanjiku", passwords.wanjiku);

  let view = await showSubview(buyer, "Requisitions");
  await view.getByText("+ New requisition").first().click();
  const form = buyer.locator("form[data-action=proc-req-save]");
  await form.locator("input[name=purpose]").fill("Weekend stock");
  await form.locator("select[name=supplierId]").selectOption("2");
  await form.locator("select[name=product-1]").selectOption("1");
  await form.locator("input[name=qty-1]").fill("6");
  await form.getByText("Save draft").click();
  await view.getByText("REQ-0001 · Weekend stock").waitFor({ timeout: 15000 });
  await view.getByRole("button", { name: "Send for review" }).click();
  await answerBox(buyer, "Sent to the approval inbox.");
  await view.getByText("Awaiting reviewer").waitFor();
  await approveIn(authorizer, "REQ-0001");

  view = await showSubview(buyer, "Requisitions");
  await view.getByRole("button", { name: "Create PO" }).click();
  await view.getByText("PO-0001 · Bidco").waitFor({ timeout: 15000 });
  await view.getByRole("button", { name: "Send for review" }).click();
  await answerBox(buyer, "Sent to the approval inbox.");
  await approveIn(authorizer, "PO-0001");

  view = await showSubview(buyer, "Purchase Orders");
  await view.getByRole("button", { name: "Receive", exact: true }).click();
  const grn = buyer.locator("form[data-action=proc-grn-save]");
  await grn.locator("input[name=received-0]").fill("6");
  await grn.locator("input[name=accepted-0]").fill("5");
  await grn.getByText("Save received note").click();
  await view.getByText("GRN-0001 · PO PO-0001").waitFor({ timeout: 15000 });
  await view.getByRole("button", { name: "Send for review" }).click();
  await answerBox(buyer, "Sent to the approval inbox.");
  await approveIn(authorizer, "GRN-0001");

  view = await showSubview(buyer, "Goods Received");
  await view.getByRole("button", { name: "Accept & post stock" }).click();
  await answerBox(buyer, "Accept these quantities and increase inventory?");
  await view.locator(".proc-row", { hasText: "GRN-0001" }).locator(".badge", { hasText: "ACCEPTED" }).waitFor({ timeout: 15000 });

  const admin = await apiToken(server.origin, "e2e", "admin", passwords.admin);
  const products = await readCollection(server.origin, "e2e", admin, "products");
  assert.equal(products[0].stock, 15);
  const procurement = await readCollection(server.origin, "e2e", admin, "procurement");
  assert.equal(procurement.requisitions[0].approvedBy, "wanjiku");
  assert.equal(procurement.purchaseOrders[0].status, "FULLY_RECEIVED", "all six ordered were received, five accepted");
});
