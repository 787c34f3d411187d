// SPDX-License-Identifier: Apache-2.0
// Drives tus-js-client against the server: node tus_upload.js ENDPOINT FILE NAME CHUNK [STOP_AT] [URL]
// Prints "url URL" once the upload exists and "done" at the end; with STOP_AT it exits (status 3)
// as soon as that many bytes are sent, as a killed client would; with URL it resumes that upload.
// TUS_HEADERS (JSON) adds headers to every request, such as a login.
'use strict';
const fs = require('fs');
const path = require('path');
const { execSync } = require('child_process');
const tus = require(path.join(execSync('npm root -g').toString().trim(), 'tus-js-client'));

const [endpoint, file, name, chunk, stopAt, resumeUrl] = process.argv.slice(2);
const size = fs.statSync(file).size;
// Read in whole chunks: the client joins smaller reads into a chunk one copy at a time.
const upload = new tus.Upload(fs.createReadStream(file, { highWaterMark: Number(chunk) }), {
  endpoint,
  uploadUrl: resumeUrl || null,
  uploadSize: size,
  chunkSize: Number(chunk),
  retryDelays: [],
  metadata: { filename: name },
  headers: JSON.parse(process.env.TUS_HEADERS || '{}'),
  onUploadUrlAvailable: () => console.log('url ' + upload.url),
  onProgress: (sent) => {
    if (stopAt && sent >= Number(stopAt)) {
      console.log('stopped ' + sent);
      process.exit(3);
    }
  },
  onError: (error) => { console.log('error ' + error); process.exit(1); },
  onSuccess: () => { console.log('done'); process.exit(0); },
});
upload.start();
