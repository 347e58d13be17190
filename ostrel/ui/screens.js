// The two screens the page shows: the welcome card before sign-in, and the work screen (header,
// sidebar, notice line, activity panel and the clip list) after; with the controls they carry.
import { call, send } from './bridge.js';
import { listGeometry, pipelineBusy, renderClips } from './clips.js';
import { askConfirm, onSubmit, show } from './dialogs.js';
import { $, el, setOptions } from './dom.js';
import { openBrief } from './roughcut.js';
import { page } from './state.js';
import { toast } from './toast.js';

// Settings requests the program has not answered yet, and the count of views a changed setting
// waits past: until then a pushed view was built before the change and would put the old value back.
let settingsInFlight = 0;
// The rough cut whose button's request is running: its button stays off until the answer, even
// when a state push draws the row again.
let rcActing = null;
let settingsHeldUntil = -1;

// Draws the page from the last state view.
export function render() {
  const v = page.view;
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

  $('folder').disabled = !chosen;

  // A setting the user has just changed keeps the user's value until a view carries it.
  if (!settingsInFlight && page.views > settingsHeldUntil) renderSettings(v);

  for (const id of ['add-files', 'add-folder', 'import-timeline', 'rough-cut-now']) $(id).disabled = !chosen;
  $('proxy-dir').textContent = v.proxy_dir || '—';
  $('summary').textContent = v.summary || '';
  $('version').textContent = 'Ostrel ' + v.version;
}

function renderSettings(v) {
  setOptions($('folder'), [[0, 'Library (no folder)']].concat(
    (v.folders || []).map((f) => [f.id, (f.parent_id ? '— ' : '') + f.name])), v.folder_id);
  setOptions($('preset'), [[540, '540p draft proxy (fastest upload)'], [720, '720p proxy (recommended)'],
    [1080, '1080p proxy (sharpest)']], v.preset);
  setOptions($('asset-type'), v.asset_types.map(([k, l]) => [k, l]), v.asset_type);
  setOptions($('mode'), [['upload', 'Just upload them'], ['automatic', 'Upload and make an AI rough cut (£25)']], v.mode);
  $('upload').checked = !v.local_only;
}

async function changeSetting(params) {
  settingsInFlight++;
  let taken = true;
  try {
    await call('settings', params);
  } catch {
    taken = false; // shown; the last view still holds the program's settings
  }
  settingsInFlight--;
  if (taken) settingsHeldUntil = page.views;
  else render();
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
  if (!n || n.text === page.dismissed) {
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

function renderActivity(v) {
  const rows = [];
  const a = v.automation;
  if (a) {
    const buttons = [];
    if (a.action) {
      buttons.push(el('button', { type: 'button', class: 'btn small primary', data: { act: 'rc-action' }, text: a.action, disabled: rcActing === a.id }));
    }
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
  const key = JSON.stringify([a, rcActing, (v.imports || []).slice(-2)]);
  if (box.dataset.key === key) return;
  box.dataset.key = key;
  box.replaceChildren(...rows.map((r) => el('div', { class: 'act' },
    el('span', { class: 'act-kind', text: r.kind }),
    el('div', { class: 'act-main' }, el('div', { class: 'act-title', text: r.title }), el('div', { class: 'act-detail', text: r.detail })),
    el('div', { class: 'act-buttons' }, ...r.buttons))));
  box.hidden = rows.length === 0;
}

export function initScreens() {
  initHeader();
  initSidebar();
  initActivity();
}

function initHeader() {
  $('notice-close').addEventListener('click', () => {
    const n = page.view && noticeOf(page.view);
    page.dismissed = n ? n.text : '';
    $('notice').hidden = true;
  });

  $('sign-in').addEventListener('click', () => send('signIn'));
  $('cancel-sign-in').addEventListener('click', () => send('cancelSignIn'));
  $('sign-out').addEventListener('click', async () => {
    if (page.view && pipelineBusy(page.view)) {
      const ok = await askConfirm('Clips are still uploading. Sign out and stop them? They carry on when you sign in again.', 'Sign out');
      if (!ok) return;
    }
    send('signOut');
  });
  $('open-settings').addEventListener('click', () => {
    const v = page.view;
    if (!v) return;
    const u = v.user || {};
    $('set-user').textContent = u.email ? u.name + ' (' + u.email + ')' : u.name || '';
    $('set-site').textContent = v.site;
    $('set-proxies').textContent = v.proxy_dir;
    $('set-version').textContent = 'Ostrel ' + v.version;
    $('export-proxies').checked = page.exportProxies;
    show($('dlg-settings'));
  });
  $('export-proxies').addEventListener('change', (e) => { page.exportProxies = e.target.checked; });
  $('open-vornak').addEventListener('click', () => send('open', { url: page.view.site + '/student/dashboard.php' }));
  $('dlg-settings').querySelector('form').addEventListener('submit', (e) => {
    e.preventDefault();
    $('dlg-settings').close();
  });

  // Any button that carries an address opens it (the program opens only Vornak's own pages).
  document.addEventListener('click', (e) => {
    const b = e.target.closest('[data-url]');
    if (b && !b.disabled) send('open', { url: b.dataset.url });
  });
}

function initSidebar() {
  $('production').addEventListener('change', (e) => {
    const id = Number(e.target.value);
    if (id > 0) send('chooseProduction', { id });
  });
  $('refresh').addEventListener('click', async () => {
    try {
      await call('refresh');
      toast('Productions refreshed.', 'ok');
    } catch { /* shown */ }
  });
  $('folder').addEventListener('change', (e) => changeSetting({ folder_id: Number(e.target.value) }));
  $('preset').addEventListener('change', (e) => changeSetting({ preset: Number(e.target.value) }));
  $('asset-type').addEventListener('change', (e) => changeSetting({ asset_type: e.target.value }));
  $('mode').addEventListener('change', (e) => changeSetting({ mode: e.target.value }));
  $('upload').addEventListener('change', (e) => changeSetting({ upload: e.target.checked }));
  $('proxy-open').addEventListener('click', () => send('proxyDirOpen'));
  $('proxy-change').addEventListener('click', () => send('proxyDirChange'));

  $('new-production').addEventListener('click', async () => {
    let types;
    try {
      types = await call('productionTypes');
    } catch {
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
    } catch {
      /* the dialog stays open to correct and retry */
    } finally {
      button.disabled = false;
    }
  });
}

function initActivity() {
  $('activity').addEventListener('click', async (e) => {
    const b = e.target.closest('[data-act]');
    if (!b || !page.view || !page.view.automation) return;
    const a = page.view.automation;
    if (b.dataset.act === 'rc-action') {
      // One request per click: "Pay…" must not open a second checkout while the first is on its way.
      if (rcActing === a.id) return;
      rcActing = a.id;
      render();
      let r;
      try {
        r = await call('rcAction', { id: a.id });
      } catch {
        return;
      } finally {
        rcActing = null;
        render();
      }
      if (r && r.retry) openBrief(a.production_id, a.id);
      else if (r && r.detail) toast(r.detail, 'ok');
    } else if (b.dataset.act === 'rc-cancel') {
      const ok = await askConfirm('Stop the automatic rough cut? The clips keep uploading. A generation you paid for stays on the production.', 'Stop it');
      if (ok) send('rcCancel', { id: a.id });
    }
  });
}
