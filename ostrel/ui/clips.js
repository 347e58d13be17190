// The clip list: the tabs, the rows (only those in and near view are in the page), the selection
// and the toolbar that acts on it.
import { call, send } from './bridge.js';
import { $, el, s } from './dom.js';
import { page } from './state.js';
import { toast } from './toast.js';

// Clips at work: the header's overall bar shows, and the main action only retries or resumes.
export function pipelineBusy(v) {
  return v.running && v.totals.working + v.totals.waiting > 0;
}

const FILTERS = {
  all: () => true,
  working: (it) => it.state === 'working' || it.state === 'waiting',
  failed: (it) => it.state === 'failed',
  done: (it) => it.state === 'done' || it.state === 'duplicate' || it.state === 'local',
};

export function renderClips(v, at) {
  const ids = new Set(v.items.map((it) => it.id));
  for (const id of [...page.selected]) if (!ids.has(id)) page.selected.delete(id);

  const counts = {
    all: v.items.length,
    working: v.totals.working + v.totals.waiting,
    failed: v.totals.failed,
    done: v.totals.done + v.totals.local,
  };
  for (const tab of document.querySelectorAll('.tab')) {
    const f = tab.dataset.filter;
    tab.classList.toggle('active', f === page.filter);
    tab.setAttribute('aria-selected', f === page.filter ? 'true' : 'false');
    const count = tab.querySelector('.count');
    if (count.textContent !== String(counts[f])) count.textContent = String(counts[f]);
  }

  const shown = v.items.filter(FILTERS[page.filter]);
  $('table').hidden = v.items.length === 0 || shown.length === 0;
  $('empty').hidden = v.items.length !== 0;
  $('nothing').hidden = v.items.length === 0 || shown.length !== 0;
  list.shown = shown;
  list.ids = ids;
  list.multi = v.productions.length > 1;
  drawList(at);
  renderSelection(v, shown);
}

// Only the rows in and near the visible part of the list are in the page; a spacer above and
// one below stand for the others at their measured (or, never drawn yet, estimated) heights, so
// the scroll bar stays true and a list of any length costs the same to draw. Rows are kept per
// clip and rebuilt only when that clip's view changed, so a push during an upload touches one
// row. A push never moves what the person is looking at: the first row in view keeps its place.
const OVERSCAN_PX = 600;      // drawn beyond each edge of the visible part, so Tab and small scrolls find rows
const GUESS_PX = 62;          // a row's height before any row has been measured
const list = {
  shown: [],         // the rows the filter lets through, in queue order
  multi: false,      // more than one production: rows name theirs
  keys: [],          // a key per shown row as last drawn (the id, and which occurrence of it)
  tops: [0],         // offset of each of those rows from the top of the list, and the total at the end
  first: 0,          // the drawn rows as last drawn: [first, end)
  end: 0,
  ids: new Set(),    // every clip id in the state, shown or not
  width: -1,         // the list width the heights were measured at
  toTop: false,      // the next draw starts at the top (another filter was chosen)
  meant: null,       // after a draw: { scrolled: where it meant the view to stand, at: where it stood }
};
const rowCache = new Map(); // key -> { tr, box, sig, id }, for the drawn rows only
const heights = new Map();  // key -> measured height in pixels, kept for rows scrolled out
const kindSeen = new Map(); // row kind -> the last height measured for it, kept when the list empties

function rowKeys(shown) {
  const seen = new Map();
  return shown.map((it) => {
    const n = (seen.get(it.id) || 0) + 1;
    seen.set(it.id, n);
    return n === 1 ? it.id : it.id + '\u0000' + n;
  });
}

// Rows of one kind are about as tall as each other, so rows not drawn yet take the average of
// the measured rows of their kind.
const rowKind = (it) => it.state + (it.missing ? 'm' : '') + (it.error ? 'e' : '') + (it.warning ? 'w' : '');

