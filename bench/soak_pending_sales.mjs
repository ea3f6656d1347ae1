// Soak: N tills (one Cashier each) and the Admin's page sell on one shop in
// the real page for a bounded time, each device drawing invoice numbers from
// its own block, while their network drops and comes back at random and the
// shop server is killed outright (SIGKILL) and restarted. At the end every
// device is online, its queue replayed, and the report counts the sales the
// devices recorded (their receipts), the sales the shop holds, and the
// repeated, duplicated and lost ones — the last three must be 0 (the exit
// status says whether they are).
//   SOAK_TILLS (4), SOAK_SECONDS (120), SOAK_SEED (1)
import { apiToken, createShop, launchBrowser, readCollection, signIn, soda, startServer, writeCollection } from "../tests/e2e/harness.mjs";

const tills = Number(process.env.SOAK_TILLS || 4);
const seconds = Number(process.env.SOAK_SECONDS || 120);
let seed = Number(process.env.SOAK_SEED || 1);
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const password = "soak-pass-1";
const product = { ...soda, stock: 100000 };

const shop = "soak";
const server = await startServer(async (data) => {
  await createShop(data, ["create-shop", "--shop", shop, "--name", "Soak", "--admin", "admin",
                          "--type", "supermarket"], password);
  for (let i = 1; i <= tills; i++)
    await createShop(data, ["add-user", "--shop", shop, "--user", `till${i}`, "--role", "Cashier"], password);
});
const adminToken = await apiToken(server.origin, shop, "admin", password);
await writeCollection(server.origin, shop, adminToken, "products", [product]);

const browser = await launchBrowser();
let deadline, serverDown = false, restarts = 0;

async function openTill(username) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  await signIn(page, server.origin, shop, username, password);
  await page.locator("#tab-pos").click();
  await page.locator("#posScan").waitFor();
  return { context, page };
}

// The till's pending-sale queue as the device holds it.
function queueLength(page) {
  return page.evaluate((key) => new Promise((resolve) => {
    const open = indexedDB.open("tavoni-device-store", 1);
    open.onerror = () => resolve(-1);
    open.onsuccess = () => {
      const read = open.result.transaction("kv").objectStore("kv").get(key);
      read.onerror = () => resolve(-1);
      read.onsuccess = () => resolve(read.result ? JSON.parse(read.result).length : 0);
    };
  }), `tavoni:${shop}:pending-sales-v1`);
}

async function runTill({ context, page }) {
  const receipts = [];
  let offline = false;
  while (Date.now() < deadline) {
    if (random() < 0.1) {
      offline = !offline;
      await context.setOffline(offline);
    }
    await page.fill("#posScan", "P00001");
    await page.press("#posScan", "Enter");
    await page.click("#checkoutBtn");
    const receipt = page.locator("#receipt");
    await receipt.waitFor({ timeout: 60000 });
    const text = await receipt.innerText();
    const invoice = /Invoice\s*#(\d+)/.exec(text);
    if (!invoice) throw new Error(`a receipt without its invoice number: ${text}`);
    receipts.push(Number(invoice[1]));
    await page.click("#receiptClose");
  }
  // Online for good: each online event replays the queue (a pass stops at
  // the first network failure, so a server still restarting needs another).
  let queued = -1;
  for (let attempt = 0; attempt < 24 && queued !== 0; attempt++) {
    while (serverDown) await sleep(200);
    await context.setOffline(true);
    await context.setOffline(false);
    await sleep(5000);
    queued = await queueLength(page);
  }
  await context.close();
  return { receipts, queued };
}

async function killer() {
  while (Date.now() < deadline - 10000) {
    await sleep(10000 + random() * 10000);
    await server.kill();
    serverDown = true;
    await sleep(2000 + random() * 3000);
    await server.restart();
    serverDown = false;
    restarts++;
  }
}

let failed = false;
try {
  const users = ["admin", ...Array.from({ length: tills }, (_, i) => `till${i + 1}`)];
  const opened = await Promise.all(users.map(openTill));
  deadline = Date.now() + seconds * 1000;
  const [results] = await Promise.all([Promise.all(opened.map(runTill)), killer()]);
  const receipts = results.flatMap((result) => result.receipts);
  const stillQueued = results.reduce((sum, result) => sum + result.queued, 0);
  const sales = (await readCollection(server.origin, shop, adminToken, "sales")) ?? [];
  const counts = new Map();
  for (const line of sales) counts.set(line.invoice, (counts.get(line.invoice) ?? 0) + 1);
  let duplicated = 0, lost = 0;
  for (const count of counts.values()) duplicated += count - 1;
  for (const invoice of receipts) if (!counts.has(invoice)) lost++;
  const repeated = receipts.length - new Set(receipts).size;
  console.log(`tills ${tills} and the Admin, ${seconds} s, server restarts ${restarts}: sent ${receipts.length}, ` +
              `recorded ${counts.size}, invoice numbers repeated ${repeated}, duplicated ${duplicated}, lost ${lost} ` +
              `(still queued on the devices: ${stillQueued})`);
  failed = repeated > 0 || duplicated > 0 || lost > 0;
} finally {
  await browser.close();
  await server.stop();
}
process.exit(failed ? 1 : 0);
