// What the desktop program's backup fetches:
//   GET  /api/desktop/backup.php?action=manifest   the user's scripts and productions with their
//                                                  change marks
//   GET  /modules/export.php?id=N&format=F         a script as "fountain" or "fdx" text
//   POST /api/vornak_export.php  (form id=N)       a production package; owners only
// Scripts and the productions' change marks live in the store under `backup`; tests move them on
// (and ask for larger packages) through POST /__test/faults:
//   touch: [{ script: id } | { production: id } | { cuts: id }]   a new updated_at for that mark
//   package_bytes: N                                              the size of packages from now on
//   backup_scripts: [{ id, title, updated_at, owner }]             the scripts from now on (owner:
//                                                                  the editor unless given)
//   production_title: { id, title }                               renames a production
//   backup_bench: { scripts, productions, cuts }   that many scripts, productions of the editor
//                                                  and cuts in them in all (for benchmarks)
// A production's cuts_updated_at is the later of its mark and its newest cut's updated_at, so a
// saved cut moves it on as it would on the service.
//   backup_seed: true   adds "Night Ferry" (103), owned by another user, with the editor as member:
//                       a production the editor does not own, and a second one of that title
import { cutsOf, saveCut } from '../lib/cut_room.mjs';
import { authenticate, fail, ok } from '../lib/http.mjs';

const DEFAULT_PACKAGE_BYTES = 4096;

function seedBackup() {
  return {
    scripts: [
      { id: 301, owner: 'editor@example.com', title: 'The Long Shore', updated_at: '2026-11-01 09:00:00' },
      { id: 302, owner: 'editor@example.com', title: 'Night Ferry — draft 2', updated_at: '2026-11-03 14:30:00' },
      { id: 303, owner: 'editor@example.com', title: 'Harbour / Lights', updated_at: '2026-11-05 08:15:00' },
    ],
    marks: {}, // production id → { updated_at, cuts_updated_at }
    package_bytes: DEFAULT_PACKAGE_BYTES,
    clock: 0, // counts the touches, so each one gives a new, later mark
  };
}

function marks(backup, id) {
  backup.marks[id] ??= { updated_at: '2026-11-01 08:00:00', cuts_updated_at: '2026-11-02 10:15:00' };
  return backup.marks[id];
}

function nextMark(backup) {
  backup.clock += 1;
  return new Date(Date.UTC(2026, 11, 1, 0, 0, backup.clock)).toISOString().replace('T', ' ').slice(0, 19);
}

function fountain(s) {
  return `Title: ${s.title}\nDraft date: ${s.updated_at}\n\nEXT. HARBOUR - NIGHT\n\nThe ferry leaves without a sound.\n`;
}

function fdx(s) {
  const esc = (t) => t.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
  return `<?xml version="1.0" encoding="UTF-8" standalone="no" ?>
<FinalDraft DocumentType="Script" Template="No" Version="1">
<Content>
<Paragraph Type="Scene Heading"><Text>EXT. HARBOUR - NIGHT</Text></Paragraph>
<Paragraph Type="Action"><Text>The ferry leaves without a sound.</Text></Paragraph>
</Content>
<TitlePage><Content><Paragraph><Text>${esc(s.title)}</Text></Paragraph>
<Paragraph><Text>${esc(s.updated_at)}</Text></Paragraph></Content></TitlePage>
</FinalDraft>
`;
}

// The package: a header naming the production and its marks, then filler up to `size` bytes,
// streamed in pieces so a test may ask for one larger than memory would like.
function sendPackage(res, production, mark, size) {
  const head = Buffer.from(`VORNAK PACKAGE 1\n${JSON.stringify({ id: production.id, title: production.title, ...mark })}\n`);
  const total = Math.max(size, head.length);
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': total });
  res.write(head);
  let left = total - head.length;
  const piece = Buffer.alloc(1 << 20, 0x2e);
  const more = () => {
    while (left > 0) {
      const n = Math.min(left, piece.length);
      left -= n;
      if (!res.write(n === piece.length ? piece : piece.subarray(0, n))) return res.once('drain', more);
    }
    res.end();
  };
  more();
}

