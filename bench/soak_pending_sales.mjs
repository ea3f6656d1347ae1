// Soak: N tills (one Cashier each, on its own shop so invoice numbers are
// the till's own) sell in the real page for a bounded time while their
// network drops and comes back at random and the shop server is killed
// outright (SIGKILL) and restarted. At the end every till is online, its
// queue replayed, and the report counts the sales the tills recorded (their
// receipts), the sales the shop holds, and the duplicated and lost ones —
// the last two must be 0 (the exit status says whether they are).
//   TILLS (3), SECONDS (120), SEED (1)
import { apiToken, createShop, launchBrowser, readCollection, startServer, signIn, writeCollection } from "../tests/e2e/harness.mjs";

const tills = Number(process.env.TILLS || 3);
const seconds = Number(process.env.SECONDS || 120);
let seed = Number(process.env.SEED || 1);
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const password = "soak-pass-1";
const soda = { id: 1, name: "Soda 500ml", price: 60, cost: 40, stock: 100000, barcode: "P00001", category: "Beverages" };

const server = await startServer(async (data) => {
  for (let i = 1; i <= tills; i++) {
    await createShop(data, ["create-shop", "--shop", `soak${i}`, "--name", `Till ${i}`, "--admin", "admin",
                            "--type", "supermarket"], password);
    await createShop(data, ["add-user", "--shop", `soak${i}`, "--user", "cashier", "--role", "Cashier"], password);
  }
});
for (let i = 1; i <= tills; i++)
  await writeCollection(server.origin, `soak${i}`, await apiToken(server.origin, `soak${i}`, "admin", password), "products", [soda]);

const browser = await launchBrowser();
const deadline = Date.now() + seconds * 1000;
let serverDown = false, restarts = 0;

async function runTill(i) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  await signIn(page, server.origin, `soak${i}`, "cashier", password);
  await page.locator("#tab-pos").click();
  await page.locator("#posScan").waitFor();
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
  while (serverDown) await sleep(200);
  await context.setOffline(true);
  await context.setOffline(false);  // the online event replays the queue
  await page.waitForFunction(() => !/pending|Syncing/.test(document.getElementById("syncBadge").textContent),
                             null, { timeout: 120000 });
  await context.close();
  return receipts;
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
  const [results] = await Promise.all([Promise.all(Array.from({ length: tills }, (_, i) => runTill(i + 1))), killer()]);
  let sent = 0, recorded = 0, duplicated = 0, lost = 0;
  for (let i = 1; i <= tills; i++) {
    const shop = `soak${i}`;
    const sales = (await readCollection(server.origin, shop, await apiToken(server.origin, shop, "admin", password), "sales")) ?? [];
    const counts = new Map();
    for (const line of sales) counts.set(line.invoice, (counts.get(line.invoice) ?? 0) + 1);
    sent += results[i - 1].size;
    recorded += counts.size;
    for (const count of counts.values()) duplicated += count - 1;
    for (const invoice of results[i - 1]) if (!counts.has(invoice)) lost++;
  }
  console.log(`tills ${tills}, ${seconds} s, server restarts ${restarts}: sent ${sent}, recorded ${recorded}, ` +
              `duplicated ${duplicated}, lost ${lost}`);
  failed = duplicated > 0 || lost > 0;
} finally {
  await browser.close();
  await server.stop();
}
process.exit(failed ? 1 : 0);
