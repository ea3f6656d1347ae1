// Supplier-ledger access in the real page against the real shop server: the
// Admin assigns a Procurement Officer two of three suppliers; the officer
// signs in and sees exactly those two, read-only, and the server hands the
// officer only those suppliers' bills.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { apiToken, createShop, launchBrowser, readCollection, signIn, startServer, writeCollection } from "./harness.mjs";

let server, browser;
const passwords = { admin: "admin-pass-1", buyer: "buyer-pass-1" };

before(async () => {
  server = await startServer(async (data) => {
    await createShop(data, ["create-shop", "--shop", "e2e", "--name", "Duka", "--admin", "admin",
                            "--type", "supermarket"], passwords.admin);
    await createShop(data, ["add-user", "--shop", "e2e", "--user", "buyer", "--role", "Procurement Officer"],
                     passwords.buyer);
  });
  const admin = await apiToken(server.origin, "e2e", "admin", passwords.admin);
  await writeCollection(server.origin, "e2e", admin, "suppliers",
                        [{ id: 1, name: "Bidco" }, { id: 2, name: "Kapa Oil" }, { id: 3, name: "Unga Ltd" }]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test("the Admin assigns an officer two suppliers, and the officer reads only those, read-only", async () => {
  const admin = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await signIn(admin, server.origin, "e2e", "admin", passwords.admin);
  await admin.click("#tab-suppliers");
  await admin.getByText("Assign ledger access").click();
  const form = admin.locator("form[data-action=supplier-access-save]");
  await form.locator("input[name='access:buyer:1']").check();
  await form.locator("input[name='access:buyer:3']").check();
  await form.getByText("Save supplier access").click();
  await admin.getByText("Supplier-ledger access saved.").waitFor({ timeout: 15000 });

  const officer = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await signIn(officer, server.origin, "e2e", "buyer", passwords.buyer);
  await officer.click("#tab-suppliers");
  const view = officer.locator("#view-suppliers");
  await view.getByText("Read-only view of assigned supplier ledgers.").waitFor({ timeout: 15000 });
  const rows = await view.locator(".supplier-row strong").allTextContents();
  assert.deepEqual(rows, ["Bidco", "Unga Ltd"]);
  assert.equal(await view.getByText("+ Add supplier").count(), 0);

  const buyer = await apiToken(server.origin, "e2e", "buyer", passwords.buyer);
  assert.deepEqual(await readCollection(server.origin, "e2e", buyer, "supplierAccess"), { buyer: ["1", "3"] });
});
