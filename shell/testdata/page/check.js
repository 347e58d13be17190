// Exercises the bridge from a real page: a request and its reply, an event, and that the page
// cannot replace the bridge object.
(async function () {
  const status = document.getElementById('status');
  const api = window.vornakOstrel;
  if (!api) { status.textContent = 'no bridge'; return; }
  let replaced = false;
  try { window.vornakOstrel = null; replaced = window.vornakOstrel === null; } catch { /* read-only, as it should be */ }
  api.on('ping', (d) => { status.dataset.event = d; });
  const r = await api.call('echo', { text: 'Caf\u00e9 \u201cquoted\u201d' });
  status.textContent = 'Bridge works: ' + r.text;
  setTimeout(() => api.call('done', { replaced: replaced, event: status.dataset.event || '' }), 300);
})();
