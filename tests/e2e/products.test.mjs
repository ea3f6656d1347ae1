// The Products screen in the real page against the real shop server: the
// Admin adds a product with a picture (chosen through the file chooser,
// scaled down in the browser), finds it again by its barcode after a
// reload, and deletes it. A screenshot of the form is written for review.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { crc32, deflateSync } from "node:zlib";
import { createShop, launchBrowser, signIn, startServer } from "./harness.mjs";

let server, browser;
const password = "admin-pass-1";

before(async () => {
  server = await startServer(async (data) => {
    await createShop(data, ["create-shop", "--shop", "e2e", "--name", "Duka", "--admin", "admin",
                            "--type", "supermarket"], password);
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

// A PNG of width x height with a colour gradient, larger than the page keeps.
function gradientPng(width, height) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const check = Buffer.alloc(4);
    check.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, check]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8-bit RGB
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) rows.set([x % 256, y % 256, (x * y) % 256], row + 1 + x * 3);
  }
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([signature, chunk("IHDR", header), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

async function openProducts(page) {
  await page.locator("#workspace:not([hidden]) #tab-products").click({ timeout: 15000 });
  await page.locator("#productSearch").waitFor();
}

test("the Admin adds a product with a picture, finds it by barcode after a reload and deletes it", async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await signIn(page, server.origin, "e2e", "admin", password);
  await openProducts(page);

  await page.click(".product-add");
  await page.locator(".product-form").waitFor();
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click("#productPhoto")]);
  await chooser.setFiles({ name: "mandazi.png", mimeType: "image/png", buffer: gradientPng(1200, 800) });
  const preview = page.locator("#productPhoto img");
  await preview.waitFor();
  const picture = await preview.evaluate((img) => ({ src: img.src, width: img.naturalWidth, height: img.naturalHeight }));
  assert.match(picture.src, /^data:image\/jpeg;base64,/);
  assert.deepEqual([picture.width, picture.height], [512, 341]);
  assert.ok(picture.src.length * 3 / 4 <= 150 * 1024);

  await page.fill(".product-form [name=name]", "Mandazi (dozen)");
  await page.fill(".product-form [name=price]", "120");
  await page.fill(".product-form [name=stock]", "12");
  const folder = process.env.TAVONI_SCREENSHOTS;
  if (folder) {
    mkdirSync(folder, { recursive: true });
    await page.screenshot({ path: join(folder, "product-form-1280x820.png") });
  }
  await page.click(".product-form button[type=submit]");
  const row = page.locator(".product-row", { hasText: "Mandazi (dozen)" });
  await row.waitFor();
  const barcode = (await row.innerText()).match(/P\d{5,}/)[0];
  assert.equal(barcode, "P00002");

  // What was saved reaches the shop server: it is there after a reload.
  await page.reload();
  await openProducts(page);
  await page.fill("#productSearch", barcode);
  await page.locator(".product-row", { hasText: "Mandazi (dozen)" }).waitFor();
  assert.equal(await page.locator(".product-row").count(), 1);
  const thumbnail = await page.locator(".product-row img.product-thumb")
    .evaluate((img) => img.decode().then(() => img.naturalWidth));
  assert.equal(thumbnail, 512);
  if (folder) await page.screenshot({ path: join(folder, "products-1280x820.png") });

  await page.click(".product-row .product-edit");
  await page.locator(".product-form svg").waitFor();
  await page.click(".product-form button.danger");
  await page.locator(".box-text", { hasText: "Delete this product?" }).waitFor();
  await page.click(".box button[type=submit]");
  await page.locator("#productList", { hasText: `No products match “${barcode}”.` }).waitFor();
  await page.fill("#productSearch", "");
  await page.locator(".product-row", { hasText: "Sample Product" }).waitFor();
  assert.deepEqual(errors, []);
});
