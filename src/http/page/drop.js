// SPDX-License-Identifier: Apache-2.0
// The drop page's uploader: files and folders in, each sent over tus 1.0 so that a lost network or a
// reloaded page resumes where the server stopped instead of starting again.
"use strict";

(() => {
  const CHUNK = 4 * 1024 * 1024;
  // Seconds to wait before each new try after a lost connection; after the last one the file
  // waits for its Retry button (or for the browser to say it is online again).
  const BACKOFF = [1, 2, 4, 8, 15, 30];
  const TUS = { "Tus-Resumable": "1.0.0" };
  // Said by the page's own requests: the server then leaves the login to the page rather than
  // to the browser's dialog, and names each stored file's SHA-256.
  const PAGE = { "X-Requested-With": "XMLHttpRequest", "Want-Repr-Digest": "sha-256=10" };
  const KEY_PREFIX = "kestrune-tus:";

  const $ = (id) => document.getElementById(id);
  const folder = folderOfPage();
  const queue = [];
  let running = false;

  function folderOfPage() {
    let path;
    try {
      path = decodeURIComponent(location.pathname);
    } catch (e) {
      path = location.pathname;
    }
    path = path.replace(/\/+$/, "");
    return path === "" ? "/" : path;
  }

  // --- Sizes and words ----------------------------------------------------------------------

  function size(bytes) {
    const units = ["bytes", "KB", "MB", "GB", "TB"];
    let n = bytes;
    let unit = 0;
    while (n >= 1000 && unit < units.length - 1) {
      n /= 1000;
      unit++;
    }
    return unit === 0 ? `${n} ${n === 1 ? "byte" : "bytes"}` : `${n.toFixed(n < 10 ? 1 : 0)} ${units[unit]}`;
  }

  const TEXT = {
    waiting: () => "Waiting.",
    uploading: (f) => `Uploading, ${percent(f)}.`,
    resuming: (f) => `Resuming after ${size(f.offset)} already stored.`,
    retrying: (f, s) => `Connection lost. Trying again in ${s} s.`,
    stored: () => "Stored.",
    replaced: () => "Stored. It replaced an earlier file of the same name.",
    refused: (f, why) => `Refused: ${why}`,
    interrupted: (f) => `Interrupted after ${size(f.offset)}. Press Retry to go on, or drop it again after a reload.`,
  };

  // A bidirectional override would make "photo<U+202E>gpj.exe" read as photoexe.jpg here too:
  // such characters are shown by their numbers.
  function visible(text) {
    return text.replace(/[\p{Cc}\p{Cf}]/gu, (c) => `<U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}>`);
  }

  function percent(f) {
    return f.file.size ? `${Math.floor((100 * f.shown) / f.file.size)} %` : "0 %";
  }

  // --- One request -------------------------------------------------------------------------

  // XMLHttpRequest rather than fetch: only it reports how much of a request body has gone out.
  function request(method, url, headers, body, onProgress) {
    return new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      xhr.open(method, url);
      for (const [name, value] of Object.entries({ ...TUS, ...PAGE, ...headers })) xhr.setRequestHeader(name, value);
      if (onProgress) xhr.upload.onprogress = (e) => onProgress(e.loaded);
      xhr.onload = () => resolve({ status: xhr.status, header: (n) => xhr.getResponseHeader(n), text: xhr.responseText });
      // A network failure and a timeout look the same to the caller: status 0, try again.
      xhr.onerror = xhr.ontimeout = xhr.onabort = () => resolve({ status: 0, header: () => null, text: "" });
      xhr.timeout = 120000;
      xhr.send(body === undefined ? null : body);
    });
  }

  function base64(text) {
    const bytes = new TextEncoder().encode(text);
    let binary = "";
    for (const b of bytes) binary += String.fromCharCode(b);
    return btoa(binary);
  }

  // The server words its refusals for people; a body that is not one short sentence (a proxy's
  // error page, say) is replaced with the status.
  function reason(response) {
    const text = (response.text || "").trim();
    if (text && text.length <= 300 && !text.includes("<")) return text;
    return `the server answered ${response.status}.`;
  }

  // --- The login ------------------------------------------------------------------------------

  // The credentials live in this tab's memory only, never in its storage: a reload asks again.
  let credentials = null;
  let asking = null;

  // Shows the login form with the server's words; resolves once it is filled in. Every request
  // that meets a 401 meanwhile waits for the same form.
  function askLogin(response) {
    if (asking) return asking;
    asking = new Promise((resolve) => {
      const form = $("login");
      const perUser = response.header("Upload-Login") === "user-and-password";
      $("login-text").textContent = reason(response);
      $("login-user-row").hidden = !perUser;
      $("login-user").required = perUser;
      form.hidden = false;
      (perUser && !$("login-user").value ? $("login-user") : $("login-password")).focus();
      form.onsubmit = (e) => {
        e.preventDefault();
        const user = perUser ? $("login-user").value : "";
        credentials = `Basic ${base64(`${user}:${$("login-password").value}`)}`;
        $("login-password").value = "";
        form.hidden = true;
        asking = null;
        resolve();
      };
    });
    return asking;
  }

  // request(), logged in when the server asks for it.
  async function send(method, url, headers, body, onProgress) {
    for (;;) {
      const sent = credentials;
      const response = await request(method, url, sent ? { ...headers, Authorization: sent } : headers, body, onProgress);
      // Shut out after too many failed logins: no use trying again at once.
      if (response.status === 429 && response.header("Upload-Login")) throw new Failure("refused", reason(response), 429);
      if (response.status !== 401) return response;
      if (credentials === sent) credentials = null;
      await askLogin(response);
    }
  }

  // "sha-256=:base64:" as the hexadecimal digits sha256sum prints; null when there is none.
  function sha256Of(response) {
    const found = /sha-256=:([A-Za-z0-9+/=]+):/.exec(response.header("Repr-Digest") || "");
    if (!found) return null;
    return Array.from(atob(found[1]), (c) => c.charCodeAt(0).toString(16).padStart(2, "0")).join("");
  }

  // --- Where an upload resumes ---------------------------------------------------------------

  // The same file dropped again into the same folder finds the upload it started, even after a
  // reload: same place, same size, same modification time.
  function storageKey(f) {
    return KEY_PREFIX + JSON.stringify([folder, f.path, f.file.size, f.file.lastModified]);
  }

  function remembered(f) {
    try {
      const saved = JSON.parse(localStorage.getItem(storageKey(f)) || "null");
      if (saved && saved.url && !(saved.expires && Date.parse(saved.expires) < Date.now())) return saved.url;
    } catch (e) {
      // Storage may be off (private windows) or hold something else: start afresh.
    }
    forget(f);
    return null;
  }

  function remember(f, url, expires) {
    try {
      localStorage.setItem(storageKey(f), JSON.stringify({ url, expires }));
    } catch (e) {
      // Without storage a reload starts the file again; the upload itself still works.
    }
  }

  function forget(f) {
    try {
      localStorage.removeItem(storageKey(f));
    } catch (e) {
      // Nothing was kept.
    }
  }

  // --- The tus steps -------------------------------------------------------------------------

  class Failure {
    constructor(kind, text, status) {
      this.kind = kind; // "refused" (the server said no), "gone" (it forgot the upload) or "network"
      this.text = text;
      this.status = status;
    }
  }

  const passing = (status) => [0, 408, 429, 502, 503, 504].includes(status);

  function fail(response) {
    if (passing(response.status)) throw new Failure("network", "");
    throw new Failure("refused", reason(response), response.status);
  }

  async function create(f) {
    const meta = [["filename", f.file.name], ["folder", folder === "/" ? null : folder], ["relativePath", f.relative]]
      .filter(([, value]) => value)
      .map(([key, value]) => `${key} ${base64(value)}`)
      .join(",");
    const response = await send("POST", "/files/", { "Upload-Length": String(f.file.size), "Upload-Metadata": meta });
    if (response.status !== 201 || !response.header("Location")) fail(response);
    f.url = new URL(response.header("Location"), location.href).pathname;
    // An empty file is complete on creation: the server may commit it at once.
    const result = response.header("Upload-Result");
    if (!result) remember(f, f.url, response.header("Upload-Expires"));
    f.sha256 = sha256Of(response);
    return result;
  }

  // Asks the server how far an upload got; null when it no longer knows it.
  async function offsetOf(url, f) {
    const response = await send("HEAD", url, {});
    if (response.status === 404 || response.status === 410 || response.status === 403) return null;
    if (response.status !== 200 && response.status !== 204) fail(response);
    const length = response.header("Upload-Length");
    const offset = Number(response.header("Upload-Offset"));
    if (!Number.isSafeInteger(offset) || (length !== null && Number(length) !== f.file.size)) return null;
    return offset;
  }

  async function patch(f) {
    const body = f.file.slice(f.offset, Math.min(f.offset + CHUNK, f.file.size));
    const response = await send(
      "PATCH", f.url,
      { "Upload-Offset": String(f.offset), "Content-Type": "application/offset+octet-stream" },
      body, (sent) => progress(f, f.offset + sent));
    if (response.status === 409) {
      // A lost answer left us behind, or a request of an earlier page is still writing: ask
      // where the upload stands, and wait a while when it has not moved.
      const offset = await offsetOf(f.url, f);
      if (offset === null) throw new Failure("gone", "");
      if (offset === f.offset) throw new Failure("network", "");
      f.offset = offset;
      return null;
    }
    if (response.status === 404 || response.status === 410) throw new Failure("gone", "");
    if (response.status !== 204 && response.status !== 200) fail(response);
    const offset = Number(response.header("Upload-Offset"));
    if (!Number.isSafeInteger(offset) || offset < f.offset) throw new Failure("network", "");
    f.offset = offset;
    progress(f, offset);
    f.sha256 = sha256Of(response);
    return response.header("Upload-Result");
  }

  // Runs one file to its end: stored, refused, or out of tries. Throws only Failures.
  async function upload(f) {
    let restarted = false;
    for (;;) {
      try {
        if (!f.url) f.url = remembered(f);
        if (f.url) {
          const offset = await offsetOf(f.url, f);
          if (offset === null) {
            forget(f);
            f.url = null;
          } else {
            f.offset = offset;
            if (offset > 0) show(f, "uploading", TEXT.resuming(f));
          }
        }
        if (!f.url) {
          f.offset = 0;
          const created = await create(f);
          if (created) return created === "replaced" ? "replaced" : "stored";
        }
        progress(f, f.offset);
        let result = null;
        // An empty file is ended by one empty PATCH, which is where the server commits it.
        do {
          result = await patch(f);
          f.tries = 0;
        } while (!result && f.offset < f.file.size);
        return result === "replaced" ? "replaced" : "stored";
      } catch (failure) {
        if (!(failure instanceof Failure)) throw failure;
        if (failure.kind === "gone" && !restarted) {
          // The server dropped the upload (expired, or swept): start it once more from nothing.
          forget(f);
          f.url = null;
          restarted = true;
          continue;
        }
        if (failure.kind !== "network") throw failure;
        if (f.tries >= BACKOFF.length) throw failure;
        await wait(f, BACKOFF[f.tries++]);
      }
    }
  }

  function wait(f, seconds) {
    return new Promise((resolve) => {
      let left = seconds;
      show(f, "uploading", TEXT.retrying(f, left));
      const tick = setInterval(() => {
        left--;
        if (left > 0) show(f, "uploading", TEXT.retrying(f, left));
      }, 1000);
      const done = () => {
        clearInterval(tick);
        clearTimeout(timer);
        window.removeEventListener("online", done);
        resolve();
      };
      const timer = setTimeout(done, seconds * 1000);
      window.addEventListener("online", done);
    });
  }

  // --- The list on the page -------------------------------------------------------------------

  function add(file, relative) {
    const f = { file, relative, path: relative || file.name, url: null, offset: 0, shown: 0, tries: 0 };
    const row = $("row").content.firstElementChild.cloneNode(true);
    row.querySelector(".name").textContent = visible(f.path);
    row.querySelector(".size").textContent = size(file.size);
    row.dataset.path = f.path;
    f.row = row;
    f.bar = row.querySelector("progress");
    f.bar.setAttribute("aria-label", visible(f.path));
    f.message = row.querySelector(".message");
    f.digest = row.querySelector(".digest");
    f.retry = row.querySelector(".retry");
    f.retry.setAttribute("aria-label", `Retry ${visible(f.path)}`);
    f.retry.addEventListener("click", () => {
      f.tries = 0;
      f.retry.hidden = true;
      enqueue(f);
    });
    $("list").appendChild(row);
    $("total").hidden = false;
    show(f, "waiting", TEXT.waiting(f));
    enqueue(f);
  }

  function show(f, state, text) {
    f.state = state;
    f.row.dataset.state = state;
    f.message.textContent = text;
    f.retry.hidden = state !== "interrupted" && !(state === "refused" && f.canRetry);
    total();
  }

  function progress(f, offset) {
    f.shown = Math.min(offset, f.file.size);
    f.bar.value = f.file.size ? f.shown / f.file.size : 0;
    if (f.state === "uploading" || f.state === "waiting") show(f, "uploading", TEXT.uploading(f));
    else total();
  }

  const all = [];

  function total() {
    let bytes = 0;
    let done = 0;
    let finished = 0;
    for (const f of all) {
      bytes += f.file.size;
      done += f.state === "stored" || f.state === "replaced" ? f.file.size : f.shown;
      if (f.state === "stored" || f.state === "replaced") finished++;
    }
    $("total-bar").value = bytes ? done / bytes : finished === all.length ? 1 : 0;
    const troubled = all.filter((f) => f.state === "refused" || f.state === "interrupted").length;
    // Only the count is announced to screen readers: the bytes change too often to be read out.
    let text = `${finished} of ${all.length} ${all.length === 1 ? "file" : "files"} stored.`;
    if (troubled) text += ` ${troubled} need${troubled === 1 ? "s" : ""} attention.`;
    if ($("total-text").textContent !== text) $("total-text").textContent = text;
    $("total-bytes").textContent = `${size(done)} of ${size(bytes)}.`;
  }

  function enqueue(f) {
    if (!all.includes(f)) all.push(f);
    show(f, "waiting", TEXT.waiting(f));
    queue.push(f);
    if (!running) drain();
  }

  // One file at a time: the server counts clients per address, and a phone's uplink is shared
  // anyway, so files side by side would only finish later each.
  async function drain() {
    running = true;
    while (queue.length) {
      const f = queue.shift();
      show(f, "uploading", TEXT.uploading(f));
      try {
        const result = await upload(f);
        forget(f);
        f.shown = f.file.size;
        f.bar.value = 1;
        if (f.sha256) {
          f.digest.querySelector(".sha256").textContent = f.sha256;
          f.digest.hidden = false;
        }
        show(f, result, TEXT[result](f));
      } catch (failure) {
        if (failure.kind === "refused") {
          forget(f);
          // The server keeps a part file for an upload it refused midway: let it go now.
          if (f.url) send("DELETE", f.url, {});
          f.url = null;
          // A full disk or a busy server may pass; a bad name will not.
          f.canRetry = failure.status >= 500 || failure.status === 429;
          show(f, "refused", TEXT.refused(f, failure.text));
        } else {
          show(f, "interrupted", TEXT.interrupted(f));
        }
      }
    }
    running = false;
  }

  // Files already in the list are not added twice when a folder is dropped again.
  function addAll(entries) {
    for (const { file, relative } of entries) {
      const path = relative || file.name;
      const existing = all.find((f) => f.path === path && f.file.size === file.size && f.file.lastModified === file.lastModified);
      if (existing) {
        if (existing.state === "interrupted") existing.retry.click();
        continue;
      }
      add(file, relative);
    }
  }

  // --- Drag and drop, and the pickers -----------------------------------------------------------

  function readAll(reader) {
    // A folder reader hands its entries over in batches until it hands over none.
    return new Promise((resolve, reject) => {
      const entries = [];
      const next = () => reader.readEntries((batch) => {
        if (!batch.length) return resolve(entries);
        entries.push(...batch);
        next();
      }, reject);
      next();
    });
  }

  async function walk(entry, out) {
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      // fullPath is "/trip/day1/a.jpg" for a file in a dropped folder, "/a.jpg" for a file
      // dropped alone: only the first has a folder to keep.
      const relative = entry.fullPath.replace(/^\/+/, "");
      out.push({ file, relative: relative.includes("/") ? relative : null });
    } else if (entry.isDirectory) {
      for (const child of await readAll(entry.createReader())) await walk(child, out);
    }
  }

  async function dropped(dataTransfer) {
    // The items are only readable while the drop event runs: take their entries first.
    const entries = [];
    for (const item of Array.from(dataTransfer.items || [])) {
      const entry = item.kind === "file" && item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
      if (entry) entries.push(entry);
    }
    if (!entries.length) {
      addAll(Array.from(dataTransfer.files || []).map((file) => ({ file, relative: null })));
      return;
    }
    const out = [];
    for (const entry of entries) {
      try {
        await walk(entry, out);
      } catch (e) {
        // A folder the browser may not read is left out; the rest still goes.
      }
    }
    out.sort((a, b) => (a.relative || a.file.name).localeCompare(b.relative || b.file.name));
    addAll(out);
  }

  function picked(input) {
    addAll(Array.from(input.files).map((file) => ({
      file,
      relative: file.webkitRelativePath && file.webkitRelativePath.includes("/") ? file.webkitRelativePath : null,
    })));
    input.value = "";
  }

  // Uploads the server has let expire are of no more use; the rest wait for their file.
  function sweep() {
    try {
      for (let i = localStorage.length - 1; i >= 0; i--) {
        const key = localStorage.key(i);
        if (!key || !key.startsWith(KEY_PREFIX)) continue;
        const saved = JSON.parse(localStorage.getItem(key) || "null");
        if (!saved || (saved.expires && Date.parse(saved.expires) < Date.now())) localStorage.removeItem(key);
      }
    } catch (e) {
      // Storage off or unreadable: nothing to tidy.
    }
  }

  function start() {
    sweep();
    $("nojs").hidden = true;
    $("folder").textContent = folder;
    const zone = $("drop");
    const files = $("files");
    const folderInput = $("folder-input");
    $("pick-files").addEventListener("click", () => files.click());
    files.addEventListener("change", () => picked(files));
    // Phones have no folder picker: the button shows only where the input can pick folders.
    if ("webkitdirectory" in folderInput && !/Android|iPhone|iPad/i.test(navigator.userAgent)) {
      $("pick-folder").hidden = false;
      $("pick-folder").addEventListener("click", () => folderInput.click());
      folderInput.addEventListener("change", () => picked(folderInput));
    }
    // The whole page takes the drop, so that a near miss does not open the file in the tab.
    document.addEventListener("dragover", (e) => {
      e.preventDefault();
      e.dataTransfer.dropEffect = "copy";
      zone.classList.add("over");
    });
    document.addEventListener("dragleave", (e) => {
      if (!e.relatedTarget) zone.classList.remove("over");
    });
    document.addEventListener("drop", (e) => {
      e.preventDefault();
      zone.classList.remove("over");
      dropped(e.dataTransfer);
    });
  }

  start();
})();
