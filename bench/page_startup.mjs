// Benchmark: the page's size (raw, and as the real shop server sends it over
// the wire for Brotli, gzip and a repeat visit, with the time each took) and
// the time from navigation to the first rendered screen in headless Chromium.
// Prints the median of several cold navigations (a fresh browser context
// each time). The budget over the wire is 350 KB on a first visit.
import { readFileSync } from "node:fs";
import { get } from "node:http";
import { launchBrowser, startServer } from "../tests/e2e/harness.mjs";

const page = readFileSync(process.env.TAVONI_PAGE);
console.log(`page size: ${page.length} bytes raw`);

// The reply's status, headers and bytes as they crossed the wire (undecoded).
function fetchRaw(url, headers) {
  return new Promise((resolve, reject) => {
    get(url, { headers }, (reply) => {
      let bytes = 0;
      reply.on("data", (chunk) => { bytes += chunk.length; });
      reply.on("end", () => resolve({ status: reply.statusCode, headers: reply.headers, bytes }));
    }).on("error", reject);
  });
}

const server = await startServer();
let etag = "";
const visits = [["Brotli", () => ({ "Accept-Encoding": "gzip, deflate, br" })],
                ["gzip", () => ({ "Accept-Encoding": "gzip, deflate" })],
                ["repeat visit", () => ({ "Accept-Encoding": "gzip, deflate, br", "If-None-Match": etag })]];
for (const [label, headers] of visits) {
  const started = performance.now();
  const reply = await fetchRaw(`${server.origin}/`, headers());
  const ms = performance.now() - started;
  etag = reply.headers.etag || etag;
  console.log(`page over the wire, ${label}: ${reply.bytes} bytes (status ${reply.status}, ` +
              `${reply.headers["content-encoding"] || "identity"}) in ${ms.toFixed(1)} ms`);
}

const browser = await launchBrowser();
const runs = Number(process.env.RUNS || 7);
const timings = [];
try {
  for (let run = 0; run < runs; run++) {
    const context = await browser.newContext();
    const tab = await context.newPage();
    const started = performance.now();
    await tab.goto(`${server.origin}/`);
    await tab.locator("#loginCard").waitFor();
    timings.push(performance.now() - started);
    await context.close();
  }
} finally {
  await browser.close();
  await server.stop();
}
timings.sort((a, b) => a - b);
const median = timings[Math.floor(timings.length / 2)];
console.log(`navigation to first screen: median ${median.toFixed(1)} ms over ${runs} runs ` +
            `(min ${timings[0].toFixed(1)}, max ${timings.at(-1).toFixed(1)})`);