function rowTops(shown, keys) {
  const kinds = new Map();
  let sum = 0;
  let count = 0;
  for (let i = 0; i < shown.length; i++) {
    const h = heights.get(keys[i]);
    if (h === undefined) continue;
    const k = rowKind(shown[i]);
    const a = kinds.get(k) || { sum: 0, n: 0 };
    a.sum += h;
    a.n++;
    kinds.set(k, a);
    sum += h;
    count++;
  }
  const fallback = count ? sum / count : GUESS_PX;
  const tops = new Float64Array(shown.length + 1);
  for (let i = 0; i < shown.length; i++) {
    let h = heights.get(keys[i]);
    if (h === undefined) {
      const kind = rowKind(shown[i]);
      const a = kinds.get(kind);
      h = a ? a.sum / a.n : kindSeen.get(kind) ?? fallback;
    }
    tops[i + 1] = tops[i] + h;
  }
  return tops;
}

// The first row whose bottom lies below y.
function rowAt(tops, y) {
  let lo = 0;
  let hi = tops.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1] > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Where the person is looking at the list. The header row stays put over the list, so the
// list offset at the header's lower edge is the scroll offset itself. A list not on screen yet
// is taken to start at the top of a view as tall as the window.
export function listGeometry() {
  const wrap = $('table-wrap');
  if (wrap.clientHeight === 0) return { sized: false, top: 0, height: window.innerHeight, atEnd: false };
  return {
    sized: true,
    top: wrap.scrollTop,
    height: Math.max(0, wrap.clientHeight - $('pad-top').offsetTop),
    width: wrap.clientWidth,
    atEnd: wrap.scrollTop > 0 && wrap.scrollTop + wrap.clientHeight >= wrap.scrollHeight - 1,
  };
}

