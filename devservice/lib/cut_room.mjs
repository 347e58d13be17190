// The Cut Room's projects (cuts) and the footage they use, kept in the store:
//   data.cut_projects  { id, prod_id, title, revision, updated_at, seq, tracks, items }: seeded
//                      cuts, cuts made by timeline imports and by tests (POST /__test/cuts);
//                      items are render-model items that name footage by `version_id`;
//   data.held_media    footage versions placed by tests (POST /__test/media), beside the clips
//                      uploaded through the proxy pipeline (reservations + source details).
// A cut's render model (the desktop program renders from it) is built from these on request.

// Cuts of the seeded productions: a title card each, so that they render without footage.
export function seededCuts() {
  const cut = (id, prodID, title, updatedAt) => ({
    id, prod_id: prodID, title, revision: 1, updated_at: updatedAt,
    seq: { rate: [25, 1], width: 640, height: 360 },
    tracks: [{ id: 'V1', muted: false, hidden: false }],
    items: [{ type: 'title', track: 'V1', start: 0, in: 0, out: 2, version_id: 0, sound: false, volume: 0,
      enabled: true, text: title, style: 'centre' }],
  });
  return [
    cut(501, 101, 'Assembly', '2026-11-02 10:15:00'),
    cut(502, 101, 'Director\'s cut', '2026-11-20 18:40:00'),
    cut(511, 102, 'Night Ferry — fine cut', '2026-10-05 09:00:00'),
  ];
}

// "2026-12-17 13:45:02", the service's text for a save time.
export function serviceTime(date = new Date()) {
  return date.toISOString().slice(0, 19).replace('T', ' ');
}

export function cutsOf(store, prodID) {
  return store.data.cut_projects.filter((c) => c.prod_id === prodID);
}

export function findCut(store, prodID, id) {
  return store.data.cut_projects.find((c) => c.prod_id === prodID && c.id === id) || null;
}

// The cut as the service lists it and returns it.
export function projectView(cut) {
  return { id: cut.id, title: cut.title, updated_at: cut.updated_at, revision: cut.revision };
}

// The proxy file name the service gives an uploaded clip: the camera file's stem and ".mp4".
function proxyName(originalName) {
  const base = String(originalName || 'clip').replace(/^.*[\\/]/, '');
  const dot = base.lastIndexOf('.');
  return (dot > 0 ? base.slice(0, dot) : base) + '.mp4';
}

// Every footage version of a production: { version_id, asset (render-model asset), source
// ({ file } or { size }), updated_at, ready }.
export function footageOf(store, prodID, uploadsDir, processingMS = 0) {
  const out = [];
  for (const r of Object.values(store.data.reservations)) {
    if (r.prod_id !== prodID || r.status !== 'uploaded') continue;
    const upload = Object.values(store.data.uploads).find((u) => u.version_id === r.version_id);
    if (!upload) continue;
    const meta = [...store.data.sources].reverse().find((s) => s.version_id === r.version_id) || {};
    const b = r.body || {};
    out.push({
      version_id: r.version_id,
      updated_at: new Date(r.uploaded_at ?? 0).toISOString(),
      ready: Date.now() - (r.uploaded_at ?? 0) >= processingMS,
      source: { file: `${uploadsDir}/${upload.id}` },
      asset: {
        version_id: r.version_id, kind: 'video', name: b.title || b.original_name || '', title: b.title || '',
        card: meta.card_label ?? b.camera_roll ?? '', source_id: meta.source_id ?? b.metadata?.source_id ?? '',
        original_filename: meta.original_filename ?? b.original_name ?? '', original_path: meta.original_path ?? '',
        original_size: meta.original_size_bytes ?? 0, proxy_file: proxyName(b.original_name),
        duration: meta.duration_seconds ?? b.duration_seconds ?? 0,
        rate: [meta.frame_rate_num ?? 0, meta.frame_rate_den ?? 0], width: meta.width_px ?? 0,
        height: meta.height_px ?? 0, channels: meta.audio_channels ?? 0,
      },
    });
  }
  for (const h of store.data.held_media) {
    if (h.prod_id !== prodID) continue;
    out.push({ version_id: h.version_id, updated_at: h.updated_at, ready: h.ready !== false,
      source: h.file ? { file: h.file } : { size: h.size }, asset: h.asset });
  }
  return out;
}

// A test's footage version: { prod_id, file | size, name, card, original_filename, … }.
export function holdMedia(store, m) {
  if (!Number.isInteger(m?.prod_id)) throw new Error('media needs prod_id');
  if (typeof m.file !== 'string' && !Number.isInteger(m.size)) throw new Error('media needs file or size');
  const versionID = store.nextID();
  const name = m.name ?? `clip ${versionID}`;
  const asset = {
    version_id: versionID, kind: m.kind ?? 'video', name, title: m.title ?? name, card: m.card ?? '',
    source_id: m.source_id ?? '', original_filename: m.original_filename ?? '', original_path: m.original_path ?? '',
    original_size: m.original_size ?? 0, proxy_file: m.proxy_file ?? `${name}.mp4`, duration: m.duration ?? 0,
    rate: m.rate ?? [25, 1], width: m.width ?? 0, height: m.height ?? 0, channels: m.channels ?? 0,
  };
  store.data.held_media.push({ version_id: versionID, prod_id: m.prod_id, file: m.file, size: m.size,
    ready: m.ready !== false, updated_at: m.updated_at ?? new Date().toISOString(), asset });
  store.save();
  return versionID;
}

// A new cut, or a changed one when `id` names an existing cut (its revision and updated_at move on).
export function saveCut(store, c) {
  if (!Number.isInteger(c?.prod_id)) throw new Error('a cut needs prod_id');
  const old = Number.isInteger(c.id) ? findCut(store, c.prod_id, c.id) : null;
  const cut = old || { id: store.nextID(), prod_id: c.prod_id, revision: 0 };
  cut.title = c.title ?? cut.title ?? 'Untitled cut';
  cut.seq = c.seq ?? cut.seq ?? { rate: [25, 1], width: 640, height: 360 };
  cut.items = c.items ?? cut.items ?? [];
  cut.tracks = c.tracks ?? cut.tracks ?? tracksOf(cut.items);
  cut.revision += 1;
  cut.updated_at = c.updated_at ?? serviceTime();
  if (!old) store.data.cut_projects.push(cut);
  store.save();
  return cut;
}

function tracksOf(items) {
  const ids = [...new Set(items.map((i) => i.track))].sort();
  return ids.map((id) => ({ id, muted: false, hidden: false }));
}

// The cut's render model (the desktop program's render reads it): its items and the footage
// versions they name.
export function renderModel(store, production, cut, uploadsDir) {
  const footage = new Map(footageOf(store, production.id, uploadsDir).map((f) => [f.version_id, f]));
  const used = [...new Set(cut.items.map((i) => i.version_id).filter((v) => v))];
  return {
    format: 'vornak-render-1', project_id: cut.id, revision: cut.revision, title: cut.title,
    production: production.title, production_id: production.id, seq: cut.seq, tracks: cut.tracks,
    items: cut.items, assets: used.filter((v) => footage.has(v)).map((v) => footage.get(v).asset),
  };
}
