// SPDX-License-Identifier: Apache-2.0
// Drives the drop page in headless Chromium for tests/e2e/test_drop_page.py: drops a folder, or
// waits for the test's proxy to cut a dropped file's upload and, after a reload, picks the file
// again to resume it. Prints one JSON object on standard output; a problem goes to standard error
// with exit status 1.
// Usage: node drop_page.js drop PAGE_URL PATH...   |   node drop_page.js resume PAGE_URL FILE
"use strict";

const { until: waitFor, open: openPage, run } = require("./chromium");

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

// Waits until the rows of the page's files pass test.
function until(what, test, page) {
  return waitFor(what, rows, test, page);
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

function open(browser) {
  return openPage(browser, url);
}

async function dropScenario(browser) {
  const page = await open(browser);
  const folder = await page.$eval("#folder", (el) => el.textContent);
  await drop(page, paths);
  const count = Number(process.env.EXPECT_FILES || 1);
  return { folder, rows: await until("every file to settle", (list) => settled(list, count), page) };
}

// Asks the test's proxy to let connections through again.
function restore() {
  return new Promise((resolve, reject) => {
    require("http").get(process.env.RESTORE_URL, (response) => {
      response.resume();
      response.on("end", resolve);
    }).on("error", reject);
  });
}

async function resumeScenario(browser) {
  const page = await open(browser);
  // Every PATCH in the order it was sent, with the offset it started at and, when an answer came,
  // the offset the server answered with (status 0: the request was cut on its way).
  const patches = [];
  const sent = new Map();
  let reloaded = false;
  let postsAfterReload = 0;
  page.on("request", (request) => {
    if (reloaded && request.method() === "POST") postsAfterReload++;
    if (request.method() !== "PATCH") return;
    const entry = { afterReload: reloaded, from: Number(request.headers()["upload-offset"]), to: null, status: null };
    sent.set(request, entry);
    patches.push(entry);
  });
  page.on("response", (response) => {
    const entry = sent.get(response.request());
    if (!entry) return;
    entry.to = Number(response.headers()["upload-offset"]);
    entry.status = response.status();
  });
  page.on("requestfailed", (request) => {
    const entry = sent.get(request);
    if (entry) entry.status = 0;
  });
  const size = Number(process.env.FILE_SIZE);
  // The test's proxy cuts every connection once part of the file has gone through it.
  await drop(page, paths);
  const cut = await until("the page to notice the cut", (list) => list.length && /lost|Interrupted/.test(list[0].message), page);
  await restore();
  reloaded = true;
  await page.reload({ waitUntil: "load" });
  // Picked again the way a phone picks it, with the file picker rather than a drop.
  await (await page.$("#files")).uploadFile(...paths);
  const end = await until("the file to settle", (list) => settled(list, 1), page);
  return { size, cut: cut[0], end: end[0], patches, postsAfterReload };
}

run({ drop: dropScenario, resume: resumeScenario }[scenario]);