function drawList(at) {
  const wrap = $('table-wrap');
  const tbody = $('rows');
  const { shown, multi } = list;
  const g = at || listGeometry();
  const viewH = g.height;
  if (g.sized && g.width !== list.width) {
    heights.clear(); // rows wrap differently at another width
    list.width = g.width;
  }
  const toTop = list.toTop;
  list.toTop = false;
  let scrolled = toTop ? 0 : g.top;
  // Nobody scrolled since the last draw: go on from where that draw meant the view to stand, not
  // from where the browser rounded it to, so the roundings of draw after draw never add up.
  if (!toTop && list.meant && g.top === list.meant.at) scrolled = list.meant.scrolled;
  const atEnd = !toTop && g.atEnd;

  // The drawn rows from the first one in view downwards, with where each stood on screen: the
  // first of them still shown stays where it was.
  const anchors = [];
  if (scrolled > 0) {
    for (let i = list.first; i < list.end; i++) {
      if (list.tops[i + 1] > scrolled) anchors.push([list.keys[i], list.tops[i] - scrolled]);
    }
  }

  const keys = rowKeys(shown);
  let tops = rowTops(shown, keys);
  const index = new Map(keys.map((k, i) => [k, i]));
  // Scrolled to the very end (a jump there, or resting there while rows change above): the
  // end of the list stays at the bottom of the view, whatever the rows above measure.
  const toEnd = atEnd && (anchors.length === 0 || list.keys[list.keys.length - 1] === keys[keys.length - 1]);
  // Otherwise the row that was in view stays where it was; after a jump (no drawn row was in
  // view), the row found at the new place does, however the rows above it measure.
  let anchor = null; // [index, distance of its top above the view's top]
  if (!toEnd && scrolled > 0) {
    const kept = anchors.find(([k]) => index.has(k));
    if (kept) anchor = [index.get(kept[0]), kept[1]];
    else if (shown.length) {
      const j = rowAt(tops, scrolled);
      anchor = [j, tops[j] - scrolled];
    }
  }
  const place = () => {
    if (toEnd) return Math.max(0, tops[shown.length] - viewH);
    return anchor ? Math.max(0, tops[anchor[0]] - anchor[1]) : 0;
  };
  scrolled = place();

  const first = shown.length ? rowAt(tops, scrolled - OVERSCAN_PX) : 0;
  let end = first;
  while (end < shown.length && tops[end] < scrolled + viewH + OVERSCAN_PX) end++;

  // Rows leaving go first, so the rows that stay are never moved (moving a row would take the
  // keyboard focus out of it).
  const keep = new Set(keys.slice(first, end));
  for (const [key, entry] of rowCache) {
    if (!keep.has(key)) {
      entry.tr.remove();
      rowCache.delete(key);
    }
  }
  const fresh = [];
  let prev = null;
  for (let i = first; i < end; i++) {
    const it = shown[i];
    const key = keys[i];
    const sig = JSON.stringify(it) + (multi ? '1' : '0');
    let entry = rowCache.get(key);
    if (!entry || entry.sig !== sig) {
      const built = buildRow(it, multi);
      const next = { tr: built.tr, box: built.box, sig, id: it.id };
      if (entry && entry.tr.parentNode) {
        // A push during an upload rebuilds the row; the keyboard focus stays on the same control.
        const act = entry.tr.contains(document.activeElement) ? document.activeElement.dataset.act : '';
        entry.tr.replaceWith(next.tr);
        const again = act && next.tr.querySelector(`[data-act="${act}"]`);
        if (again && !again.disabled) again.focus({ preventScroll: true });
      }
      entry = next;
      rowCache.set(key, entry);
      markSelected(entry);
      fresh.push(i);
    }
    const want = prev ? prev.nextSibling : tbody.firstChild;
    if (entry.tr !== want) tbody.insertBefore(entry.tr, want);
    prev = entry.tr;
  }

  // Spacers change only by whole half pixels or more: a smaller change would lay the page out
  // again for nothing anyone could see.
  const spacers = () => {
    for (const [pad, px] of [['pad-top', tops[first]], ['pad-bottom', tops[shown.length] - tops[end]]]) {
      if (Math.abs(px - (list[pad] ?? -1)) < 0.5) continue;
      list[pad] = px;
      $(pad).firstElementChild.firstElementChild.style.height = px + 'px';
    }
  };
  spacers();

  // Rows drawn for the first time (or changed) are measured; where a guess was wrong, the
  // spacers and the scroll position follow, so nothing on screen moves.
  let changed = false;
  for (const i of fresh) {
    const h = rowCache.get(keys[i]).tr.getBoundingClientRect().height;
    if (h > 0 && h !== heights.get(keys[i])) {
      if (h !== tops[i + 1] - tops[i]) changed = true;
      heights.set(keys[i], h);
      kindSeen.set(rowKind(shown[i]), h);
    }
  }
  if (changed) {
    tops = rowTops(shown, keys);
    scrolled = place();
    spacers();
  }
  for (const k of [...heights.keys()]) if (!list.ids.has(k.split('\u0000')[0])) heights.delete(k); // clips gone
  Object.assign(list, { keys, tops, first, end });

  if (toEnd) wrap.scrollTop = wrap.scrollHeight; // as far as it goes, whatever the guesses above
  else if ((toTop || anchor) && Math.abs(g.top - scrolled) > 0.5) wrap.scrollTop = scrolled;
  list.meant = toEnd ? null : { scrolled, at: wrap.scrollTop };
  // Rows taller or shorter than guessed may leave part of the view without rows: draw again
  // before the next frame is painted.
  if (changed && (tops[first] > scrolled || (end < shown.length && tops[end] < scrolled + viewH))) requestFrameDraw();
}

let frameDraw = 0;
function requestFrameDraw() {
  if (frameDraw) return;
  frameDraw = requestAnimationFrame(() => {
    frameDraw = 0;
    if (page.view && page.view.signed_in) drawList(null);
  });
}

function markSelected(entry) {
  const on = page.selected.has(entry.id);
  entry.box.checked = on;
  entry.tr.classList.toggle('selected', on);
}

