// Vornak Ostrel's page. It keeps nothing of its own beyond what it draws: every "state" event
// brings the whole picture, and every action is one request to the program.
(function () {
  'use strict';

  const api = window.vornakOstrel;
  if (!api) {
    const p = document.createElement('p');
    p.className = 'outside';
    p.textContent = 'This page only works inside Vornak Ostrel.';
    document.body.replaceChildren(p);
    return;
  }

  // ---- page-local state ----------------------------------------------------------------------
  let view = null;            // the last state view
  let filter = 'all';         // active tab
  let brief = null;           // the rcBegin reply whose brief is being edited
  let review = null;          // { request, reply } of the review being shown
  let check = null;           // the names-and-places check being shown
  let importToken = '';       // the timeline import being shown
  let pending = null;         // the prepared add waiting for a card name
  let dismissed = '';         // notice text the user hid
  let exportProxies = false;  // "Export for editing links to the proxies…"
  const selected = new Set(); // chosen clip ids

  const $ = (id) => document.getElementById(id);
  const s = (n) => (n === 1 ? '' : 's');
  const plainError = (err) => (err && err.message) || String(err);

  // One way to the program: a failure shows as a warning toast unless the call is quiet, and is
  // passed on so the caller can keep its dialog open.
  function call(method, params, quiet) {
    return api.call(method, params).catch((err) => {
      if (!quiet) toast(plainError(err), 'warn');
      throw err;
    });
  }
  // For controls whose failure needs nothing beyond the toast.
  function send(method, params) {
    return call(method, params).catch(() => undefined);
  }

  function el(tag, props, ...kids) {
    const e = document.createElement(tag);
    if (props) {
      for (const [k, v] of Object.entries(props)) {
        if (v === undefined || v === null || v === false) continue;
        if (k === 'class') e.className = v;
        else if (k === 'text') e.textContent = v;
        else if (k === 'data') Object.assign(e.dataset, v);
        else if (k === 'disabled' || k === 'checked' || k === 'hidden') e[k] = true;
        else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
        else e.setAttribute(k, v);
      }
    }
    for (const k of kids) if (k !== null && k !== undefined && k !== false) e.append(k);
    return e;
  }

  // ---- toasts ----------------------------------------------------------------------------------
  function toast(text, kind) {
    kind = kind || 'ok';
    const t = el('div', { class: 'toast ' + kind, role: kind === 'ok' ? 'status' : 'alert', text });
    const gone = () => t.remove();
    t.addEventListener('click', gone);
    $('toasts').append(t);
    setTimeout(gone, kind === 'warn' || kind === 'bad' ? 8000 : 5000);
  }

  // ---- dialogs ---------------------------------------------------------------------------------
  const dialogOpen = () => document.querySelector('dialog[open]') !== null;

  for (const dlg of document.querySelectorAll('dialog')) {
    for (const b of dlg.querySelectorAll('[data-close]')) b.addEventListener('click', () => dlg.close());
  }
  // Forms never navigate (the page allows no form targets); each dialog handles its own submit.
  function onSubmit(formId, fn) {
    $(formId).addEventListener('submit', (e) => {
      e.preventDefault();
      fn();
    });
  }
  function show(dlg) {
    if (!dlg.open) dlg.showModal();
  }

  let confirmAnswer = null;
  // The page's own question box; resolves true for OK.
  function askConfirm(text, okLabel) {
    const dlg = $('dlg-confirm');
    $('confirm-text').textContent = text;
    $('confirm-ok').textContent = okLabel || 'OK';
    if (confirmAnswer) confirmAnswer(false);
    return new Promise((resolve) => {
      confirmAnswer = resolve;
      show(dlg);
    });
  }
  $('dlg-confirm').querySelector('form').addEventListener('submit', (e) => {
    e.preventDefault();
    const answer = confirmAnswer;
    confirmAnswer = null;
    $('dlg-confirm').close();
    if (answer) answer(true);
  });
  $('dlg-confirm').addEventListener('close', () => {
    const answer = confirmAnswer;
    confirmAnswer = null;
    if (answer) answer(false);
  });

  // ---- drawing ---------------------------------------------------------------------------------
  function render() {
    const v = view;
    if (!v) return;
    // Read before anything changes, while the last frame's layout still holds: reading it after
    // the changes below would lay the whole page out once more.
    const at = v.signed_in ? listGeometry() : null;
    renderHeader(v);
    $('welcome').hidden = v.signed_in;
    $('work').hidden = !v.signed_in;
    if (!v.signed_in) {
      renderWelcome(v);
      return;
    }
    renderSidebar(v);
    renderNotice(v);
    renderActivity(v);
    renderClips(v, at);
  }

  function pipelineBusy(v) {
    return v.running && v.totals.working + v.totals.waiting > 0;
  }

  function renderHeader(v) {
    const pill = $('pill');
    if (!v.signed_in) {
      pill.textContent = 'Not signed in';
      pill.className = 'pill';
    } else if (v.notice && v.notice_kind === 'warn') {
      pill.textContent = 'Check connection';
      pill.className = 'pill warn';
    } else {
      pill.textContent = 'Connected to Vornak';
      pill.className = 'pill ok';
    }
    const name = v.signed_in && v.user ? v.user.name : '';
    $('user-name').textContent = name;
    $('user-name').hidden = !name;
    $('open-settings').hidden = !v.signed_in;
    $('sign-out').hidden = !v.signed_in;
    const busy = v.signed_in && pipelineBusy(v);
    $('overall').hidden = !busy;
    if (busy) $('overall-fill').style.width = Math.round(Math.min(1, Math.max(0, v.overall)) * 1000) / 10 + '%';
  }

  function renderWelcome(v) {
    const n = $('welcome-notice');
    n.textContent = v.notice || '';
    n.hidden = !v.notice;
    $('sign-in-idle').hidden = v.signing_in;
    $('sign-in-waiting').hidden = !v.signing_in;
  }

  // Rebuilds a list only when its options changed, so an open list is not disturbed by pushes.
  function setOptions(select, options, value) {
    const key = JSON.stringify(options);
    if (select.dataset.key !== key) {
      select.replaceChildren(...options.map(([val, label]) => el('option', { value: String(val), text: label })));
      select.dataset.key = key;
    }
    const want = String(value);
    if (select.value !== want) {
      const has = options.some(([val]) => String(val) === want);
      select.value = has ? want : options.length ? String(options[0][0]) : '';
    }
  }

  function chosenProduction(v) {
    return v.productions.find((p) => p.id === v.production_id) || null;
  }

  function renderSidebar(v) {
    const chosen = chosenProduction(v);
    let prods;
    if (!v.productions.length) prods = [[0, 'No productions can take video yet']];
    else {
      prods = v.productions.map((p) => [p.id, p.title]);
      if (!chosen) prods.unshift([0, 'Choose a production…']);
    }
    setOptions($('production'), prods, chosen ? chosen.id : 0);

    const folders = [[0, 'Library (no folder)']].concat(
      (v.folders || []).map((f) => [f.id, (f.parent_id ? '— ' : '') + f.name]));
    setOptions($('folder'), folders, v.folder_id);
    $('folder').disabled = !chosen;

    setOptions($('preset'), [[540, '540p draft proxy (fastest upload)'], [720, '720p proxy (recommended)'],
      [1080, '1080p proxy (sharpest)']], v.preset);
    setOptions($('asset-type'), v.asset_types.map(([k, l]) => [k, l]), v.asset_type);
    setOptions($('mode'), [['upload', 'Just upload them'], ['automatic', 'Upload and make an AI rough cut (£25)']], v.mode);
    $('upload').checked = !v.local_only;

    for (const id of ['add-files', 'add-folder', 'import-timeline', 'rough-cut-now']) $(id).disabled = !chosen;
    $('proxy-dir').textContent = v.proxy_dir || '—';
    $('summary').textContent = v.summary || '';
    $('version').textContent = 'Ostrel ' + v.version;
  }

  function noticeOf(v) {
    if (v.tools_error) return { text: v.tools_error, kind: 'warn' };
    if (v.notice) return { text: v.notice, kind: v.notice_kind || 'info' };
    if (v.upgrade) {
      return {
        text: v.upgrade.message + ' Video upload, the Cut Room and AI Rough Cut are part of it.',
        kind: 'info',
        url: v.upgrade.pricing_url,
      };
    }
    if (v.local_only && v.mode === 'automatic') {
      return {
        text: 'Uploading is switched off, so the AI rough cut waits until you tick “Upload proxies to Video Review”.',
        kind: 'info',
      };
    }
    return null;
  }

  function renderNotice(v) {
    const n = noticeOf(v);
    const box = $('notice');
    if (!n || n.text === dismissed) {
      box.hidden = true;
      return;
    }
    const key = JSON.stringify(n);
    if (box.dataset.key !== key) {
      box.dataset.key = key;
      box.className = 'notice-line ' + n.kind;
      const parts = [document.createTextNode(n.text)];
      if (n.url) parts.push(' ', el('button', { type: 'button', class: 'link', data: { url: n.url }, text: 'See the plans' }));
      $('notice-text').replaceChildren(...parts);
    }
    box.hidden = false;
  }
  $('notice-close').addEventListener('click', () => {
    const n = view && noticeOf(view);
    dismissed = n ? n.text : '';
    $('notice').hidden = true;
  });

  function renderActivity(v) {
    const rows = [];
    const a = v.automation;
    if (a) {
      const buttons = [];
      if (a.action) buttons.push(el('button', { type: 'button', class: 'btn small primary', data: { act: 'rc-action' }, text: a.action }));
      if (a.script_url) buttons.push(el('button', { type: 'button', class: 'btn small', data: { url: a.script_url }, text: 'As-cut script' }));
      if (a.transcript_url) buttons.push(el('button', { type: 'button', class: 'btn small', data: { url: a.transcript_url }, text: 'Transcript' }));
      if (a.project_url) buttons.push(el('button', { type: 'button', class: 'btn small', data: { url: a.project_url }, text: 'Open in the Cut Room' }));
      if (a.can_cancel) buttons.push(el('button', { type: 'button', class: 'btn small ghost', data: { act: 'rc-cancel' }, text: 'Cancel' }));
      rows.push({ kind: 'AI rough cut', title: a.production, detail: a.detail, buttons });
    }
    for (const imp of (v.imports || []).slice(-2)) {
      const buttons = [];
      if (imp.status === 'done' && imp.project_url) {
        buttons.push(el('button', { type: 'button', class: 'btn small', data: { url: imp.project_url }, text: 'Open in the Cut Room' }));
      }
      rows.push({ kind: 'Timeline', title: imp.name, detail: imp.detail, buttons });
    }
    const box = $('activity');
    const key = JSON.stringify([a, (v.imports || []).slice(-2)]);
    if (box.dataset.key === key) return;
    box.dataset.key = key;
    box.replaceChildren(...rows.map((r) => el('div', { class: 'act' },
      el('span', { class: 'act-kind', text: r.kind }),
      el('div', { class: 'act-main' }, el('div', { class: 'act-title', text: r.title }), el('div', { class: 'act-detail', text: r.detail })),
      el('div', { class: 'act-buttons' }, ...r.buttons))));
    box.hidden = rows.length === 0;
  }

  const FILTERS = {
    all: () => true,
    working: (it) => it.state === 'working' || it.state === 'waiting',
    failed: (it) => it.state === 'failed',
    done: (it) => it.state === 'done' || it.state === 'duplicate' || it.state === 'local',
  };

  function renderClips(v, at) {
    const ids = new Set(v.items.map((it) => it.id));
    for (const id of [...selected]) if (!ids.has(id)) selected.delete(id);

    const counts = {
      all: v.items.length,
      working: v.totals.working + v.totals.waiting,
      failed: v.totals.failed,
      done: v.totals.done + v.totals.local,
    };
    for (const tab of document.querySelectorAll('.tab')) {
      const f = tab.dataset.filter;
      tab.classList.toggle('active', f === filter);
      tab.setAttribute('aria-selected', f === filter ? 'true' : 'false');
      const count = tab.querySelector('.count');
      if (count.textContent !== String(counts[f])) count.textContent = String(counts[f]);
    }

    const shown = v.items.filter(FILTERS[filter]);
    $('table').hidden = v.items.length === 0 || shown.length === 0;
    $('empty').hidden = v.items.length !== 0;
    $('nothing').hidden = v.items.length === 0 || shown.length !== 0;
    list.shown = shown;
    list.ids = ids;
    list.multi = v.productions.length > 1;
    drawList(at);
    renderSelection(v, shown);
  }

  // ---- the clip list ---------------------------------------------------------------------------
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
  function listGeometry() {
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
    // Rows taller or shorter than guessed may leave part of the view without rows: draw again
    // before the next frame is painted.
    if (changed && (tops[first] > scrolled || (end < shown.length && tops[end] < scrolled + viewH))) requestFrameDraw();
  }

  let frameDraw = 0;
  function requestFrameDraw() {
    if (frameDraw) return;
    frameDraw = requestAnimationFrame(() => {
      frameDraw = 0;
      if (view && view.signed_in) drawList(null);
    });
  }
  // Scrolling and resizing bring other rows into view.
  $('table-wrap').addEventListener('scroll', requestFrameDraw, { passive: true });
  // Tab onto the first or last drawn row brings its neighbours at once, so the next Tab finds
  // them however soon it comes.
  $('rows').addEventListener('focusin', (e) => {
    const tr = e.target.closest('tr');
    if (!view || !view.signed_in || (tr !== $('rows').firstElementChild && tr !== $('rows').lastElementChild)) return;
    tr.scrollIntoView({ block: 'nearest' }); // where focusing it would scroll anyway, but now
    drawList(null);
  });
  new ResizeObserver(requestFrameDraw).observe($('table-wrap'));

  function markSelected(entry) {
    const on = selected.has(entry.id);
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
    return selected.size ? v.items.filter((it) => selected.has(it.id)) : v.items;
  }

  // Selection marks, the header box and the toolbar, which all follow the selection.
  function renderSelection(v, shown) {
    for (const entry of rowCache.values()) markSelected(entry);
    const shownPicked = shown.filter((it) => selected.has(it.id)).length;
    const all = $('pick-all');
    all.checked = shown.length > 0 && shownPicked === shown.length;
    all.indeterminate = shownPicked > 0 && shownPicked < shown.length;

    const t = v.totals;
    const run = $('run');
    run.textContent = v.running ? 'Pause uploads' : 'Resume';
    run.disabled = t.working + t.waiting === 0 && !v.running;

    const main = $('main-action');
    main.textContent = (v.local_only ? 'Make proxies' : 'Make proxies & upload') + (selected.size ? ' (' + selected.size + ')' : '');
    const set = targets(v);
    const failedOrLocal = set.some((it) => it.state === 'failed' || (it.state === 'local' && !v.local_only));
    const waiting = set.some((it) => it.state === 'waiting');
    main.disabled = pipelineBusy(v) ? !failedOrLocal : !(failedOrLocal || (waiting && !v.running));

    $('export').disabled = !v.items.some((it) => it.res || it.timecode || it.rate);
    $('relink').disabled = v.items.length === 0;
    $('clear-finished').disabled = t.done + t.local === 0;
  }

  // ---- events from the program -----------------------------------------------------------------
  api.on('state', (data) => {
    view = data;
    render();
  });
  api.on('toast', (data) => toast(data.text, data.kind));
  api.on('pending', (data) => openCard(data));
  // The offer comes while the card-name dialog that caused it is still closing: it waits for it.
  let offer = null;
  api.on('rc_offer', (data) => {
    if (!dialogOpen()) openBrief(data.production_id, '');
    else if ($('dlg-card').open) offer = data;
  });
  api.on('confirm', (data) => openNames(data));
  api.on('rc_done', (data) => toast('The rough cut for “' + data.production + '” is ready in the Cut Room.', 'ok'));
  api.on('batch_done', (data) => {
    if (!dialogOpen()) openDone(data);
  });

  // ---- header and welcome ------------------------------------------------------------------
  $('sign-in').addEventListener('click', () => send('signIn'));
  $('cancel-sign-in').addEventListener('click', () => send('cancelSignIn'));
  $('sign-out').addEventListener('click', async () => {
    if (view && pipelineBusy(view)) {
      const ok = await askConfirm('Clips are still uploading. Sign out and stop them? They carry on when you sign in again.', 'Sign out');
      if (!ok) return;
    }
    send('signOut');
  });
  $('open-settings').addEventListener('click', () => {
    const v = view;
    if (!v) return;
    const u = v.user || {};
    $('set-user').textContent = u.email ? u.name + ' (' + u.email + ')' : u.name || '';
    $('set-site').textContent = v.site;
    $('set-proxies').textContent = v.proxy_dir;
    $('set-version').textContent = 'Ostrel ' + v.version;
    $('export-proxies').checked = exportProxies;
    show($('dlg-settings'));
  });
  $('export-proxies').addEventListener('change', (e) => { exportProxies = e.target.checked; });
  $('open-vornak').addEventListener('click', () => send('open', { url: view.site + '/student/dashboard.php' }));
  $('dlg-settings').querySelector('form').addEventListener('submit', (e) => {
    e.preventDefault();
    $('dlg-settings').close();
  });

  // Any button that carries an address opens it (the program opens only Vornak's own pages).
  document.addEventListener('click', (e) => {
    const b = e.target.closest('[data-url]');
    if (b && !b.disabled) send('open', { url: b.dataset.url });
  });

  // ---- sidebar -------------------------------------------------------------------------------
  $('production').addEventListener('change', (e) => {
    const id = Number(e.target.value);
    if (id > 0) send('chooseProduction', { id });
  });
  $('refresh').addEventListener('click', async () => {
    try {
      await call('refresh');
      toast('Productions refreshed.', 'ok');
    } catch (_) { /* shown */ }
  });
  $('folder').addEventListener('change', (e) => send('settings', { folder_id: Number(e.target.value) }));
  $('preset').addEventListener('change', (e) => send('settings', { preset: Number(e.target.value) }));
  $('asset-type').addEventListener('change', (e) => send('settings', { asset_type: e.target.value }));
  $('mode').addEventListener('change', (e) => send('settings', { mode: e.target.value }));
  $('upload').addEventListener('change', (e) => send('settings', { upload: e.target.checked }));
  $('proxy-open').addEventListener('click', () => send('proxyDirOpen'));
  $('proxy-change').addEventListener('click', () => send('proxyDirChange'));

  $('new-production').addEventListener('click', async () => {
    let types;
    try {
      types = await call('productionTypes');
    } catch (_) {
      return;
    }
    const list = (types || []).map((t) => [t.key, t.label]);
    const sel = $('prod-type');
    setOptions(sel, list, list.some(([k]) => k === 'documentary') ? 'documentary' : list.length ? list[0][0] : '');
    $('prod-title').value = '';
    $('prod-create').disabled = false;
    show($('dlg-production'));
    $('prod-title').focus();
  });
  onSubmit('production-form', async () => {
    const button = $('prod-create');
    if (button.disabled) return;
    button.disabled = true;
    try {
      const p = await call('createProduction', { title: $('prod-title').value, type: $('prod-type').value });
      $('dlg-production').close();
      toast('Created “' + (p && p.title ? p.title : $('prod-title').value.trim()) + '”.', 'ok');
    } catch (_) {
      /* the dialog stays open to correct and retry */
    } finally {
      button.disabled = false;
    }
  });

  // ---- adding footage ------------------------------------------------------------------------
  async function pick(method) {
    let add;
    try {
      add = await call(method);
    } catch (_) {
      return;
    }
    if (add) openCard(add);
  }
  $('add-files').addEventListener('click', () => pick('addFiles'));
  $('add-folder').addEventListener('click', () => pick('addFolder'));

  let cardConfirmed = false;
  function openCard(add) {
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
    } catch (_) {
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

  // ---- toolbar and table -----------------------------------------------------------------------
  $('tabs').addEventListener('click', (e) => {
    const tab = e.target.closest('.tab');
    if (!tab) return;
    if (filter !== tab.dataset.filter) list.toTop = true;
    filter = tab.dataset.filter;
    render();
  });
  $('run').addEventListener('click', () => send(view && view.running ? 'pause' : 'start'));
  $('main-action').addEventListener('click', async () => {
    let r;
    try {
      r = await call('makeAndUpload', { ids: [...selected] });
    } catch (_) {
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
    } catch (_) {
      return;
    }
    if (!r) return;
    if (!r.checked) {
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
      r = await call('exportEdit', { ids: [...selected], proxies: exportProxies });
    } catch (_) {
      return;
    }
    if (!r) return;
    toast('Exported ' + r.clips + ' clip' + s(r.clips) + ' for editing: ' + r.path +
      '. In DaVinci Resolve use File → Import → Timeline; in Premiere Pro, File → Import.', 'ok');
  });
  $('clear-finished').addEventListener('click', () => send('clearFinished'));

  $('pick-all').addEventListener('change', () => {
    if (!view) return;
    const shown = view.items.filter(FILTERS[filter]);
    const all = shown.length > 0 && shown.every((it) => selected.has(it.id));
    for (const it of shown) {
      if (all) selected.delete(it.id);
      else selected.add(it.id);
    }
    renderSelection(view, shown);
  });

  $('rows').addEventListener('click', (e) => {
    const target = e.target.closest('[data-act]');
    if (!target || target.disabled) return;
    const id = target.closest('tr').dataset.id;
    switch (target.dataset.act) {
      case 'pick':
        if (target.checked) selected.add(id);
        else selected.delete(id);
        renderSelection(view, view.items.filter(FILTERS[filter]));
        break;
      case 'retry': send('retry', { id }); break;
      case 'show-file': send('showFile', { id }); break;
      case 'show-proxy': send('showProxy', { id }); break;
      case 'remove':
        selected.delete(id);
        send('remove', { id });
        break;
    }
  });

  // ---- activity panel --------------------------------------------------------------------------
  $('activity').addEventListener('click', async (e) => {
    const b = e.target.closest('[data-act]');
    if (!b || !view || !view.automation) return;
    const a = view.automation;
    if (b.dataset.act === 'rc-action') {
      let r;
      try {
        r = await call('rcAction', { id: a.id });
      } catch (_) {
        return;
      }
      if (r && r.retry) openBrief(a.production_id, a.id);
      else if (r && r.detail) toast(r.detail, 'ok');
    } else if (b.dataset.act === 'rc-cancel') {
      const ok = await askConfirm('Stop the automatic rough cut? The clips keep uploading. A generation you paid for stays on the production.', 'Stop it');
      if (ok) send('rcCancel', { id: a.id });
    }
  });

  // ---- timeline import -------------------------------------------------------------------------
  $('import-timeline').addEventListener('click', async () => {
    let r;
    try {
      r = await call('importOpen');
    } catch (_) {
      return;
    }
    if (r) openImport(r);
  });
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
  $('import-find').addEventListener('click', async () => {
    try {
      const r = await call('importFind', { token: importToken });
      if (r) openImport(r);
    } catch (_) { /* stays open */ }
  });
  onSubmit('import-form', async () => {
    try {
      const r = await call('importConfirm', { token: importToken });
      $('dlg-import').close();
      toast('Timeline queued: ' + r.queued + ' clip' + s(r.queued) + ' to upload, ' + r.already + ' already in Vornak.', 'ok');
    } catch (_) { /* stays open */ }
  });
  $('dlg-import').addEventListener('close', () => { importToken = ''; });

  // ---- rough cut: brief and review ---------------------------------------------------------------
  $('rough-cut-now').addEventListener('click', () => {
    if (view) openBrief(view.production_id, '');
  });

  async function openBrief(productionId, autoId) {
    let r;
    try {
      r = await call('rcBegin', { production_id: productionId, auto_id: autoId });
    } catch (_) {
      return;
    }
    if (!r) return;
    if (r.existing) {
      toast(r.existing.production + ': ' + r.existing.detail, 'ok');
      return;
    }
    brief = r;
    const b = r.brief || {};
    const options = b.options || {};
    $('brief-intro').textContent = r.production + ' · ' + (r.footage ? r.footage.label : '') + '. Vornak listens to and ' +
      'watches every clip, cuts a film to your brief, and lets you check the people and places before it builds it.';
    const fields = (r.fields || []).map((f) => {
      let value = options[f.key] !== undefined ? String(options[f.key]) : String(f.default);
      if (f.key === 'running_minutes' && b.target_minutes > 0) value = String(b.target_minutes);
      const choices = (f.choices || []).map((c) => [c.key, c.label]);
      if (!choices.some(([k]) => k === value)) choices.unshift([value, value]);
      const sel = el('select', { id: 'brief-f-' + f.key, data: { key: f.key } });
      setOptions(sel, choices, value);
      return el('div', null, el('label', { class: 'label', for: 'brief-f-' + f.key, text: f.label }), sel);
    });
    $('brief-fields').replaceChildren(...fields);
    const langs = (r.languages || []).map((l) => [l.key, l.label]);
    const lang = b.language || 'en';
    if (!langs.some(([k]) => k === lang)) langs.unshift([lang, lang]);
    setOptions($('brief-language'), langs, lang);
    $('brief-title').value = options.title || '';
    $('brief-story').value = b.story || '';
    $('brief-people').value = options.known_people || '';
    $('brief-must').value = b.must_use || '';
    $('brief-all').checked = !!b.all_footage;
    show($('dlg-brief'));
  }

  function briefFromForm() {
    const options = {};
    for (const sel of $('brief-fields').querySelectorAll('select')) options[sel.dataset.key] = sel.value;
    options.title = $('brief-title').value;
    options.known_people = $('brief-people').value;
    return {
      story: $('brief-story').value,
      must_use: $('brief-must').value,
      language: $('brief-language').value,
      options,
      all_footage: $('brief-all').checked,
      target_minutes: 0,
    };
  }

  onSubmit('brief-form', async () => {
    if (!brief) return;
    const request = { production_id: brief.production_id, auto_id: brief.auto_id || '', brief: briefFromForm(), accept: false };
    let r;
    try {
      r = await call('rcReview', request);
    } catch (_) {
      return;
    }
    review = { request, reply: r };
    $('dlg-brief').close();
    openReview(r);
  });

  function openReview(r) {
    $('review-rows').replaceChildren(...(r.rows || []).flatMap(([label, value]) => [el('dt', { text: label }), el('dd', { text: value })]));
    const texts = [];
    if (r.story) texts.push(el('span', { class: 'label', text: 'Story' }), el('p', { text: r.story }));
    if (r.people) texts.push(el('span', { class: 'label', text: 'People' }), el('p', { text: r.people }));
    if (r.must_use) texts.push(el('span', { class: 'label', text: 'Must be in it' }), el('p', { text: r.must_use }));
    $('review-texts').replaceChildren(...texts);
    $('review-pay').textContent = r.pay || '';
    const needsTerms = !!r.needs_terms;
    $('review-terms-row').hidden = !needsTerms;
    $('review-terms').checked = false;
    if (r.terms && r.terms.label) $('review-terms-link').textContent = r.terms.label;
    $('review-confirm').textContent = r.button || 'Confirm';
    $('review-confirm').disabled = needsTerms;
    show($('dlg-review'));
  }
  $('review-terms').addEventListener('change', (e) => {
    $('review-confirm').disabled = !e.target.checked;
  });
  $('review-terms-link').addEventListener('click', () => {
    const t = review && review.reply.terms;
    if (t && t.url) send('open', { url: t.url });
  });
  $('review-back').addEventListener('click', () => {
    $('dlg-review').close();
    show($('dlg-brief'));
  });
  onSubmit('review-form', async () => {
    if (!review) return;
    const request = Object.assign({}, review.request, {
      brief: review.reply.brief || review.request.brief,
      accept: $('review-terms').checked,
    });
    let r;
    try {
      r = await call('rcConfirm', request);
    } catch (_) {
      return;
    }
    $('dlg-review').close();
    review = null;
    brief = null;
    toast(r && r.paying
      ? 'The payment page has opened in your browser. Uploading carries on, and the rough cut starts once Vornak confirms the payment.'
      : 'Automatic rough cut started.', 'ok');
  });

  // ---- rough cut: names and places --------------------------------------------------------------
  function openNames(d) {
    check = d;
    $('names-intro').textContent = 'Vornak has watched the footage of “' + d.production + '”. Check the people and places ' +
      'it found before it builds the rough cut.';
    $('names-title').value = d.title || '';
    $('names-logline').textContent = d.logline || '';
    const people = (d.people || []).map((p) => el('div', { class: 'name-row', data: { id: p.id }, title: (p.low ? 'Not sure — ' : '') + (p.evidence || '') },
      el('input', { type: 'checkbox', class: 'include', checked: true, title: 'Include' }),
      el('input', { type: 'text', class: 'name' + (p.low ? ' low' : ''), maxlength: '80', value: p.name || '' }),
      el('input', { type: 'text', class: 'role', maxlength: '160', value: p.role || '', placeholder: 'Role' })));
    $('names-people').replaceChildren(...(people.length ? people
      : [el('p', { class: 'note', text: 'Nobody was named on camera. Speakers will be shown as VOICE in the script.' })]));
    const places = (d.places || []).map((l) => {
      const sel = el('select', { class: 'int-ext' });
      setOptions(sel, [['EXT', 'EXT'], ['INT', 'INT'], ['INT/EXT', 'INT/EXT']], ['EXT', 'INT', 'INT/EXT'].includes(l.int_ext) ? l.int_ext : 'EXT');
      return el('div', { class: 'place-row', data: { id: l.id } },
        el('input', { type: 'checkbox', class: 'include', checked: true, title: 'Include' }), sel,
        el('input', { type: 'text', class: 'name', maxlength: '120', value: l.name || '' }));
    });
    $('names-places').replaceChildren(...(places.length ? places : [el('p', { class: 'note', text: 'No places were identified.' })]));
    const questions = (d.questions || []).map((q) => el('label', { class: 'question', data: { id: q.id } },
      el('span', { text: q.question }), el('textarea', { rows: '2', maxlength: '1000' })));
    $('names-questions').replaceChildren(...questions);
    $('names-questions-box').hidden = questions.length === 0;
    $('names-notes').value = '';
    show($('dlg-names'));
  }
  onSubmit('names-form', async () => {
    if (!check) return;
    const people = [...$('names-people').querySelectorAll('.name-row')].map((row) => ({
      id: row.dataset.id,
      include: row.querySelector('.include').checked,
      name: row.querySelector('.name').value,
      role: row.querySelector('.role').value,
    }));
    const places = [...$('names-places').querySelectorAll('.place-row')].map((row) => ({
      id: row.dataset.id,
      include: row.querySelector('.include').checked,
      int_ext: row.querySelector('.int-ext').value,
      name: row.querySelector('.name').value,
    }));
    const answers = {};
    for (const q of $('names-questions').querySelectorAll('.question')) {
      const text = q.querySelector('textarea').value.trim();
      if (text) answers[q.dataset.id] = text;
    }
    try {
      await call('rcSubmitConfirm', {
        auto_id: check.auto_id, title: $('names-title').value, notes: $('names-notes').value, people, places, answers,
      });
    } catch (_) {
      return;
    }
    check = null;
    $('dlg-names').close();
  });
  function later() {
    if (!check) return;
    call('rcSubmitConfirm', { auto_id: check.auto_id, later: true }, true).catch(() => undefined);
    check = null;
  }
  $('names-later').addEventListener('click', () => {
    later();
    $('dlg-names').close();
  });
  $('dlg-names').addEventListener('close', later);

  // ---- batch done ------------------------------------------------------------------------------
  let done = null;
  function openDone(d) {
    done = d;
    $('done-text').textContent = 'Your clips are in “' + d.production + '”' + (d.failed > 0 ? ' (' + d.failed + ' need attention)' : '');
    show($('dlg-done'));
  }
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

  // ---- drag and drop ---------------------------------------------------------------------------
  // The program itself takes a dropped card or folder (the window turns the drop into a file
  // address it catches); the page only shows where to let go and refuses several items at once.
  let dragDepth = 0;
  const carriesFiles = (e) => !!e.dataTransfer && Array.prototype.includes.call(e.dataTransfer.types || [], 'Files');
  function hot(on) {
    $('dropzone').classList.toggle('hot', on);
    $('drop-overlay').hidden = !on;
  }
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

  // ---- start -------------------------------------------------------------------------------------
  api.call('hello').then((v) => {
    if (!view) {
      view = v;
      render();
    }
  }, (err) => toast(plainError(err), 'bad'));
})();
