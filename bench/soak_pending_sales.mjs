// Soak: N tills (one Cashier each, on its own shop so invoice numbers are
// the till's own) sell in the real page for a bounded time while their
// network drops and comes back at random and the shop server is killed
// outright (SIGKILL) and restarted. At the end every till is online, its
// queue replayed, and the report counts the sales the tills recorded (their
// receipts), the sales the shop holds, and the duplicated and lost ones —
// the last two must be 0 (the exit status says whether they are).
//   SOAK_TILLS (3), SOAK_SECONDS (120), SOAK_SEED (1)
import { apiToken, createShop, launchBrowser, readCollection, signIn, soda, startServer, writeCollection } from "../tests/e2e/harness.mjs";

const tills = Number(process.env.SOAK_TILLS || 3);
const seconds = Number(process.env.SOAK_SECONDS || 120);
let seed = Number(process.env.SOAK_SEED || 1);
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const password = "soak-pass-1";
const product = { ...soda, stock: 100000 };

const server = await startServer(async (data) => {
  for (let i = 1; i <= tills; i++) {
    await createShop(data, ["create-shop", "--shop", `soak${i}`, "--name", `Till ${i}`, "--admin", "admin",
                            "--type", "supermarket"], password);
    await createShop(data, ["add-user", "--shop", `soak${i}`, "--user", "cashier", "--role", "Cashier"], password);
  }
});
for (let i = 1; i <= tills; i++)
  await writeCollection(server.origin, `soak${i}`, await apiToken(server.origin, `soak${i}`, "admin", password), "products", [product]);

const browser = await launchBrowser();
let deadline, serverDown = false, restarts = 0;

async function openTill(i) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  await signIn(page, server.origin, `soak${i}`, "cashier", password);
  await page.locator("#tab-pos").click();
  await page.locator("#posScan").waitFor();
  return { context, page, shop: `soak${i}` };
}

// The till's pending-sale queue as the device holds it.
function queueLength(page, shop) {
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

async function runTill({ context, page, shop }) {
  const receipts = new Set();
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
    receipts.add(Number(/Invoice #(\d+)/.exec(await receipt.innerText())[1]));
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
    queued = await queueLength(page, shop);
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
  const opened = await Promise.all(Array.from({ length: tills }, (_, i) => openTill(i + 1)));
  deadline = Date.now() + seconds * 1000;
  const [results] = await Promise.all([Promise.all(opened.map(runTill)), killer()]);
  let sent = 0, recorded = 0, duplicated = 0, lost = 0, stillQueued = 0;
  for (let i = 1; i <= tills; i++) {
    const shop = `soak${i}`;
    const sales = (await readCollection(server.origin, shop, await apiToken(server.origin, shop, "admin", password), "sales")) ?? [];
    const counts = new Map();
    for (const line of sales) counts.set(line.invoice, (counts.get(line.invoice) ?? 0) + 1);
    const { receipts, queued } = results[i - 1];
    sent += receipts.size;
    recorded += counts.size;
    stillQueued += queued;
    for (const count of counts.values()) duplicated += count - 1;
    for (const invoice of receipts) if (!counts.has(invoice)) lost++;
  }
  console.log(`tills ${tills}, ${seconds} s, server restarts ${restarts}: sent ${sent}, recorded ${recorded}, ` +
              `duplicated ${duplicated}, lost ${lost} (still queued on the tills: ${stillQueued})`);
  failed = duplicated > 0 || lost > 0;
} finally {
  await browser.close();
  await server.stop();
}
process.exit(failed ? 1 : 0);