function folderOf(path) {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : '';
}

function buildRow(it, multi) {
  const box = el('input', { type: 'checkbox', data: { act: 'pick' }, title: 'Select this clip' });
  const name = el('td', null,
    el('div', { class: 'clip-name', title: it.path, text: it.name }),
    el('div', { class: 'clip-folder', text: folderOf(it.path) }),
    el('div', { class: 'clip-card', text: it.card + (multi ? ' → ' + it.production : '') }),
    it.missing && el('div', { class: 'clip-missing', text: 'Camera file not found — reconnect the card or use Relink originals…' }));
  const tech = el('td', { class: 'tech' },
    el('div', { text: it.timecode || '—' }),
    el('div', { class: 'sub', text: [it.rate, it.res].filter(Boolean).join(' · ') }));
  const size = el('td', { class: 'size', text: it.proxy_size ? it.orig_size + ' → ' + it.proxy_size : it.orig_size });
  const status = el('td', null,
    el('div', { class: 'status ' + it.state, text: it.state === 'failed' ? 'Needs attention' : it.status }));
  if (it.state === 'working') {
    const fill = el('div', { class: 'bar-fill' });
    fill.style.width = Math.round(Math.min(1, Math.max(0, it.progress || 0)) * 1000) / 10 + '%';
    status.append(el('div', { class: 'bar-track' }, fill));
    if (it.error) status.append(el('div', { class: 'last-try', text: 'Last try: ' + it.error }));
  }
  if (it.state === 'failed') {
    if (it.error) status.append(el('div', { class: 'err', text: it.error }));
    status.append(el('button', { type: 'button', class: 'btn small row-retry', data: { act: 'retry' }, text: 'Retry' }));
  }
  if (it.warning && it.state !== 'failed') status.append(el('div', { class: 'warning', text: it.warning }));
  const links = el('td', null, el('div', { class: 'row-links' },
    el('button', { type: 'button', class: 'link', data: { act: 'show-file' }, title: 'Show the camera original in File Explorer', text: 'Original' }),
    el('button', { type: 'button', class: 'link', data: { act: 'show-proxy' }, title: 'Show the proxy in File Explorer', text: 'Proxy', disabled: !it.has_proxy }),
    el('button', { type: 'button', class: 'link', data: { act: 'remove' }, title: 'Remove from this list (files are not deleted)', text: 'Remove', disabled: it.state === 'working' })));
  const tr = el('tr', { data: { id: it.id } }, el('td', { class: 'pick' }, box), name, tech, size, status, links);
  return { tr, box };
}

function targets(v) {
  return page.selected.size ? v.items.filter((it) => page.selected.has(it.id)) : v.items;
}

// Selection marks, the header box and the toolbar, which all follow the selection.
function renderSelection(v, shown) {
  for (const entry of rowCache.values()) markSelected(entry);
  const shownPicked = shown.filter((it) => page.selected.has(it.id)).length;
  const all = $('pick-all');
  all.checked = shown.length > 0 && shownPicked === shown.length;
  all.indeterminate = shownPicked > 0 && shownPicked < shown.length;

  const t = v.totals;
  const run = $('run');
  run.textContent = v.running ? 'Pause uploads' : 'Resume';
  run.disabled = t.working + t.waiting === 0 && !v.running;

  const main = $('main-action');
  main.textContent = (v.local_only ? 'Make proxies' : 'Make proxies & upload') + (page.selected.size ? ' (' + page.selected.size + ')' : '');
  const set = targets(v);
  const failedOrLocal = set.some((it) => it.state === 'failed' || (it.state === 'local' && !v.local_only));
  const waiting = set.some((it) => it.state === 'waiting');
  main.disabled = pipelineBusy(v) ? !failedOrLocal : !(failedOrLocal || (waiting && !v.running));

  $('export').disabled = !v.items.some((it) => it.res || it.timecode || it.rate);
  $('relink').disabled = v.items.length === 0;
  $('clear-finished').disabled = t.done + t.local === 0;
}

