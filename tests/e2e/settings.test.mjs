// The Settings tab in the real page against the real shop server: the Admin
// renames the shop, changes the tax rate and the invoice prefix, reloads and
// finds them kept, sells and sees the prefix on the receipt, then saves the
// shop's Daraja values and reads that the shop is ready for an STK test.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { apiToken, launchBrowser, sellSoda, signIn, soda, startTillShop, tillPasswords as passwords,
         writeCollection } from "./harness.mjs";

let server, browser;

before(async () => {
  // The callback base the operator gives: without it M-Pesa is not ready.
  server = await startTillShop(["--public-url", "https://shop.example.co.ke"]);
  const adminToken = await apiToken(server.origin, "e2e", "admin", passwords.admin);
  await writeCollection(server.origin, "e2e", adminToken, "products", [soda]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test("the Admin's profile survives a reload, prints on the receipt, and Daraja is reported ready", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signIn(page, server.origin, "e2e", "admin", passwords.admin);
  await page.locator("#workspace:not([hidden]) #tab-settings").click({ timeout: 15000 });

  const form = page.locator("#settingsForm");
  await form.locator("input[name=shopName]").fill("Mama Njeri's Duka");
  await form.locator("input[name=taxRate]").fill("8");
  await form.locator("input[name=invoicePrefix]").fill("MJ-");
  await form.locator("button[type=submit]").first().click();
  await page.getByText("Settings saved.").waitFor({ timeout: 15000 });
  await page.keyboard.press("Enter");

  await page.reload();
  await page.locator("#workspace:not([hidden]) #tab-settings").click({ timeout: 15000 });
  assert.equal(await form.locator("input[name=shopName]").inputValue(), "Mama Njeri's Duka");
  assert.equal(await form.locator("input[name=taxRate]").inputValue(), "8");
  assert.equal(await form.locator("input[name=invoicePrefix]").inputValue(), "MJ-");

  assert.match(await sellSoda(page), /MJ-\d+/);

  await page.click("#tab-settings");
  const daraja = page.locator("form[data-action=daraja-save]");
  await daraja.locator("input[name=shortcode]").fill("174379");
  await daraja.locator("input[name=consumerKey]").fill("consumer-key-1");
  await daraja.locator("input[name=consumerSecret]").fill("consumer-secret-1");
  await daraja.locator("input[name=passkey]").fill("passkey-1");
  await daraja.locator("button[type=submit]").click();
  await page.locator("#darajaStatus", { hasText: "Shortcode ending: 4379" }).waitFor({ timeout: 15000 });
  assert.equal(await daraja.locator("input[name=passkey]").inputValue(), "", "the secret fields are cleared");
  await page.locator("#mpesaReadiness", { hasText: "Ready for a controlled STK test" }).waitFor({ timeout: 15000 });
  assert.deepEqual(errors, []);
  await page.close();
});
