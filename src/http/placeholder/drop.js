// Stand-in for the drop page's script: each chosen file goes up with one PUT.
'use strict';
const folder = decodeURIComponent(location.pathname);
document.getElementById('folder').textContent = folder;
document.getElementById('files').addEventListener('change', async (event) => {
  for (const file of event.target.files) {
    const item = document.createElement('li');
    item.textContent = file.name + ': sending';
    document.getElementById('results').append(item);
    const answer = await fetch(folder + encodeURIComponent(file.name), { method: 'PUT', body: file });
    item.textContent = file.name + ': ' + (answer.ok ? answer.headers.get('Upload-Result') : await answer.text());
  }
});
