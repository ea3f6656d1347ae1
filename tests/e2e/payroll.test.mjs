// Payroll in the real page against the real shop server: an HR user posts
// March for an employee (the server posts it, as HR may not write the
// journal), prints the payslip, whose document holds the net pay, and
// downloads the month's PAYE export as a workbook; the run and its entry are
// the server's.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import * as XLSX from "xlsx";
import { apiToken, createShop, launchBrowser, readCollection, signIn, startServer, writeCollection } from "./harness.mjs";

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

// Waits for the box saying `text` and answers OK; the next box may follow at once.
async function answer(page, text) {
  const box = page.locator("#modalRoot .box-text", { hasText: text });
  await box.waitFor();
  await page.click("#boxOk");
  await box.waitFor({ state: "detached" });
}

test("an HR user posts March, prints the payslip and downloads the PAYE export", async () => {
  const admin = await apiToken(server.origin, "e2e", "admin", passwords.admin);
  await writeCollection(server.origin, "e2e", admin, "employees", [
    { id: "e-1", employeeNo: "EMP-00001", name: "Achieng Otieno", status: "ACTIVE", grossSalary: 50000,
      department: "Stylists", kraPin: "A012345678Z", payrollAccount: "5200" },
  ]);

  const page = await browser.newPage({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signIn(page, server.origin, "e2e", "hr", passwords.hr);
  await page.click("#tab-people");
  await openSubview(page, "payroll");
  const form = page.locator("#view-people form[data-action=payroll-post]");
  await form.locator("select[name=employeeId]").selectOption("e-1");
  await form.locator("input[name=month]").fill("2026-03");
  await form.locator("button[type=submit]").click();
  await answer(page, "Post this payroll accrual for Achieng Otieno for 2026-03?");
  await answer(page, "PAY-00001 2026-03 posted with a balanced payroll journal.");
  await page.locator("#view-people", { hasText: "Journal: PAY-00001 2026-03" }).waitFor();

  const [popup] = await Promise.all([page.waitForEvent("popup"),
                                     page.click("#view-people [data-action=payroll-payslip]")]);
  await popup.waitForLoadState();
  assert.equal(await popup.title(), "Payslip PAY-00001");
  const payslip = await popup.locator("body").innerText();
  assert.match(payslip, /Net wages payable\s+KSh 39,029\.15/);
  assert.match(payslip, /Stylists/);
  await popup.close();

  await openSubview(page, "payslips");
  await page.locator("#view-people input[name=month]").fill("2026-03");
  await page.locator("#view-people", { hasText: "Posted runs for selected month: 1" }).waitFor();
  const [download] = await Promise.all([page.waitForEvent("download"),
                                        page.click("#view-people [data-action=hr-export][data-kind=PAYE]")]);
  assert.equal(download.suggestedFilename(), "tavoni-hr-paye-2026-03.xlsx");
  const book = XLSX.read(readFileSync(await download.path()));
  assert.deepEqual(book.SheetNames, ["PAYE", "README"]);
  const rows = XLSX.utils.sheet_to_json(book.Sheets.PAYE, { header: 1, defval: "" });
  assert.equal(rows.length, 2);
  assert.deepEqual(rows[1].slice(0, 9), ["2026", "2026-03", "", "A012345678Z", "Achieng Otieno", "", 50000, 44875, 5845.85]);

  const runs = await readCollection(server.origin, "e2e", admin, "payrollRuns");
  assert.deepEqual(runs.map((run) => [run.runNo, run.createdBy, run.net]), [["PAY-00001", "hr", 39029.15]]);
  const journal = await readCollection(server.origin, "e2e", admin, "journal");
  assert.deepEqual(journal.map((entry) => [entry.ref, entry.date]), [["PAY-00001 2026-03", "2026-03-31T00:00:00.000Z"]]);
  assert.deepEqual(errors, []);
  await page.close();
});
