// Shared by the browser tests: starts the real shop server on a free
// loopback port with a fresh data folder, and Debian's Chromium through
// playwright-core (headless, no sandbox as root, background networking off:
// this machine has no network beyond loopback).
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

// `prepare` receives the fresh data folder before the server starts.
export async function startServer(prepare) {
  const port = await freePort();
  const data = mkdtempSync(join(tmpdir(), "tavoni-e2e-"));
  if (prepare) await prepare(data);
  const child = spawn(process.env.TAVONI_SERVER, ["--port", String(port), "--data", data], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  let log = "";
  child.stderr.on("data", (chunk) => { log += chunk; });
  const origin = `http://127.0.0.1:${port}`;
  for (let attempt = 0; attempt < 100; attempt++) {
    try {
      const response = await fetch(`${origin}/manifest.json`);
      if (response.ok) break;
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    if (child.exitCode !== null) throw new Error(`server exited: ${log}`);
  }
  return {
    origin,
    data,
    async stop() {
      child.kill("SIGTERM");
      await new Promise((resolve) => child.exitCode !== null ? resolve() : child.once("exit", resolve));
      rmSync(data, { recursive: true, force: true });
    },
  };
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
