// SPDX-License-Identifier: Apache-2.0
// Drives the drop page's login in headless Chromium for tests/e2e/test_drop_page_login.py: picks a
// file, meets the login form, gives a wrong password and then the right one, and waits for the
// file to be stored. Prints one JSON object on standard output; a problem goes to standard error
// with exit status 1.
// Usage: USER_NAME=... WRONG=... PASSWORD=... node drop_login.js PAGE_URL FILE
"use strict";

const { until, open, run } = require("./chromium");

const [url, file] = process.argv.slice(2);

function form(page) {
  return page.evaluate(() => ({
    shown: !document.getElementById("login").hidden,
    text: document.getElementById("login-text").textContent,
    asksUser: !document.getElementById("login-user-row").hidden,
  }));
}

function row(page) {
  return page.$$eval("#list li", (items) => items.map((li) => ({
    state: li.dataset.state,
    message: li.querySelector(".message").textContent,
    sha256: li.querySelector(".digest").hidden ? null : li.querySelector(".sha256").textContent,
  }))[0] || null);
}

async function logIn(page, user, password) {
  if (user !== null) {
    await page.$eval("#login-user", (input) => { input.value = ""; });
    await page.type("#login-user", user);
  }
  await page.type("#login-password", password);
  await page.click("#login-button");
}

async function scenario(browser) {
  const page = await open(browser, url);
  // The browser must not open a login dialog of its own over the page.
  page.on("dialog", (dialog) => console.error(`unexpected dialog: ${dialog.message()}`));

  await (await page.$("#files")).uploadFile(file);
  const asked = await until("the login form", form, (f) => f.shown, page);
  const user = asked.asksUser ? process.env.USER_NAME : null;
  await logIn(page, user, process.env.WRONG);
  await until("the form to go while the password is checked", form, (f) => !f.shown, page);
  const wrong = await until("the form to come back", form, (f) => f.shown, page);
  await logIn(page, user, process.env.PASSWORD);
  const end = await until("the file to settle", row, (r) => r && ["stored", "replaced", "refused"].includes(r.state), page);
  const storage = await page.evaluate(() => {
    const all = [];
    for (const store of [localStorage, sessionStorage]) {
      for (let i = 0; i < store.length; i++) all.push(store.key(i) + "=" + store.getItem(store.key(i)));
    }
    return all.concat([document.cookie]);
  });
  return { asked, wrong, end, storage };
}

run(scenario);
