// SPDX-License-Identifier: Apache-2.0
// Pictures of the drop page for scripts/screenshot.sh: a folder dropped in headless Chromium,
// files stored, one replaced, one refused and one still arriving, at a desktop's and a phone's width.
// Usage: node drop-page-screenshot.js PAGE_URL FOLDER DESKTOP.png PHONE.png FILE,FILE...
// (the desktop drops FOLDER, the phone the files; the last of each should be large)
"use strict";

const puppeteer = require("puppeteer-core");

const [url, folder, desktopPng, phonePng, phoneFiles] = process.argv.slice(2);

const PHONE = {
  userAgent: "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36",
  viewport: { width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
};

// Drops files (folders kept as folders) on the page's drop zone, as a file manager does.
async function drop(page, files) {
  const cdp = await page.createCDPSession();
  const box = await (await page.$("#drop")).boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  for (const type of ["dragEnter", "dragOver", "drop"]) {
    await cdp.send("Input.dispatchDragEvent", { type, ...at, data: { items: [], files, dragOperationsMask: 1 } });
  }
  await cdp.detach();
}

// Waits until every file but the last has settled and the last is partly sent.
function arriving(page, count) {
  return page.waitForFunction((count) => {
    const rows = [...document.querySelectorAll("#list li")];
    const last = rows[rows.length - 1];
    return rows.length >= count && rows.slice(0, -1).every((li) => li.dataset.state !== "uploading" && li.dataset.state !== "waiting")
      && last.dataset.state === "uploading" && last.querySelector("progress").value > 0.3;
  }, { timeout: 60000, polling: 100 }, count);
}

async function picture(browser, device, files, count, png) {
  const page = await browser.newPage();
  if (device.userAgent) await page.setUserAgent(device.userAgent);
  await page.setViewport(device.viewport);
  await page.goto(url, { waitUntil: "load" });
  // Slow enough that the large file is still on its way when the picture is taken.
  await page.emulateNetworkConditions({ download: -1, upload: 1024 * 1024, latency: 0 });
  await drop(page, files);
  await arriving(page, count);
  await page.screenshot({ path: png });
  await page.close();
}

(async () => {
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--hide-scrollbars"],
  });
  try {
    await picture(browser, { viewport: { width: 1000, height: 900 } }, [folder], 5, desktopPng);
    // A phone picks single files; its browser has no folder picker.
    await picture(browser, PHONE, phoneFiles.split(","), 2, phonePng);
  } finally {
    await browser.close();
  }
})().catch((error) => {
  console.error(error.stack || String(error));
  process.exit(1);
});
