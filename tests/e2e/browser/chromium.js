// SPDX-License-Identifier: Apache-2.0
// What the browser scripts of the end-to-end tests share: headless Chromium started and closed,
// the drop page opened, waits on what the page shows, and one JSON object printed as the result.
"use strict";

const puppeteer = require("puppeteer-core");

const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const LIMIT = 90000;

// Polls what(page) until test accepts it; the page works at its own pace.
async function until(description, what, test, page) {
  const deadline = Date.now() + LIMIT;
  for (;;) {
    const got = await what(page);
    if (test(got)) return got;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${description}; the page shows ${JSON.stringify(got)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function open(browser, url) {
  const page = await browser.newPage();
  page.on("pageerror", (error) => console.error(`page error: ${error.message}`));
  const response = await page.goto(url, { waitUntil: "load" });
  if (!response.ok()) throw new Error(`${url} answered ${response.status()}`);
  return page;
}

// Runs scenario(browser) and prints what it returns; a problem goes to standard error with exit
// status 1.
function run(scenario) {
  (async () => {
    const browser = await puppeteer.launch({
      executablePath: CHROMIUM,
      headless: true,
      // Over HTTPS the server shows its own certificate, made on its first start.
      acceptInsecureCerts: true,
      // The sandbox needs user namespaces that containers and CI runners often lack.
      args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
    });
    try {
      process.stdout.write(JSON.stringify(await scenario(browser)) + "\n");
    } finally {
      await browser.close();
    }
  })().catch((error) => {
    console.error(error.stack || String(error));
    process.exit(1);
  });
}

module.exports = { until, open, run };
