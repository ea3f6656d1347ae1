// Creating a shop in the real page against the real shop server: "Create a
// new shop" on a fresh device, the gateway and the registration form, the
// seven steps of the onboarding cycle with the sample catalogue, then "RUN
// YOUR FIRST SALE →" opens the Point of Sale holding the sample.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startServer } from "./harness.mjs";

let server, browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test("a new owner creates a shop, walks the seven steps and opens the Point of Sale with the sample", async () => {
  const errors = [];
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.on("pageerror", (error) => errors.push(error.message));
  await page.goto(`${server.origin}/`);
  await page.getByRole("button", { name: "Create a new shop →" }).click({ timeout: 15000 });

  const gateway = page.locator("#onboardingGateway");
  await gateway.waitFor({ timeout: 15000 });
  assert.match(page.url(), /[?&]register=1/);
  await gateway.getByRole("button", { name: "Create my account" }).click();
  const form = page.locator("#registrationForm");
  await form.locator("input[name=shopName]").fill("Mama Jane's Supermarket");
  await form.locator("select[name=businessType]").selectOption("supermarket");
  await form.locator("input[name=username]").fill("jane");
  await form.locator("input[name=email]").fill("JANE@EXAMPLE.COM");
  await form.locator("input[name=password]").fill("jane-pass-1");
  await form.getByRole("button", { name: "Create my shop and continue" }).click();

  const cycle = page.locator("#onboardingCycle");
  const step = (n, title) => cycle.getByText(`Step ${n} — ${title}`).waitFor({ timeout: 15000 });
  await step(1, "Business profile");
  await cycle.getByText("Mama Jane's Supermarket").waitFor();
  await cycle.getByRole("button", { name: "Confirm profile and continue" }).click();

  await step(2, "Business setup");
  await cycle.locator("input[name=kra_pin]").fill("A123456789B");
  await cycle.getByRole("button", { name: "Save business environment and continue" }).click();

  await step(3, "Financial setup + Chart of Accounts");
  const save = cycle.getByRole("button", { name: "Save Chart of Accounts and financial setup" });
  assert.equal(await save.isDisabled(), true);
  await cycle.locator("input[name=coaConfirmed]").check();
  await cycle.locator("input[name=card0-bank_name]").fill("KCB");
  await cycle.locator("input[name=card0-account_name]").fill("Main account");
  await cycle.locator("input[name=card0-account_number]").fill("1100223344");
  await cycle.locator("input[name=card0-opening_balance]").fill("2500");
  await page.locator("input[name=openingBalanceMode][value=now]").check();
  await save.click();

  await step(4, "Products & stock");
  await cycle.getByRole("button", { name: "Start with sample catalogue" }).click();
  await step(5, "Procurement");
  await cycle.getByRole("button", { name: "Save procurement choice and continue" }).click();
  await step(6, "Operations");
  await cycle.getByRole("button", { name: "Activate my business modules" }).click();
  await step(7, "Users & permissions");
  await cycle.getByRole("button", { name: "Finish users and open my POS" }).click();
  await cycle.getByText("YOUR BUSINESS IS READY").waitFor({ timeout: 15000 });
  await cycle.getByRole("button", { name: "RUN YOUR FIRST SALE →" }).click();

  await page.locator("#workspace:not([hidden]) #view-pos").waitFor({ state: "visible", timeout: 15000 });
  assert.equal(await page.locator("#tabbar .tab-button.active").getAttribute("data-tab"), "pos");
  await page.locator("#view-pos").getByText("Sample Product - 500ml Soda").first().waitFor({ timeout: 15000 });
  assert.doesNotMatch(page.url(), /register=1/);

  const signIn = await fetch(`${server.origin}/api/auth/login`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ shop: new URL(page.url()).searchParams.get("shop"), username: "jane",
                           password: "jane-pass-1" }),
  });
  const answer = await signIn.json();
  assert.equal(answer.onboardingStatus, "SETUP_COMPLETED");
  const shop = await fetch(`${server.origin}/api/public-shop?shop=${new URL(page.url()).searchParams.get("shop")}`);
  assert.equal((await shop.json()).name, "Mama Jane's Supermarket");
  assert.deepEqual(errors, []);
  await page.close();
});
