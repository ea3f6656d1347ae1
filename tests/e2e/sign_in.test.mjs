// Signing in to the real page served by the real shop server: the demo
// shop's Admin lands on the dashboard with exactly the Admin's tabs; a
// Cashier sees only the till's. Screenshots of the workspace at desktop and
// phone sizes are written for review.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { createShop, launchBrowser, signIn as signInAt, startServer } from "./harness.mjs";

let server, browser;
const passwords = { admin: "admin-pass-1", cashier: "cashier-pass-1" };

before(async () => {
  server = await startServer(async (data) => {
    await createShop(data, ["create-shop", "--shop", "e2e", "--name", "Duka & Sons", "--admin", "admin",
                            "--type", "supermarket"], passwords.admin);
    await createShop(data, ["add-user", "--shop", "e2e", "--user", "cashier", "--role", "Cashier"], passwords.cashier);
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

function signIn(page, username) {
  return signInAt(page, server.origin, "e2e", username, passwords[username]);
}

async function tabs(page) {
  return page.locator("#tabbar .tab-button").evaluateAll((buttons) => buttons.map((b) => b.dataset.tab));
}

test("the Admin signs in, lands on the dashboard and sees exactly the Admin's tabs", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signIn(page, "admin");
  assert.deepEqual(await tabs(page), ["dashboard", "owner-centre", "pos", "sales", "products", "stock", "suppliers",
                                      "accounts", "stakeholders", "users", "settings"]);
  assert.equal(await page.title(), "TAVONI POS — Duka & Sons");
  assert.equal(await page.locator("#view-dashboard").isVisible(), true);
  assert.deepEqual(errors, []);

  const folder = process.env.TAVONI_SCREENSHOTS;
  if (folder) {
    mkdirSync(folder, { recursive: true });
    await page.screenshot({ path: join(folder, "workspace-1280x820.png") });
    await page.setViewportSize({ width: 390, height: 844 });
    await page.waitForTimeout(800);  // the side menu slides away on a phone
    await page.screenshot({ path: join(folder, "workspace-390x844.png") });
  }
});

test("a Cashier sees only the till's tabs and the session survives a reload", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  await signIn(page, "cashier");
  assert.deepEqual(await tabs(page), ["pos", "sales"]);
  assert.equal(await page.locator("#view-pos").isVisible(), true);

  await page.reload();
  await page.locator("#workspace:not([hidden]) #tabbar .tab-button").first().waitFor({ timeout: 15000 });
  assert.deepEqual(await tabs(page), ["pos", "sales"]);
});

test("a wrong password shows the server's message on the card", async () => {
  const page = await browser.newPage();
  await page.goto(`${server.origin}/?shop=e2e`);
  await page.locator("#loginCard").waitFor();
  await page.fill("#login-username", "admin");
  await page.fill("#login-password", "not-the-password");
  await page.click("#loginCard button[type=submit]");
  await page.locator("#loginMessage", { hasText: "Incorrect username or password." }).waitFor();
});
