// Benchmark: the page's size (raw and Brotli-compressed, as the document
// table holds it) and the time from navigation to the first rendered screen
// in headless Chromium, served by the real shop server. Prints the median of
// several cold navigations (a fresh browser context each time).
import { readFileSync } from "node:fs";
import { brotliCompressSync, constants } from "node:zlib";
import { launchBrowser, startServer } from "../tests/e2e/harness.mjs";

const page = readFileSync(process.env.TAVONI_PAGE);
const compressed = brotliCompressSync(page, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
console.log(`page size: ${page.length} bytes raw, ${compressed.length} bytes Brotli-compressed`);

const server = await startServer();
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
