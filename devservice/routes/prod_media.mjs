// "/api/prod_media.php": reserving a clip's upload (which makes the asset version and names the
// upload endpoint), confirming a finished upload, and cancelling one.
import { randomBytes, randomUUID } from 'node:crypto';
import { stat } from 'node:fs/promises';
import { join } from 'node:path';

import { fail, ok } from '../lib/http.mjs';
import { productionEndpoint } from '../lib/production_api.mjs';
import { UPLOAD_PATH } from './uploads.mjs';

const PATH = '/api/prod_media.php';
const RESERVATION_TTL_MS = 24 * 3600 * 1000;

export function register(app) {
  app.route(PATH, productionEndpoint({
    create_upload: { method: 'POST', run: createUpload },
    mark_uploaded: { method: 'POST', run: markUploaded },
    cancel_upload: { method: 'POST', run: cancelUpload },
  }));
}

async function createUpload(ctx) {
  const b = ctx.body;
  const problem = checkReservation(b, ctx);
  if (problem) return fail(ctx.res, 400, problem, 'bad_request');
  const r = {
    session_uuid: randomUUID(),
    asset_id: ctx.store.nextID(),
    version_id: ctx.store.nextID(),
    upload_endpoint: `${ctx.app.site}${UPLOAD_PATH}`,
    upload_token: 'ut_' + randomBytes(18).toString('base64url'),
    direct_tus_location: '',
    upload_expires_at: new Date(Date.now() + RESERVATION_TTL_MS).toISOString(),
    prod_id: ctx.production.id,
    size_bytes: b.size_bytes,
    status: 'reserved',
    email: ctx.email,
    body: b,
  };
  ctx.store.data.reservations[r.session_uuid] = r;
  ctx.store.save();
  if (ctx.faults.uploads.direct_tus_location) {
    r.direct_tus_location = await ctx.app.createUpload(r, b.original_name);
    ctx.store.save();
  }
  ok(ctx.res, {
    session_uuid: r.session_uuid,
    asset_id: r.asset_id,
    version_id: r.version_id,
    upload_endpoint: r.upload_endpoint,
    upload_token: r.upload_token,
    direct_tus_location: r.direct_tus_location,
    upload_expires_at: r.upload_expires_at,
  });
}

// What the service insists on in a reservation; null when it is acceptable.
function checkReservation(b, ctx) {
  const text = (k) => typeof b[k] === 'string';
  if (!text('original_name') || b.original_name.trim() === '') return 'original_name is missing';
  if (b.mime_type !== 'video/mp4') return 'mime_type must be video/mp4';
  if (!Number.isInteger(b.size_bytes) || b.size_bytes <= 0) return 'size_bytes must be a positive whole number';
  if (b.size_bytes > ctx.production.max_file_bytes) return 'the file is larger than this production allows';
  if (!Number.isInteger(b.duration_seconds) || b.duration_seconds < 0) return 'duration_seconds must be a whole number of seconds';
  for (const k of ['title', 'asset_type', 'source_path', 'camera_roll', 'exif_camera_make', 'exif_camera_model']) {
    if (!text(k)) return `${k} must be text`;
  }
  if (b.metadata === null || typeof b.metadata !== 'object' || Array.isArray(b.metadata)) return 'metadata must be an object';
  if (b.captured_at !== undefined && !text('captured_at')) return 'captured_at must be text';
  if (b.folder_id !== undefined) {
    const ok = ctx.store.data.folders.some((f) => f.id === b.folder_id && f.prod_id === ctx.production.id);
    if (!ok) return 'that folder is not in this production';
  }
  return null;
}

function reservationOf(ctx) {
  const id = ctx.body.session_uuid;
  const r = typeof id === 'string' ? ctx.store.data.reservations[id] : undefined;
  if (!r || r.prod_id !== ctx.production.id) {
    fail(ctx.res, 404, 'that upload was not found', 'not_found');
    return null;
  }
  return r;
}

async function markUploaded(ctx) {
  const r = reservationOf(ctx);
  if (!r) return;
  if (r.status === 'cancelled') return fail(ctx.res, 409, 'that upload was cancelled', 'conflict');
  const dir = join(ctx.store.dir, 'uploads');
  let complete = false;
  for (const u of Object.values(ctx.store.data.uploads)) {
    if (u.session_uuid !== r.session_uuid) continue;
    const size = await stat(join(dir, u.id)).then((s) => s.size, () => -1);
    if (size === u.length) complete = true;
  }
  if (!complete) return fail(ctx.res, 409, 'the upload is not complete', 'conflict');
  r.status = 'uploaded';
  r.uploaded_at = Date.now();
  ctx.store.save();
  ok(ctx.res);
}

function cancelUpload(ctx) {
  const r = reservationOf(ctx);
  if (!r) return;
  if (r.status !== 'uploaded') r.status = 'cancelled';
  ctx.store.save();
  ok(ctx.res);
}
