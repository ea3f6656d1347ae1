// The real page, served by the real shop server, in real Chromium: the first
// screen is drawn by the C++ application and it asks the server for the
// shop's public profile.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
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

test("the sign-in screen renders from C++ and the page talks to the shop server", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  const profileRequest = page.waitForRequest((request) => request.url().includes("/api/public-shop?shop=demo-shop"));

  await page.goto(`${server.origin}/?shop=demo-shop`);
  await page.locator("#loginCard").waitFor({ timeout: 15000 });
  await profileRequest;

  assert.equal(await page.title(), "TAVONI POS — POS, Stock & Accounting for Kenyan Businesses");
  assert.equal(await page.locator("meta[name=tavoni-build]").getAttribute("content"), "owner-workspace-experience-v3");
  assert.equal(await page.locator("#loginCard button[type=submit]").innerText(), "Log in");
  assert.deepEqual(errors, []);

  const folder = process.env.TAVONI_SCREENSHOTS;
  if (folder) {
    mkdirSync(folder, { recursive: true });
    await page.screenshot({ path: join(folder, "first-screen-1280x820.png") });
  }
});

test("the optional facilities are served from the page's own origin", async () => {
  for (const file of ["html5-qrcode.min.js", "xlsx.full.min.js", "JsBarcode.all.min.js", "qrcode.js"]) {
    const response = await fetch(`${server.origin}/vendor/${file}`);
    assert.equal(response.status, 200, file);
    assert.match(response.headers.get("content-type"), /javascript/, file);
  }
});
