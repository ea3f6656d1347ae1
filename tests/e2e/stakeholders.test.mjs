// Stakeholder invitations in the real page against the real shop server:
// the Admin invites a supplier, sees the link once in the message box (it is
// nowhere in the list afterwards), and revokes the invitation, which then
// shows REVOKED without a "Revoke" button.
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

test("the Admin invites a supplier, sees the link once and revokes the invitation", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signIn(page, server.origin, "e2e", "admin", passwords.admin);
  await page.locator("#workspace:not([hidden]) #tabbar .tab-button[data-tab=stakeholders]").click({ timeout: 15000 });
  const view = page.locator("#view-stakeholders");
  await view.getByText("No stakeholder invitations yet.").waitFor({ timeout: 15000 });

  await view.getByText("+ New invitation").click();
  const form = page.locator("#stakeholderInviteForm");
  await form.locator("select[name=stakeholderType]").selectOption("SUPPLIER");
  await form.locator("input[name=displayName]").fill("Demo Fresh Supplies");
  await form.locator("input[name=contact]").fill("0712 345 678");
  await form.locator("input[name=relationshipLabel]").fill("Main supplier");
  await form.locator("input[name=creditTermsDays]").fill("30");
  await form.locator("input[name=creditLimit]").fill("50000");
  await page.click("#stakeholderCreate");

  const box = page.locator(".box-text");
  await box.getByText("Invitation created.").waitFor({ timeout: 15000 });
  const link = (await box.textContent()).match(/http\S+\/invite\/[0-9a-f]{64}/)?.[0];
  assert.ok(link, await box.textContent());
  await page.click("#boxOk");

  const row = view.locator(".stakeholder-row");
  await row.getByText("Demo Fresh Supplies").waitFor();
  await row.getByText("PENDING").waitFor();
  await row.getByText("Credit terms: 30 days · Limit KSh 50,000").waitFor();
  assert.equal((await view.innerHTML()).includes("/invite/"), false, "the link is shown only once");
  const opened = await fetch(link);
  assert.match(await opened.text(), /pending/);

  await row.getByRole("button", { name: "Revoke" }).click();
  await page.locator(".box-text").getByText("Revoke this pending invitation?").waitFor();
  await page.click("#boxOk");
  await row.getByText("REVOKED").waitFor({ timeout: 15000 });
  assert.equal(await row.getByRole("button", { name: "Revoke" }).count(), 0);
  assert.match(await (await fetch(link)).text(), /revoked/);
  assert.deepEqual(errors, []);
  await page.close();
});
