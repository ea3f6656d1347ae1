// Shared by the browser tests: starts the real shop server on a free
// loopback port with a fresh data folder, and Debian's Chromium through
// playwright-core (headless, no sandbox as root, background networking off:
// this machine has no network beyond loopback).
// Programs: chromium
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.on("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Runs one of the server's operator commands against `data`, giving the
// password on standard input.
export function createShop(data, args, password) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.env.TAVONI_SERVER, [args[0], "--data", data, ...args.slice(1)], {
      stdio: ["pipe", "ignore", "pipe"],
    });
    let error = "";
    child.stderr.on("data", (chunk) => { error += chunk; });
    child.on("exit", (code) => code === 0 ? resolve() : reject(new Error(`${args[0]} failed: ${error}`)));
    child.stdin.end(password + "\n");
  });
}

// The till's test shop "e2e" (a supermarket, "Duka") with an Admin "admin"
// and a Cashier "cashier", on a server started with `args`.
export const tillPasswords = { admin: "admin-pass-1", cashier: "cashier-pass-1" };
export const soda = { id: 1, name: "Soda 500ml", price: 60, cost: 40, stock: 100, barcode: "P00001",
                      category: "Beverages", vatCategory: "standard", reorderLevel: 5 };
export function startTillShop(args = []) {
  return startServer(async (data) => {
    await createShop(data, ["create-shop", "--shop", "e2e", "--name", "Duka", "--admin", "admin",
                            "--type", "supermarket"], tillPasswords.admin);
    await createShop(data, ["add-user", "--shop", "e2e", "--user", "cashier", "--role", "Cashier"],
                     tillPasswords.cashier);
  }, args);
}

// `prepare` receives the fresh data folder before the server starts;
// `args` are further server flags. The server can be killed outright
// (SIGKILL, as a power cut would) and started again on the same port and data.
export async function startServer(prepare, args = []) {
  const port = await freePort();
  const data = mkdtempSync(join(tmpdir(), "tavoni-e2e-"));
  if (prepare) await prepare(data);
  const origin = `http://127.0.0.1:${port}`;
  let child, log = "";
  async function launch() {
    child = spawn(process.env.TAVONI_SERVER, ["--port", String(port), "--data", data, ...args], {
      stdio: ["ignore", "ignore", "pipe"],
    });
    child.stderr.on("data", (chunk) => { log += chunk; });
    for (let attempt = 0; attempt < 100; attempt++) {
      try {
        const response = await fetch(`${origin}/manifest.json`);
        if (response.ok) return;
      } catch {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      if (child.exitCode !== null) throw new Error(`server exited: ${log}`);
    }
  }
  const exited = () => new Promise((resolve) => child.exitCode !== null || child.signalCode !== null
    ? resolve() : child.once("exit", resolve));
  await launch();
  return {
    origin,
    data,
    log: () => log,
    async kill() {
      child.kill("SIGKILL");
      await exited();
    },
    restart: launch,
    async stop() {
      child.kill("SIGTERM");
      await exited();
      rmSync(data, { recursive: true, force: true });
    },
  };
}

// A session token for `username`, straight from the server.
export async function apiToken(origin, shop, username, password) {
  const response = await fetch(`${origin}/api/auth/login`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ shop, username, password }),
  });
  const body = await response.json();
  if (!response.ok) throw new Error(`login failed: ${JSON.stringify(body)}`);
  return body.token;
}

// One of the shop's collections ("tavoni:{name}") as stored, or writes it.
export async function readCollection(origin, shop, token, name) {
  const response = await fetch(`${origin}/api/kv?shop=${shop}&key=tavoni:${name}`, {
    headers: { authorization: `Bearer ${token}` },
  });
  const body = await response.json();
  return body.value == null ? null : JSON.parse(body.value);
}
export async function writeCollection(origin, shop, token, name, value) {
  const response = await fetch(`${origin}/api/kv?shop=${shop}&key=tavoni:${name}`, {
    method: "PUT",
    headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
    body: JSON.stringify(value),
  });
  if (!response.ok) throw new Error(`writing ${name} failed: ${response.status}`);
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
}

// Signs `username` in on the shop's page and waits for the workspace's tabs.
export async function signIn(page, origin, shop, username, password) {
  await page.goto(`${origin}/?shop=${shop}`);
  await page.locator("#loginCard").waitFor();
  await page.fill("#login-username", username);
  await page.fill("#login-password", password);
  await page.press("#login-password", "Enter");
  await page.locator("#workspace:not([hidden]) #tabbar .tab-button").first().waitFor({ timeout: 15000 });
}

// Sells one soda (the `soda` product, scanned by its barcode) at the till
// and closes the receipt; answers the receipt's text.
export async function sellSoda(page) {
  await page.locator("#workspace:not([hidden]) #tab-pos").click({ timeout: 15000 });
  await page.fill("#posScan", "P00001");
  await page.press("#posScan", "Enter");
  await page.locator("#posCart .pos-line").waitFor();
  await page.click("#checkoutBtn");
  await page.locator("#receipt").waitFor({ timeout: 30000 });
  const receipt = await page.locator("#receipt").textContent();
  await page.click("#receiptClose");
  return receipt;
}
