// The service's own pages that the desktop program shows in its window, and the two calls it
// makes besides the common ones:
//   /student/dashboard.php  the signed-in person's productions and cuts (a web session cookie,
//                           set by the sign-in page), with "Render", "Import a LUT", "Add footage"
//   /logout.php             ends the web session
//   /offline.html           what to do without a connection
//   /pages/download.php     where the programs are downloaded
//   /api/desktop/workspace.php?action=me      the signed-in user
// (a production's cuts, "/api/prod_cut_room.php?action=list", are in prod_cut_room.mjs)
import { cutsOf } from '../lib/cut_room.mjs';
import { authenticate, escapeHTML, fail, ok, sendHTML } from '../lib/http.mjs';

export const WEB_COOKIE = 'vornak_web';

export function register(app) {
  app.route('/student/dashboard.php', (ctx) => sendHTML(ctx.res, 200, dashboard(ctx)));
  app.route('/logout.php', (ctx) => {
    const token = webToken(ctx.req);
    if (token && ctx.store.data.web) {
      delete ctx.store.data.web[token];
      ctx.store.save();
    }
    sendHTML(ctx.res, 200, page('Signed out', '<p>You are signed out of Vornak.</p>' +
      '<p><a href="/student/dashboard.php">Go to your dashboard</a></p>'),
    { 'Set-Cookie': `${WEB_COOKIE}=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax` });
  });
  app.route('/offline.html', (ctx) => sendHTML(ctx.res, 200, page('You are offline',
    '<p>Vornak cannot be reached. Your renders, card copies and backups keep working in Vornak for Windows.</p>')));
  app.route('/pages/download.php', (ctx) => sendHTML(ctx.res, 200, page('Download Vornak',
    '<section id="ostrel"><h2>Vornak Ostrel</h2><p>Prepares camera footage and uploads proxies.</p></section>' +
    '<section id="desktop"><h2>Vornak for Windows</h2><p>Renders, backups and card copies.</p></section>')));
  app.route('/api/desktop/workspace.php', (ctx) => {
    const action = ctx.query.get('action') || '';
    if (action !== 'me') return fail(ctx.res, 400, `unknown action ${JSON.stringify(action)}`, 'bad_action');
    if (!authenticate(ctx)) return;
    ok(ctx.res, { user: userView(ctx.store, ctx.email) });
  });
}

// Starts a web session for `email` and returns the cookie header that carries it.
export function startWebSession(store, token, email) {
  store.data.web = store.data.web || {};
  store.data.web[token] = email;
  store.save();
  return `${WEB_COOKIE}=${token}; Path=/; HttpOnly; SameSite=Lax`;
}

function webToken(req) {
  for (const part of (req.headers.cookie || '').split(';')) {
    const [k, v] = part.trim().split('=');
    if (k === WEB_COOKIE && v) return v;
  }
  return '';
}

function userView(store, email) {
  const i = store.data.users.findIndex((u) => u.email === email);
  const u = store.data.users[i];
  return { id: i + 1, name: u.name, email: u.email, role: u.role || 'editor' };
}

function page(title, body, script = '') {
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>${escapeHTML(title)} · Vornak</title>
<style>body{font:15px system-ui,sans-serif;background:#0d1720;color:#ece7da;margin:0;padding:32px}
a{color:#e3c479}button{font:inherit;background:#d0ad60;border:0;border-radius:6px;padding:6px 12px;cursor:pointer}
.cut{display:flex;gap:12px;align-items:center;margin:6px 0}.muted{color:#9ea99e}</style></head>
<body><h1>${escapeHTML(title)}</h1>${body}${script}</body></html>
`;
}

function dashboard(ctx) {
  const email = ctx.store.data.web?.[webToken(ctx.req)];
  const user = email ? ctx.store.user(email) : null;
  if (!user) {
    return page('Your dashboard', '<p id="signed-out">Sign in to Vornak to see your productions.</p>');
  }
  const prods = ctx.store.productionsOf(email).map((p) => {
    const cuts = cutsOf(ctx.store, p.id).map((c) => `<div class="cut"><span>${escapeHTML(c.title)}</span>` +
      `<span class="muted">${escapeHTML(c.updated_at)}</span>` +
      `<button type="button" class="render" data-prod="${p.id}" data-project="${c.id}" ` +
      `data-title="${escapeHTML(c.title)}">Render</button></div>`).join('');
    return `<section class="production"><h2>${escapeHTML(p.title)}</h2>${cuts || '<p class="muted">No cuts yet.</p>'}</section>`;
  }).join('');
  const body = `<p id="who">Signed in as ${escapeHTML(user.name)}</p>
<p><button type="button" id="lut">Import a LUT</button> <button type="button" id="footage">Add footage</button>
<span id="note" class="muted"></span></p>
${prods}`;
  // The desktop program's bridge is there only inside its window; in a browser the buttons say so.
  const script = `<script>
(function () {
  var note = document.getElementById('note');
  function desk(method, params) {
    if (!window.vornakDesktop) { note.textContent = 'Open this page in Vornak for Windows to do that.'; return; }
    window.vornakDesktop.call(method, params).then(function (r) {
      if (method === 'chooseLut' && r && r.name) note.textContent = 'Imported ' + r.name;
    }, function (e) { note.textContent = e.message; });
  }
  document.querySelectorAll('button.render').forEach(function (b) {
    b.addEventListener('click', function () {
      desk('render', { prod_id: Number(b.dataset.prod), project_id: Number(b.dataset.project), title: b.dataset.title });
    });
  });
  document.getElementById('lut').addEventListener('click', function () { desk('chooseLut'); });
  document.getElementById('footage').addEventListener('click', function () { desk('openOstrel'); });
})();
</script>`;
  return page('Your dashboard', body, script);
}
