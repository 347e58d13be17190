// Reports what the page sees of a drag to the program, and treats a drop as the proxy program's
// page does: one item is left to the window (it becomes a file address the program takes),
// several are refused by the page itself.
(function () {
  const api = window.vornakOstrel;
  const zone = document.getElementById('zone');
  const carriesFiles = (e) => !!e.dataTransfer &&
    ['Files', 'text/uri-list'].some((t) => Array.prototype.includes.call(e.dataTransfer.types || [], t));
  let entered = false;
  window.addEventListener('dragenter', (e) => {
    if (!carriesFiles(e)) return;
    zone.classList.add('hot');
    if (!entered) api.call('note', { event: 'dragenter' });
    entered = true;
  });
  window.addEventListener('dragover', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  });
  window.addEventListener('dragleave', (e) => {
    if (e.relatedTarget) return;
    zone.classList.remove('hot');
    entered = false;
    api.call('note', { event: 'dragleave' });
  });
  window.addEventListener('drop', (e) => {
    zone.classList.remove('hot');
    entered = false;
    const n = e.dataTransfer ? e.dataTransfer.files.length : 0;
    if (n > 1) e.preventDefault();
    api.call('note', { event: 'drop', files: n });
  });
  api.call('ready', {});
})();
