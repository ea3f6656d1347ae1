// The Point of Sale screen in the real page against the real shop server:
// a Cashier opens the till and scans the sample product's barcode twice the
// way a keyboard-wedge scanner does (the code typed into the focused scan
// box, then Enter), and sees one line of two and the total with VAT.
// Screenshots at desktop and phone sizes are written for review. The camera
// path runs through the real glue over a stand-in for the scanner script
// (a headless browser has no camera).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, signIn, startTillShop, tillPasswords as passwords } from "./harness.mjs";

let server, browser, page;
const errors = [];

// Takes the place of the html5-qrcode script: records how it was started
// and lets the test show it decoded texts.
function fakeCameraScanner() {
  window.cameraLog = [];
  window.Html5Qrcode = class {
    constructor(elementId) { window.cameraLog.push(["new", elementId]); }
    start(camera, config, onCode) {
      window.cameraLog.push(["start", camera, config]);
      window.showToCamera = onCode;
      return Promise.resolve(null);
    }
    stop() { window.cameraLog.push(["stop"]); return Promise.resolve(); }
    clear() { window.cameraLog.push(["clear"]); }
  };
}

// One Cashier signed in on the till for both tests, which run in order.
before(async () => {
  server = await startTillShop();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  page.on("pageerror", (error) => errors.push(error.message));
  await page.addInitScript(fakeCameraScanner);
  await signIn(page, server.origin, "e2e", "cashier", passwords.cashier);
  await page.locator("#workspace:not([hidden]) #tab-pos").click({ timeout: 15000 });
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

const focusedId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);

test("a Cashier scans a barcode into the scan box twice and sees one line of two and the total", async () => {
  await page.locator("#posGrid .pos-card", { hasText: "Sample Product" }).waitFor();
  assert.equal(await focusedId(page), "posScan");

  for (let scan = 1; scan <= 2; scan++) {
    await page.keyboard.type("P00001");
    await page.keyboard.press("Enter");
    await page.locator("#posCart .pos-qty-count", { hasText: String(scan) }).waitFor();
    // Emptied and focused again for the next code.
    await page.waitForFunction(() => document.getElementById("posScan").value === "");
    assert.equal(await focusedId(page), "posScan");
  }
  const line = page.locator("#posCart .pos-line");
  assert.equal(await line.count(), 1);
  assert.match(await line.innerText(), /Sample Product - 500ml Soda/);
  assert.match(await line.innerText(), /KSh 120/);
  const total = await page.locator("#posCart .pos-grand-total").innerText();
  assert.match(total, /Total\s+KSh 139\.2/);  // 2 × 60 with 16% VAT
  assert.equal(await page.locator("#checkoutBtn").isDisabled(), false);

  // An unknown code is named in a message, and the cart stays as it was.
  await page.keyboard.type("NO-SUCH-CODE");
  await page.keyboard.press("Enter");
  await page.locator(".box-text", { hasText: "No product found for: NO-SUCH-CODE" }).waitFor();
  await page.click(".box button[type=submit]");
  await page.waitForFunction(() => document.getElementById("posScan").value === "");
  assert.equal(await line.count(), 1);

  const folder = process.env.TAVONI_SCREENSHOTS;
  if (folder) {
    mkdirSync(folder, { recursive: true });
    await page.screenshot({ path: join(folder, "pos-1280x820.png") });
    await page.setViewportSize({ width: 390, height: 844 });
    await page.screenshot({ path: join(folder, "pos-390x844.png"), fullPage: true });
  }
  assert.deepEqual(errors, []);
});

test("the camera reads a held code once, through the page's own glue, until it is stopped", async () => {
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.click("#posCart .pos-clear");
  await page.locator(".box-text", { hasText: "Clear all items from cart?" }).waitFor();
  await page.click(".box button[type=submit]");
  await page.locator("#posCart", { hasText: "Cart is empty." }).waitFor();

  await page.click("[data-action=pos-camera]");
  await page.locator("#posCameraCaption", { hasText: "Stop camera" }).waitFor();
  assert.equal(await page.locator("#posCamera").isVisible(), true);
  await page.waitForFunction(() => typeof window.showToCamera === "function");
  assert.deepEqual(await page.evaluate(() => window.cameraLog), [
    ["new", "posCamera"],
    ["start", { facingMode: "environment" }, { fps: 10, qrbox: { width: 220, height: 220 } }],
  ]);

  // Held before the camera: decoded on frame after frame, one unit.
  await page.evaluate(() => { for (let frame = 0; frame < 5; frame++) window.showToCamera("P00001"); });
  await page.locator("#posCart .pos-qty-count", { hasText: "1" }).waitFor();
  await page.waitForTimeout(300);
  assert.equal(await page.locator("#posCart .pos-qty-count").innerText(), "1");

  await page.click("[data-action=pos-camera]");
  await page.locator("#posCameraCaption", { hasText: "Scan with camera" }).waitFor();
  assert.equal(await page.locator("#posCamera").isVisible(), false);
  await page.waitForFunction(() => window.cameraLog.some((entry) => entry[0] === "clear"));
  await page.evaluate(() => window.showToCamera("P00001"));  // a late frame after the stop
  await page.waitForTimeout(300);
  assert.equal(await page.locator("#posCart .pos-qty-count").innerText(), "1");
  assert.deepEqual(errors, []);
});
