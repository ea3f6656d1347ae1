// A supplier invoice in the real page against the real shop server: on
// goods accepted through the server's own review and acceptance routes, an
// Admin captures the supplier's invoice at a price within the tolerance,
// sees it MATCHED, and finds the bill in the supplier's ageing.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { apiToken, createShop, launchBrowser, readCollection, signIn, startServer, writeCollection } from "./harness.mjs";

let server, browser;
const passwords = { admin: "admin-pass-1", wanjiku: "wanjiku-pass-1" };

async function call(path, token, body) {
  const response = await fetch(`${server.origin}${path}`, {
    method: "POST",
    headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
    body: JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`${path}: ${JSON.stringify(answer)}`);
  return answer;
}

// Sent for review by the Admin, approved by the Payment Authorizer.
async function approve(admin, authorizer, documentType, documentId) {
  const sent = await call("/api/procurement/approvals", admin, { documentType, documentId });
  await call(`/api/procurement/approvals/${sent.id}/approve`, authorizer, {});
}

before(async () => {
  server = await startServer(async (data) => {
    await createShop(data, ["create-shop", "--shop", "e2e", "--name", "Duka", "--admin", "admin",
                            "--type", "wholesale"], passwords.admin);
    await createShop(data, ["add-user", "--shop", "e2e", "--user", "wanjiku", "--role", "Payment Authorizer"],
                     passwords.wanjiku);
  });
  const admin = await apiToken(server.origin, "e2e", "admin", passwords.admin);
  const authorizer = await apiToken(server.origin, "e2e", "wanjiku", passwords.wanjiku);
  await writeCollection(server.origin, "e2e", admin, "products",
                        [{ id: 1, name: "Soda 500ml", price: 60, cost: 40, stock: 10 }]);
  await writeCollection(server.origin, "e2e", admin, "suppliers", [{ id: 2, name: "Bidco", status: "ACTIVE" }]);
  const line = { productId: 1, name: "Soda 500ml", qty: 6, unitCost: 40, total: 240 };
  await writeCollection(server.origin, "e2e", admin, "procurement", {
    requisitions: [], rfqs: [], quotations: [], invoices: [],
    purchaseOrders: [{ id: "po1", number: "PO-0001", supplierId: 2, status: "DRAFT", total: 240,
                       items: [{ ...line, receivedQty: 0 }] }],
    grns: [{ id: "g1", number: "GRN-0001", poId: "po1", status: "RECEIVED", date: "2026-12-01T00:00:00.000Z",
             items: [{ ...line, receivedQty: 6, acceptedQty: 6, rejectedQty: 0 }] }],
  });
  await approve(admin, authorizer, "PURCHASE_ORDER", "po1");
  await approve(admin, authorizer, "GRN", "g1");
  await call("/api/procurement/grns/g1/accept", admin, { shop: "e2e", idempotency_key: "accept-g1" });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test("an Admin captures an invoice within the price tolerance, sees MATCHED and finds the bill in the ageing", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await signIn(page, server.origin, "e2e", "admin", passwords.admin);
  await page.click("#tab-procurement");
  const view = page.locator("#view-procurement");
  await view.getByRole("button", { name: "Purchase Orders", exact: true }).click();
  await view.locator(".proc-row", { hasText: "PO-0001" }).getByRole("button", { name: "Supplier invoice" }).click();

  const form = page.locator("form[data-action=proc-invoice-save]");
  await form.getByText("Supplier invoice · Bidco").waitFor({ timeout: 15000 });
  assert.equal(await form.locator("input[name=qty-0]").inputValue(), "6", "the accepted quantity is offered");
  await form.locator("input[name=supplierInvoiceNo]").fill("BID-881");
  await form.locator("input[name=price-0]").fill("40.5");  // 1.25% above the order's cost
  await form.getByText("Save and three-way match").click();

  await page.locator("#modalRoot .box-text", { hasText: "MATCHED: invoice is ready for approval." })
    .waitFor({ timeout: 15000 });
  await page.click("#modalRoot button[type=submit]");
  await view.locator(".proc-row", { hasText: "BID-881" }).getByText("MATCHED", { exact: true }).waitFor();

  await page.click("#tab-suppliers");
  const suppliers = page.locator("#view-suppliers");
  await suppliers.locator(".supplier-row", { hasText: "Bidco" }).click();
  await suppliers.getByText("BID-881 · due").waitFor({ timeout: 15000 });
  assert.match(await suppliers.textContent(), /KSh 243/);

  const admin = await apiToken(server.origin, "e2e", "admin", passwords.admin);
  const bills = await readCollection(server.origin, "e2e", admin, "supplierBills");
  assert.equal(bills.length, 1);
  assert.equal(bills[0].total, 243);
});