// The list's and the toolbar's controls; render draws the whole page again (another tab was chosen).
export function initClips({ render }) {
  // Scrolling and resizing bring other rows into view.
  $('table-wrap').addEventListener('scroll', requestFrameDraw, { passive: true });
  // Tab onto the first or last drawn row brings its neighbours at once, so the next Tab finds
  // them however soon it comes.
  $('rows').addEventListener('focusin', (e) => {
    const tr = e.target.closest('tr');
    if (!page.view || !page.view.signed_in || (tr !== $('rows').firstElementChild && tr !== $('rows').lastElementChild)) return;
    tr.scrollIntoView({ block: 'nearest' }); // where focusing it would scroll anyway, but now
    drawList(null);
  });
  new ResizeObserver(requestFrameDraw).observe($('table-wrap'));

  $('tabs').addEventListener('click', (e) => {
    const tab = e.target.closest('.tab');
    if (!tab) return;
    if (page.filter !== tab.dataset.filter) list.toTop = true;
    page.filter = tab.dataset.filter;
    render();
  });
  $('run').addEventListener('click', () => send(page.view && page.view.running ? 'pause' : 'start'));
  $('main-action').addEventListener('click', async () => {
    let r;
    try {
      r = await call('makeAndUpload', { ids: [...page.selected] });
    } catch {
      return;
    }
    const parts = [];
    if (r && r.sent > 0) parts.push(r.sent + ' proxy upload' + s(r.sent) + ' started');
    if (r && r.retried > 0) parts.push(r.retried + ' clip' + s(r.retried) + ' retried');
    if (parts.length) toast(parts.join(', ') + '.', 'ok');
  });
  $('relink').addEventListener('click', async () => {
    let r;
    try {
      r = await call('relink');
    } catch {
      return;
    }
    if (!r) return;
    // `checked` counts every clip when none is missing; only a missing one was looked for.
    if (!r.relinked && !r.missing) {
      toast('Every camera original is where Ostrel expects it.', 'ok');
      return;
    }
    let text = r.relinked + ' of ' + r.checked + ' missing original' + s(r.checked) + ' found.';
    if (r.missing > 0) text += ' ' + r.missing + ' still missing — choose another folder to look in.';
    toast(text, r.missing > 0 ? 'warn' : 'ok');
  });
  $('export').addEventListener('click', async () => {
    let r;
    try {
      r = await call('exportEdit', { ids: [...page.selected], proxies: page.exportProxies });
    } catch {
      return;
    }
    if (!r) return;
    toast('Exported ' + r.clips + ' clip' + s(r.clips) + ' for editing: ' + r.path +
      '. In DaVinci Resolve use File → Import → Timeline; in Premiere Pro, File → Import.', 'ok');
  });
  $('clear-finished').addEventListener('click', () => send('clearFinished'));

  $('pick-all').addEventListener('change', () => {
    if (!page.view) return;
    const shown = page.view.items.filter(FILTERS[page.filter]);
    const all = shown.length > 0 && shown.every((it) => page.selected.has(it.id));
    for (const it of shown) {
      if (all) page.selected.delete(it.id);
      else page.selected.add(it.id);
    }
    renderSelection(page.view, shown);
  });

  $('rows').addEventListener('click', (e) => {
    const target = e.target.closest('[data-act]');
    if (!target || target.disabled) return;
    const id = target.closest('tr').dataset.id;
    switch (target.dataset.act) {
      case 'pick':
        if (target.checked) page.selected.add(id);
        else page.selected.delete(id);
        renderSelection(page.view, page.view.items.filter(FILTERS[page.filter]));
        break;
      case 'retry': send('retry', { id }); break;
      case 'show-file': send('showFile', { id }); break;
      case 'show-proxy': send('showProxy', { id }); break;
      case 'remove':
        page.selected.delete(id);
        send('remove', { id });
        break;
    }
  });
}
