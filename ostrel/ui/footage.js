// Bringing footage in: camera cards and files (the card-name dialog), a card or folder dropped on
// the window, an editor's timeline to import, and the word that a batch has finished uploading.
import { call, send } from './bridge.js';
import { dialogOpen, onSubmit, show } from './dialogs.js';
import { $, s } from './dom.js';
import { openBrief } from './roughcut.js';
import { toast } from './toast.js';

let pending = null;         // the prepared add waiting for a card name
let cardConfirmed = false;  // the card-name dialog closed by adding the clips
// A rough-cut offer comes while the card-name dialog that caused it is still closing: it waits
// for it.
let offer = null;
let importToken = '';       // the timeline import being shown
let done = null;            // the finished batch being shown
let dragDepth = 0;          // drag events entered and not yet left, over the whole window

async function pick(method) {
  let add;
  try {
    add = await call(method);
  } catch {
    return;
  }
  if (add) openCard(add);
}

export function openCard(add) {
  const dlg = $('dlg-card');
  if (dlg.open && pending && pending.token !== add.token) {
    // A second add replaces the first one in the dialog; the first is let go.
    send('cancelAdd', { token: pending.token });
  }
  pending = add;
  cardConfirmed = false;
  $('card-text').textContent = add.clips + ' clip' + s(add.clips) + ' found in ' + add.where +
    '. What should this card be called in Vornak?';
  const input = $('card-name');
  input.value = add.suggested || '';
  show(dlg);
  input.focus();
  input.select();
}

export function offerRoughCut(data) {
  if (!dialogOpen()) openBrief(data.production_id, '');
  else if ($('dlg-card').open) offer = data;
}

function openImport(r) {
  importToken = r.token;
  $('import-title').textContent = '“' + r.name + '” from ' + r.app;
  $('import-counts').textContent = r.main + ' main clip' + s(r.main) + ' and ' + r.cutaways + ' cutaway' + s(r.cutaways) +
    ', using ' + r.media + ' media file' + s(r.media) + '. Ostrel uploads the files Vornak does not already have to the ' +
    'production, then rebuilds the edit in its Cut Room.';
  const missing = $('import-missing');
  missing.hidden = !(r.missing > 0);
  if (r.missing > 0) {
    missing.textContent = r.missing + ' media file' + s(r.missing) + (r.missing === 1 ? ' is' : ' are') +
      ' not where the timeline says (for example ' + r.example + '). Show Ostrel the drive or folder that holds ' +
      (r.missing === 1 ? 'it' : 'them') + ', or import without ' + (r.missing === 1 ? 'that clip' : 'those clips') + '.';
  }
  const warnings = $('import-warnings');
  warnings.hidden = !(r.warnings && r.warnings.length);
  if (!warnings.hidden) warnings.textContent = 'Note: ' + r.warnings.join(' ');
  $('import-find').hidden = !(r.missing > 0);
  $('import-go').textContent = r.missing > 0 ? 'Import without them' : 'Upload and rebuild';
  show($('dlg-import'));
}

export function openDone(d) {
  done = d;
  $('done-text').textContent = 'Your clips are in “' + d.production + '”' + (d.failed > 0 ? ' (' + d.failed + ' need attention)' : '');
  show($('dlg-done'));
}

// The program itself takes a dropped card or folder (the window turns the drop into a file
// address it catches); the page only shows where to let go and refuses several items at once.
// WebKitGTK lists files dragged in from the desktop as addresses ("text/uri-list"), not "Files".
const carriesFiles = (e) => !!e.dataTransfer &&
  ['Files', 'text/uri-list'].some((t) => Array.prototype.includes.call(e.dataTransfer.types || [], t));
function hot(on) {
  $('dropzone').classList.toggle('hot', on);
  $('drop-overlay').hidden = !on;
}

export function initFootage() {
  initCards();
  initImport();
  initDone();
  initDrop();
}

function initCards() {
  $('add-files').addEventListener('click', () => pick('addFiles'));
  $('add-folder').addEventListener('click', () => pick('addFolder'));
  onSubmit('card-form', async () => {
    if (!pending) return;
    const token = pending.token;
    try {
      const r = await call('confirmAdd', { token, name: $('card-name').value });
      cardConfirmed = true;
      $('dlg-card').close();
      let text = r.added + ' clip' + s(r.added) + ' from ' + r.card + ' added to “' + r.production + '”.';
      if (r.skipped > 0) text += ' ' + r.skipped + ' already on the list.';
      if (r.unreadable > 0) text += ' ' + r.unreadable + ' could not be read.';
      toast(text, 'ok');
    } catch {
      /* stays open */
    }
  });
  $('dlg-card').addEventListener('close', () => {
    const add = pending;
    pending = null;
    if (add && !cardConfirmed) call('cancelAdd', { token: add.token }, true).catch(() => undefined);
    const waiting = offer;
    offer = null;
    if (waiting && cardConfirmed && !dialogOpen()) openBrief(waiting.production_id, '');
  });
}

function initImport() {
  $('import-timeline').addEventListener('click', async () => {
    let r;
    try {
      r = await call('importOpen');
    } catch {
      return;
    }
    if (r) openImport(r);
  });
  $('import-find').addEventListener('click', async () => {
    try {
      const r = await call('importFind', { token: importToken });
      if (r) openImport(r);
    } catch { /* stays open */ }
  });
  onSubmit('import-form', async () => {
    try {
      const r = await call('importConfirm', { token: importToken });
      $('dlg-import').close();
      toast('Timeline queued: ' + r.queued + ' clip' + s(r.queued) + ' to upload, ' + r.already + ' already in Vornak.', 'ok');
    } catch {
      // The timeline is spent whatever the answer (the toast says why): nothing is left to confirm.
      $('dlg-import').close();
    }
  });
  $('dlg-import').addEventListener('close', () => { importToken = ''; });
}

function initDone() {
  $('done-cut').addEventListener('click', () => {
    if (done) send('open', { url: done.cut_url });
  });
  $('done-library').addEventListener('click', () => {
    if (done) send('open', { url: done.review_url });
  });
  $('dlg-done').querySelector('form').addEventListener('submit', (e) => {
    e.preventDefault();
    $('dlg-done').close();
  });
}

function initDrop() {
  window.addEventListener('dragenter', (e) => {
    if (!carriesFiles(e)) return;
    dragDepth++;
    hot(true);
  });
  window.addEventListener('dragover', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  });
  window.addEventListener('dragleave', (e) => {
    if (!carriesFiles(e)) return;
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) hot(false);
  });
  window.addEventListener('drop', (e) => {
    dragDepth = 0;
    hot(false);
    const n = e.dataTransfer ? e.dataTransfer.files.length : 0;
    if (n > 1) {
      e.preventDefault();
      toast('Drop one card or folder at a time — or use Add files… to choose several clips.', 'warn');
    }
  });
}