export function register(app) {
  const store = app.store;
  if (!store.data.backup) {
    store.data.backup = seedBackup();
    store.save();
  }
  const backup = () => store.data.backup;

  app.route('/api/desktop/backup.php', (ctx) => {
    const action = ctx.query.get('action') || '';
    if (action !== 'manifest') return fail(ctx.res, 400, `unknown action ${JSON.stringify(action)}`, 'bad_action');
    if (!authenticate(ctx)) return;
    const b = backup();
    ok(ctx.res, {
      scripts: b.scripts.filter((s) => s.owner === ctx.email)
        .map((s) => ({ id: s.id, title: s.title, updated_at: s.updated_at })),
      productions: store.productionsOf(ctx.email).map((p) => {
        const m = marks(b, p.id);
        const newest = cutsOf(store, p.id).reduce((t, c) => (c.updated_at > t ? c.updated_at : t), m.cuts_updated_at);
        return { id: p.id, title: p.title, is_owner: p.owner === ctx.email, closed: false,
          updated_at: m.updated_at, cuts_updated_at: newest };
      }),
    });
  });

  app.route('/modules/export.php', (ctx) => {
    if (!authenticate(ctx)) return;
    const id = Number(ctx.query.get('id'));
    const format = ctx.query.get('format');
    const script = backup().scripts.find((s) => s.id === id && s.owner === ctx.email);
    if (!script) return fail(ctx.res, 404, 'that script was not found', 'not_found');
    if (format === 'fountain') {
      ctx.res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' });
      return ctx.res.end(fountain(script));
    }
    if (format === 'fdx') {
      ctx.res.writeHead(200, { 'Content-Type': 'application/xml; charset=utf-8' });
      return ctx.res.end(fdx(script));
    }
    return fail(ctx.res, 400, 'format must be fountain or fdx', 'bad_request');
  });

  app.route('/api/vornak_export.php', (ctx) => {
    if (ctx.req.method !== 'POST') return fail(ctx.res, 405, 'packages need POST', 'bad_method');
    if (!authenticate(ctx)) return;
    const id = Number(ctx.body?.id);
    const production = store.memberProduction(ctx.email, id);
    if (!production) return fail(ctx.res, 404, 'that production was not found', 'not_found');
    if (production.owner !== ctx.email) return fail(ctx.res, 403, 'only the owner can package this production', 'forbidden');
    sendPackage(ctx.res, production, marks(backup(), id), backup().package_bytes);
  });

  app.testControl('touch', (value) => {
    const b = backup();
    for (const t of [value].flat()) {
      if (Number.isInteger(t?.script)) {
        const s = b.scripts.find((x) => x.id === t.script);
        if (!s) throw new Error(`no script ${t.script}`);
        s.updated_at = nextMark(b);
      } else if (Number.isInteger(t?.production)) {
        marks(b, t.production).updated_at = nextMark(b);
      } else if (Number.isInteger(t?.cuts)) {
        marks(b, t.cuts).cuts_updated_at = nextMark(b);
      } else {
        throw new Error('touch needs script, production or cuts');
      }
    }
    store.save();
  });
  app.testControl('package_bytes', (value) => {
    if (!Number.isInteger(value) || value < 0) throw new Error('package_bytes must be a whole number');
    backup().package_bytes = value;
    store.save();
  });
  app.testControl('backup_scripts', (list) => {
    if (!Array.isArray(list) || list.some((s) => !Number.isInteger(s?.id) || typeof s.title !== 'string')) {
      throw new Error('backup_scripts needs a list of { id, title }');
    }
    backup().scripts = list.map((s) => ({
      id: s.id, title: s.title, updated_at: s.updated_at ?? '2026-11-01 09:00:00', owner: s.owner ?? 'editor@example.com',
    }));
    store.save();
  });
  app.testControl('production_title', (value) => {
    const p = store.data.productions.find((x) => x.id === value?.id);
    if (!p || typeof value.title !== 'string') throw new Error('production_title needs the id of a production and a title');
    p.title = value.title;
    store.save();
  });
  app.testControl('backup_bench', ({ scripts = 0, productions = 0, cuts = 0 } = {}) => {
    const b = backup();
    for (let i = b.scripts.length; i < scripts; i += 1) {
      b.scripts.push({ id: 5000 + i, owner: 'editor@example.com', title: `Script ${i + 1}`, updated_at: '2026-11-01 09:00:00' });
    }
    const editor = 'editor@example.com';
    const added = [];
    for (let i = store.productionsOf(editor).length; i < productions; i += 1) {
      const id = 6000 + i;
      store.data.productions.push({ id, title: `Production ${i + 1}`, type: 'short', owner: editor,
        members: { [editor]: 'owner' }, max_file_bytes: 1 << 30, max_upload_seconds: 3600 });
      added.push(id);
    }
    const have = store.productionsOf(editor).reduce((n, p) => n + cutsOf(store, p.id).length, 0);
    for (let i = have; i < cuts && added.length > 0; i += 1) {
      saveCut(store, { prod_id: added[i % added.length], title: `Cut ${i + 1}`, updated_at: '2026-11-01 09:00:00' });
    }
    store.save();
  });
  app.testControl('backup_seed', (value) => {
    if (!value || store.data.productions.some((p) => p.id === 103)) return;
    if (!store.user('producer@example.com')) {
      store.data.users.push({ email: 'producer@example.com', name: 'Line Producer', plan: { name: 'Studio', max_productions: 10 } });
    }
    store.data.productions.push({
      id: 103, title: 'Night Ferry', type: 'short', owner: 'producer@example.com',
      members: { 'producer@example.com': 'owner', 'editor@example.com': 'editor' },
      max_file_bytes: 64 * 1024 * 1024 * 1024, max_upload_seconds: 4 * 3600,
    });
    store.save();
  });
}
