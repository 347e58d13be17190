// Vornak for Windows' own page: one page, several views chosen by the address fragment. It keeps
// the full state the program gives for `hello`, the job list, and what the user is editing;
// every action is one request to the program.
import { api, call, send } from './bridge.js';
import { $, el, setOptions, when } from './dom.js';
import { drawJobs } from './jobs.js';
import { toast } from './toast.js';

const VIEWS = ['signin', 'home', 'render', 'card', 'backup', 'settings', 'jobs'];
const HOURS = [1, 3, 6, 12, 24];
const NOTES = {
  failed: 'Signing in did not finish. Try again.',
  cancelled: 'Vornak for Windows was not allowed. You can try again.',
  invalid: 'That sign-in was not from this app. Try again.',
};

const page = {
  state: null,     // the full state (trust app)
  jobs: [],
  jobLists: 0,     // how many job lists the program has pushed
  presets: null,   // loaded once
  cuts: null,      // reloaded each time the render view opens
  dests: null,     // the card copy's destinations being edited
  cutKey: '',      // the chosen cut, "prod/project"
  wanted: '',      // a cut the address asked for
};

if (api) start();
else show('nobridge');

function start() {
  api.on('state', () => refresh());
  api.on('backup', () => refresh());
  api.on('jobs', (jobs) => {
    page.jobLists += 1;
    const before = page.jobs.some((j) => j.state === 'running');
    page.jobs = Array.isArray(jobs) ? jobs : [];
    drawAllJobs();
    if (before && !page.jobs.some((j) => j.state === 'running')) refresh();
  });
  window.addEventListener('hashchange', () => route(true));
  wire();
  refresh();
}

// The full state, then the jobs. A job list the program pushed while the `jobs` request was on
// its way is at least as new as the reply, or followed by one that is, so that reply is dropped:
// it could show a finished job running again.
function refresh() {
  let listsBefore = 0;
  return call('hello', { page: location.pathname })
    .then((st) => {
      page.state = st;
      route(false);
      listsBefore = page.jobLists;
      return call('jobs');
    })
    .then((jobs) => {
      if (page.jobLists !== listsBefore) return;
      page.jobs = jobs || [];
      drawAllJobs();
    })
    .catch(() => undefined);
}

function show(view) {
  for (const v of [...VIEWS, 'nobridge']) $('view-' + v).hidden = v !== view;
}

