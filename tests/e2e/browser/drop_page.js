// SPDX-License-Identifier: Apache-2.0
// Drives the drop page in headless Chromium for tests/e2e/test_drop_page.py: drops a folder, or
// cuts the network in the middle of a dropped file's upload and, after a reload, picks the file
// again to resume it. Prints one JSON object on standard output; a problem goes to standard error
// with exit status 1.
// Usage: node drop_page.js drop PAGE_URL PATH...   |   node drop_page.js resume PAGE_URL FILE
"use strict";

const puppeteer = require("puppeteer-core");

const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const LIMIT = 90000;

const [scenario, url, ...paths] = process.argv.slice(2);

// The row of each file on the page: its path, state and message.
function rows(page) {
  return page.$$eval("#list li", (items) => items.map((li) => ({
    path: li.dataset.path,
    state: li.dataset.state,
    message: li.querySelector(".message").textContent,
    progress: li.querySelector("progress").value,
  })));
}

async function until(what, test, page) {
  const deadline = Date.now() + LIMIT;
  for (;;) {
    const got = await rows(page);
    if (test(got)) return got;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; the page shows ${JSON.stringify(got)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const settled = (list, count) => list.length >= count && list.every((r) => ["stored", "replaced", "refused"].includes(r.state));

// A real drop from the system, as a file manager makes one: folders arrive as folders, so the
// page walks them with webkitGetAsEntry.
async function drop(page, files) {
  const cdp = await page.createCDPSession();
  const box = await (await page.$("#drop")).boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const data = { items: [], files, dragOperationsMask: 1 };
  for (const type of ["dragEnter", "dragOver", "drop"]) {
    await cdp.send("Input.dispatchDragEvent", { type, ...at, data });
  }
  await cdp.detach();
}

async function open(browser) {
  const page = await browser.newPage();
  page.on("pageerror", (error) => console.error(`page error: ${error.message}`));
  const response = await page.goto(url, { waitUntil: "load" });
  if (!response.ok()) throw new Error(`${url} answered ${response.status()}`);
  return page;
}

async function dropScenario(browser) {
  const page = await open(browser);
  const folder = await page.$eval("#folder", (el) => el.textContent);
  await drop(page, paths);
  const count = Number(process.env.EXPECT_FILES || 1);
  return { folder, rows: await until("every file to settle", (list) => settled(list, count), page) };
}

async function resumeScenario(browser) {
  const page = await open(browser);
  // Every PATCH with the offset it started at and the offset the server answered with.
  const patches = [];
  let reloaded = false;
  let postsAfterReload = 0;
  // Tagged when sent: an answer to a request of the first page may arrive after the reload.
  const sentAfterReload = new WeakSet();
  page.on("request", (request) => {
    if (!reloaded) return;
    sentAfterReload.add(request);
    if (request.method() === "POST") postsAfterReload++;
  });
  page.on("response", (response) => {
    const request = response.request();
    if (request.method() !== "PATCH") return;
    patches.push({
      afterReload: sentAfterReload.has(request),
      from: Number(request.headers()["upload-offset"]),
      to: Number(response.headers()["upload-offset"]),
      status: response.status(),
    });
  });
  const cdp = await page.createCDPSession();
  const size = Number(process.env.FILE_SIZE);
  // Slow enough that the cut falls inside the file, after its first chunks reached the server.
  await page.emulateNetworkConditions({ download: -1, upload: 2 * 1024 * 1024, latency: 0 });
  await drop(page, paths);
  await until("a third of the file to go out", (list) => list.length && list[0].progress > 0.4, page);
  await page.setOfflineMode(true);
  const cut = await until("the page to notice the cut", (list) => /lost|Interrupted/.test(list[0].message), page);
  await page.setOfflineMode(false);
  await page.emulateNetworkConditions(null);
  reloaded = true;
  await page.reload({ waitUntil: "load" });
  // Picked again the way a phone picks it, with the file picker rather than a drop.
  await (await page.$("#files")).uploadFile(...paths);
  const end = await until("the file to settle", (list) => settled(list, 1), page);
  await cdp.detach();
  return { size, cut: cut[0], end: end[0], patches, postsAfterReload };
}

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
    const result = await { drop: dropScenario, resume: resumeScenario }[scenario](browser);
    process.stdout.write(JSON.stringify(result) + "\n");
  } finally {
    await browser.close();
  }
})().catch((error) => {
  console.error(error.stack || String(error));
  process.exit(1);
});
