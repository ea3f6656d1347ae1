// The catalogue file on the real page against the real shop server: a Stock
// user imports the blank template from the Stock screen; its sample shares
// the barcode P00001 with the shop's soda, so the duplicate review asks
// first; the new product then shows in the catalogue and the shop server
// holds it with its opening stock movement.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { apiToken, createShop, launchBrowser, readCollection, signIn, soda, startServer, tillPasswords,
         writeCollection } from "./harness.mjs";

let server, browser, adminToken;
const storekeeperPassword = "stock-pass-1";
const template =
  "external_id,product_code,barcode,sku,name,brand,unit,category,cost,price,wholesale_price,stock,reorder,min_stock," +
  "max_stock,supplier_id,batch_no,expiry_date,vat_category,kra_item_code,kra_item_class_code,image_url\n" +
  "product-001,P00001,P00001,SODA-500,Sample Product - 500ml Soda,Tavoni,bottle,Beverages,40,60,55,100,10,0,0,,,," +
  "standard,,,";

before(async () => {
  server = await startServer(async (data) => {
    await createShop(data, ["create-shop", "--shop", "e2e", "--name", "Duka", "--admin", "admin",
                            "--type", "supermarket"], tillPasswords.admin);
    await createShop(data, ["add-user", "--shop", "e2e", "--user", "storekeeper", "--role", "Stock"],
                     storekeeperPassword);
  });
  adminToken = await apiToken(server.origin, "e2e", "admin", tillPasswords.admin);
  await writeCollection(server.origin, "e2e", adminToken, "products", [soda]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test("a Stock user imports the template and finds its product in the catalogue", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signIn(page, server.origin, "e2e", "storekeeper", storekeeperPassword);
  await page.locator("#workspace:not([hidden]) #tab-stock").click({ timeout: 15000 });

  const [chooser] = await Promise.all([
    page.waitForEvent("filechooser"),
    page.locator("#view-stock [data-action=stock-import-products]").click(),
  ]);
  await chooser.setFiles({ name: "tavoni-products-template.csv", mimeType: "text/csv", buffer: Buffer.from(template) });

  const modal = page.locator("#modalRoot");
  await modal.getByText("Validation passed for 1 product.", { exact: false }).waitFor({ timeout: 15000 });
  await modal.getByRole("button", { name: "Import products" }).click();
  await modal.getByText("Row 2: Sample Product - 500ml Soda").waitFor({ timeout: 15000 });
  await modal.getByText("Same barcode · Existing: Soda 500ml (P00001)").waitFor();
  await modal.getByRole("button", { name: "Save decisions and continue" }).click();
  await modal.getByText("Import complete — 1 added, 0 updated.").waitFor({ timeout: 15000 });
  await modal.getByRole("button", { name: "OK" }).click();

  await page.locator("#workspace:not([hidden]) #tab-products").click();
  await page.locator("#view-products").getByText("Sample Product - 500ml Soda").first().waitFor({ timeout: 15000 });

  const products = await readCollection(server.origin, "e2e", adminToken, "products");
  const imported = products.find((product) => product.name === "Sample Product - 500ml Soda");
  assert.ok(imported);
  assert.equal(imported.stock, 100);
  assert.ok(imported.id > 1);
  const log = await readCollection(server.origin, "e2e", adminToken, "stockLog");
  assert.deepEqual(log.map((movement) => [movement.productName, movement.type, movement.qty, movement.ref]),
                   [["Sample Product - 500ml Soda", "IN", 100, "Catalogue import"]]);
  assert.deepEqual(errors, []);
  await page.close();
});