// fragment → view name, its argument ("signin=failed") and further parts ("render/12/34").
function parseFragment() {
  const parts = (location.hash.replace(/^#/, '') || 'home').split('/');
  const [view, arg] = parts[0].split('=');
  return { view, arg: arg || '', rest: parts.slice(1) };
}

function route(opened) {
  const st = page.state;
  if (!st) return;
  let { view, arg, rest } = parseFragment();
  if (!st.signed_in) view = 'signin';
  else if (view === 'signin') view = 'home';
  $('bar').hidden = !st.signed_in;
  for (const a of document.querySelectorAll('.nav a')) a.classList.toggle('active', a.dataset.view === view);
  $('pill').textContent = st.online ? 'Online' : 'Offline';
  $('pill').className = 'pill ' + (st.online ? 'on' : 'off');
  show(VIEWS.includes(view) ? view : '');
  if (view === 'signin') drawSignIn(arg);
  if (view === 'home') drawHome();
  if (view === 'render') {
    if (rest.length >= 2) page.wanted = rest[0] + '/' + rest[1];
    if (opened || !page.cuts) loadRender();
    drawRender();
  }
  if (view === 'card') drawCard();
  if (view === 'backup') drawBackup();
  if (view === 'settings') drawSettings();
}

function drawAllJobs() {
  const j = page.jobs;
  drawJobs($('home-jobs'), j, { max: 5, empty: 'Nothing running.' });
  drawJobs($('render-jobs'), j, { kind: 'render', empty: 'No renders yet.' });
  drawJobs($('card-jobs'), j, { kind: 'offload', empty: 'No card copies yet.' });
  drawJobs($('backup-jobs'), j, { kind: 'backup', empty: 'No backups yet.' });
  drawJobs($('all-jobs'), j, { empty: 'Nothing yet.' });
}

function drawSignIn(arg) {
  const note = $('signin-note');
  note.textContent = NOTES[arg] || '';
  note.hidden = !NOTES[arg];
  $('signin').disabled = !page.state.online;
  $('signin-offline').hidden = page.state.online;
}

function drawHome() {
  const st = page.state;
  const first = st.user && st.user.name ? st.user.name.trim().split(/\s+/)[0] : '';
  $('hello').textContent = first ? 'Hello, ' + first : 'Vornak for Windows';
  $('offline-banner').hidden = st.online;
  const ok = st.backup && st.backup.last_ok;
  $('home-backup').textContent = ok && !ok.startsWith('0001')
    ? 'Last backed up ' + when(ok) + '.'
    : 'Your scripts, productions, cuts and footage, copied to this computer.';
}

// Changing a setting sends only what the user changed (the program applies it to its current
// settings, so nothing that changed meanwhile is undone), then asks for the full state again.
function changeSettings(changed) {
  return call('settings', changed).then(() => {
    toast('Saved.');
    return refresh();
  }, () => refresh());
}

// A change to a list of folders starts from the program's current list, not the page's copy: a
// card copy that finished meanwhile may have added to it.
function changeList(key, edit) {
  return call('hello', { page: location.pathname }).then((st) => {
    page.state = st;
    return changeSettings({ [key]: edit([...(st.settings[key] || [])]) });
  }, () => undefined);
}

function pickInto(title, start, apply) {
  call('pickFolder', { title, start }).then((r) => {
    if (r && r.path) apply(r.path);
  }, () => undefined);
}

// Render view
function cutKey(c) { return c.prod_id + '/' + c.project_id; }

function loadRender() {
  if (!page.presets) {
    call('presets').then((p) => {
      page.presets = p || [];
      drawRender();
    }, () => undefined);
  }
  call('cuts').then((cuts) => {
    page.cuts = cuts || [];
    drawRender();
  }, () => undefined);
}

function drawRender() {
  const sel = $('cut');
  const online = page.state.online;
  if (!page.cuts) {
    setOptions(sel, [['', 'Loading your cuts…']]);
  } else if (!page.cuts.length) {
    setOptions(sel, [['', 'No cuts yet — make one in the Cut Room']]);
  } else {
    const options = page.cuts.map((c) => [cutKey(c), c.production + ' — ' + c.title + (!online && c.offline ? ' (from backup)' : '')]);
    if (page.wanted && page.cuts.some((c) => cutKey(c) === page.wanted)) {
      page.cutKey = page.wanted;
      page.wanted = '';
      $('out').value = '';
    }
    if (!page.cuts.some((c) => cutKey(c) === page.cutKey)) page.cutKey = options[0][0];
    setOptions(sel, options, page.cutKey);
  }
  if (page.presets) setOptions($('preset'), page.presets.map((p) => [p.ID, p.Label]));
  const cut = chosenCut();
  let note = '';
  if (cut && online) note = `Saved ${when(cut.updated_at)}. The latest saved version is rendered.`;
  else if (cut) note = cut.offline ? 'From your last backup.' : 'Not in your backup — connect to the internet to render it.';
  $('cut-note').textContent = note;
}

function chosenCut() {
  return (page.cuts || []).find((c) => cutKey(c) === page.cutKey) || null;
}

function chooseOut() {
  const cut = chosenCut();
  if (!cut) return Promise.resolve(toast('Choose a cut first.'));
  return call('renderSave', { preset: $('preset').value, title: cut.production + ' - ' + cut.title })
    .then((r) => { if (r && r.path) $('out').value = r.path; }, () => undefined);
}

function startRender() {
  const cut = chosenCut();
  if (!cut) return toast('Choose a cut first.');
  if (!$('out').value) return chooseOut();
  call('renderStart', { prod_id: cut.prod_id, project_id: cut.project_id, preset: $('preset').value, out_path: $('out').value })
    .then(() => {
      $('out').value = '';
      toast('Rendering. You can carry on working — it continues in the background.');
    }, () => undefined);
}

// Card view
function drawCard() {
  if (!page.dests) page.dests = [...(page.state.settings.offload_dests || [])];
  const list = $('dests');
  if (!page.dests.length) {
    list.replaceChildren(el('li', { class: 'dim', text: 'Add at least one drive or folder.' }));
    return;
  }
  list.replaceChildren(...page.dests.map((d, i) => el('li', {}, el('span', { text: d }),
    el('button', { type: 'button', class: 'btn small', text: 'Remove', onclick: () => { page.dests.splice(i, 1); drawCard(); } }))));
}

function browseCard() {
  call('pickFolder', { title: 'Choose the camera card or folder', start: '' }).then((r) => {
    if (!r || !r.path) return;
    $('card-source').value = r.path;
    if (!$('card-name').value.trim()) {
      call('cardLabel', { path: r.path }).then((name) => { if (!$('card-name').value.trim()) $('card-name').value = name || ''; }, () => undefined);
    }
  }, () => undefined);
}

function addDest() {
  call('pickFolder', { title: 'Copy the card to…', start: '' }).then((r) => {
    if (r && r.path && !page.dests.includes(r.path)) page.dests.push(r.path);
    drawCard();
  }, () => undefined);
}

function copyCard() {
  const source = $('card-source').value;
  const card = $('card-name').value.trim();
  if (!source) return toast('Choose the card first.');
  if (!card) return toast('Name the card first.');
  if (!page.dests.length) return toast('Add at least one place to copy it to.');
  const dests = [...page.dests];
  call('offload', { source, card, dests }).then(() => {
    $('card-source').value = '';
    $('card-name').value = '';
    toast('Copying. Do not remove the card until it says it is safe.');
    return send('settings', { offload_dests: dests });
  }, () => undefined);
}

// Backup view
function drawBackup() {
  const st = page.state;
  const b = st.backup || {};
  const status = $('backup-status');
  if (b.last_error) {
    status.textContent = 'The last backup stopped: ' + b.last_error;
    status.className = 'bad';
  } else if (b.last_ok && !b.last_ok.startsWith('0001')) {
    status.textContent = 'Last backed up ' + when(b.last_ok) + '.';
    status.className = 'good';
  } else {
    status.textContent = 'Not backed up yet.';
    status.className = '';
  }
  $('backup-root').value = st.settings.backup_root;
  $('auto-backup').checked = st.settings.auto_backup;
  $('mirror').checked = st.settings.mirror_footage;
  setOptions($('backup-hours'), HOURS.map((h) => [h, String(h)]), st.settings.backup_hours);
  const sum = b.summary;
  $('backup-summary').hidden = !sum;
  if (sum) {
    const lines = [`Scripts updated: ${sum.scripts || 0}`, `Production packages: ${sum.packages || 0}`,
      `Cuts: ${sum.cuts || 0}`, `Footage files: ${sum.footage || 0}`];
    if (sum.waiting > 0) lines.push(`Footage Vornak is still preparing: ${sum.waiting} (fetched next time)`);
    lines.push(...(sum.skipped || []));
    $('backup-lines').replaceChildren(...lines.map((t) => el('li', { text: t })));
  }
}

// Settings view
function drawSettings() {
  const st = page.state;
  const roots = st.settings.library_roots || [];
  $('roots').replaceChildren(...(roots.length ? roots.map((r) => el('li', {}, el('span', { text: r }),
    el('button', { type: 'button', class: 'btn small', text: 'Remove', onclick: () => changeList('library_roots', (list) => list.filter((x) => x !== r)) })))
    : [el('li', { class: 'dim', text: 'No footage folders.' })]));
  $('lut-dir').value = st.settings.lut_dir;
  $('render-dir').value = st.settings.render_dir;
  $('who').textContent = st.user && st.user.name ? `Signed in as ${st.user.name} (${st.user.email}).` : 'Signed in.';
  $('about').textContent = 'Vornak for Windows ' + st.version + (st.tools_error ? ' · ' + st.tools_error : '');
}

function wire() {
  document.addEventListener('click', (e) => {
    const t = e.target.closest('[data-action],[data-open]');
    if (!t) return;
    if (t.dataset.open) return send('openOutput', { folder: t.dataset.open });
    const action = t.dataset.action;
    if (action === 'open-site') send('openSite', { path: '/student/dashboard.php' });
    if (action === 'offline') send('openOffline');
    if (action === 'ostrel') {
      call('openOstrel').then((r) => {
        if (r && !r.installed) toast('Ostrel is not installed with this copy — the download page has opened in your browser.');
      }, () => undefined);
    }
  });
  $('signin').addEventListener('click', () => send('signIn'));
  $('cut').addEventListener('change', () => { page.cutKey = $('cut').value; $('out').value = ''; drawRender(); });
  $('preset').addEventListener('change', () => { $('out').value = ''; });
  $('choose-out').addEventListener('click', chooseOut);
  $('render-go').addEventListener('click', startRender);
  $('card-browse').addEventListener('click', browseCard);
  $('dest-add').addEventListener('click', addDest);
  $('card-go').addEventListener('click', copyCard);
  $('backup-change').addEventListener('click', () =>
    pickInto('Back up to…', page.state.settings.backup_root, (p) => changeSettings({ backup_root: p })));
  $('auto-backup').addEventListener('change', (e) => changeSettings({ auto_backup: e.target.checked }));
  $('backup-hours').addEventListener('change', (e) => changeSettings({ backup_hours: Number(e.target.value) }));
  $('mirror').addEventListener('change', (e) => changeSettings({ mirror_footage: e.target.checked }));
  $('backup-now').addEventListener('click', () => call('backupNow').then(() => toast('Backing up.'), () => undefined));
  $('root-add').addEventListener('click', () =>
    pickInto('Add a footage folder', '', (p) => changeList('library_roots', (list) => [...list, p])));
  $('lut-change').addEventListener('click', () => pickInto('LUT folder', page.state.settings.lut_dir, (p) => changeSettings({ lut_dir: p })));
  $('render-change').addEventListener('click', () =>
    pickInto('Renders folder', page.state.settings.render_dir, (p) => changeSettings({ render_dir: p })));
  $('sign-out').addEventListener('click', () => send('signOut'));
}

