// User administration in the real page against the real shop server: the
// Admin creates a Cashier on the Users tab; the Cashier signs in with the
// temporary password, must choose a new one, and lands on the Point of Sale.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, signIn, startTillShop, tillPasswords as passwords } from "./harness.mjs";

let server, browser;

before(async () => {
  server = await startTillShop();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test("the Admin creates a Cashier, who sets a new password and lands on the Point of Sale", async () => {
  const errors = [];
  const admin = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  admin.on("pageerror", (error) => errors.push(error.message));
  await signIn(admin, server.origin, "e2e", "admin", passwords.admin);
  await admin.locator("#workspace:not([hidden]) #tabbar .tab-button[data-tab=users]").click({ timeout: 15000 });
  const view = admin.locator("#view-users");
  // A user's row by its name (every row's role choice lists every role).
  const rowOf = (name) => view.locator(".user-row").filter({ has: admin.locator("strong", { hasText: name }) });
  await rowOf("cashier").locator("[data-action=user-reset-password]").waitFor({ timeout: 15000 });

  const form = view.locator("form[data-action=user-create]");
  await form.locator("input[name=username]").fill("mwangi");
  await form.locator("input[name=password]").fill("temp-pass-7");
  await form.locator("select[name=role]").selectOption("Cashier");
  await form.getByRole("button", { name: "Create user" }).click();
  await admin.locator(".box-text").getByText("User created. Give them the temporary password").waitFor({ timeout: 15000 });
  await admin.click("#boxOk");
  const row = rowOf("mwangi");
  await row.getByText("Password change required").waitFor({ timeout: 15000 });
  assert.equal(await row.locator("select").inputValue(), "Cashier");
  await admin.close();

  const cashier = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  cashier.on("pageerror", (error) => errors.push(error.message));
  await cashier.goto(`${server.origin}/?shop=e2e`);
  await cashier.locator("#loginCard").waitFor();
  await cashier.fill("#login-username", "mwangi");
  await cashier.fill("#login-password", "temp-pass-7");
  await cashier.press("#login-password", "Enter");
  const dialog = cashier.locator("#modalRoot form[data-action=forced-password-save]");
  await dialog.getByText("Set a new password").waitFor({ timeout: 15000 });
  await dialog.locator("input[name=newPassword]").fill("my-own-pass-7");
  await dialog.locator("input[name=confirmPassword]").fill("my-own-pass-7");
  await dialog.getByRole("button", { name: "Save new password" }).click();
  await cashier.locator("#workspace:not([hidden]) #view-pos").waitFor({ state: "visible", timeout: 15000 });
  assert.equal(await cashier.locator("#tabbar .tab-button.active").getAttribute("data-tab"), "pos");

  const again = await fetch(`${server.origin}/api/auth/login`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ shop: "e2e", username: "mwangi", password: "my-own-pass-7" }),
  });
  assert.equal((await again.json()).mustChangePassword, false);
  assert.deepEqual(errors, []);
  await cashier.close();
});
