// The HR tab in the real page against the real shop server: an HR user adds
// an employee, marks their attendance and posts a salary advance (which the
// server posts, as HR may not write the journal); after a reload all three
// are still listed, and the advance's journal entry is the server's.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { apiToken, createShop, launchBrowser, readCollection, signIn, startServer } from "./harness.mjs";

let server, browser;
const passwords = { admin: "admin-pass-1", hr: "hr-pass-1" };

before(async () => {
  server = await startServer(async (data) => {
    await createShop(data, ["create-shop", "--shop", "e2e", "--name", "Salon", "--admin", "admin",
                            "--type", "salon"], passwords.admin);
    await createShop(data, ["add-user", "--shop", "e2e", "--user", "hr", "--role", "HR"], passwords.hr);
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

async function openSubview(page, key) {
  await page.click(`#view-people [data-subview=${key}]`);
  await page.locator(`#view-people [data-subview=${key}].active`).waitFor();
}

// Submits `form` and waits for the message box, which it closes; its text.
async function submitAndAnswer(page, form) {
  await form.locator("button[type=submit]").click();
  const box = page.locator("#modalRoot .box-text");
  await box.waitFor();
  const said = await box.textContent();
  await page.click("#boxOk");
  await box.waitFor({ state: "detached" });
  return said;
}

test("an HR user's employee, attendance and advance are kept by the shop server", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signIn(page, server.origin, "e2e", "hr", passwords.hr);
  await page.click("#tab-people");
  await page.locator("#view-people", { hasText: "No employees recorded yet." }).waitFor();

  await page.click("#view-people [data-action=employee-add]");
  const dialog = page.locator("#modalRoot form[data-action=employee-save]");
  await dialog.waitFor();
  await dialog.locator("input[name=name]").fill("Achieng Otieno");
  await dialog.locator("input[name=grossSalary]").fill("30000");
  await dialog.locator("button[type=submit]").click();
  await dialog.waitFor({ state: "detached" });
  await page.locator("#view-people td", { hasText: "EMP-00001" }).waitFor();

  await openSubview(page, "attendance");
  const attendance = page.locator("#view-people form[data-action=attendance-save]");
  await attendance.locator("input[name=hours]").fill("7.5");
  assert.equal(await submitAndAnswer(page, attendance), "Attendance saved.");

  await openSubview(page, "operations");
  const advance = page.locator("#view-people form[data-kind=ADVANCE]");
  await advance.locator("input[name=amount]").fill("1500");
  await advance.locator("input[name=note]").fill("Two months");
  assert.equal(await submitAndAnswer(page, advance), "Salary advance posted to the journal.");

  await page.reload();
  await page.locator("#workspace:not([hidden]) #tabbar .tab-button").first().waitFor({ timeout: 15000 });
  await page.click("#tab-people");
  await page.locator("#view-people td", { hasText: "Achieng Otieno" }).waitFor();
  await openSubview(page, "attendance");
  await page.locator("#view-people", { hasText: "PRESENT · 7.5 hours" }).waitFor();
  await openSubview(page, "operations");
  await page.locator("#view-people", { hasText: "ADVANCE · Achieng Otieno" }).waitFor();

  const token = await apiToken(server.origin, "e2e", "admin", passwords.admin);
  const journal = await readCollection(server.origin, "e2e", token, "journal");
  assert.deepEqual(journal.map((entry) => entry.ref), ["ADV-EMP-00001"]);
  assert.equal((await readCollection(server.origin, "e2e", token, "attendance")).length, 1);
  assert.deepEqual(errors, []);
  await page.close();
});
