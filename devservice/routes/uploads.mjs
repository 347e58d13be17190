// "/uploads": the service's resumable-upload endpoint, a real tus 1.0.0 server (@tus/server with
// @tus/file-store, files in DIR/uploads). Creating an upload needs the X-Vornak-Upload-Token of an
// open reservation (routes/prod_media.mjs), whose session the metadata must name and whose size
// the Upload-Length must match. In front of the tus server sit the test faults (lib/faults.mjs)
// and expired uploads, which answer HEAD and PATCH with a chosen status.
import { createHash } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import { join } from 'node:path';
import { Readable } from 'node:stream';

import { FileStore } from '@tus/file-store';
import { Server } from '@tus/server';

export const UPLOAD_PATH = '/uploads';

export function register(app) {
  const dir = join(app.store.dir, 'uploads');
  const tus = new Server({
    path: UPLOAD_PATH,
    datastore: new FileStore({ directory: dir }),
    // Per creation, so that a test can ask for relative addresses.
    generateUrl: (req, { proto, host, path, id }) =>
      app.faults.uploads.relative_location ? `${path}/${id}` : `${proto}://${host}${path}/${id}`,
    onUploadCreate: async (req, upload) => {
      const r = reservationFor(app.store, req.headers.get('x-vornak-upload-token') || '');
      if (!r) throw { status_code: 403, body: 'the upload token was not accepted\n' };
      if (upload.metadata?.vornakSessionId !== r.session_uuid) {
        throw { status_code: 403, body: 'the upload is not for this reservation\n' };
      }
      if (upload.size !== r.size_bytes) {
        throw { status_code: 400, body: `Upload-Length ${upload.size} is not the reserved ${r.size_bytes} bytes\n` };
      }
      app.store.data.uploads[upload.id] = {
        id: upload.id,
        location: `${UPLOAD_PATH}/${upload.id}`,
        session_uuid: r.session_uuid,
        prod_id: r.prod_id,
        version_id: r.version_id,
        length: upload.size,
        metadata: upload.metadata,
        expired: null,
      };
      app.store.save();
      return {};
    },
  });

  app.prefix(UPLOAD_PATH, async (ctx) => {
    const { req, res } = ctx;
    const record = app.store.data.uploads[uploadID(ctx.url.pathname)];
    const rule = app.faults.takeUpload(req.method);
    if (rule?.delay_ms) {
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, rule.delay_ms);
        req.socket.once('close', () => { clearTimeout(timer); resolve(); });
      });
      if (req.socket.destroyed) return;
    }
    if (record?.expired && (req.method === 'HEAD' || req.method === 'PATCH')) {
      return answer(req, res, req.method === 'HEAD' ? record.expired.head : record.expired.patch);
    }
    if (rule && Number.isInteger(rule.status)) return answer(req, res, rule.status, rule.body);
    if (rule?.cut_after !== undefined) return handleLimited(tus, ctx, rule.cut_after, true);
    if (rule?.store_bytes !== undefined) return handleLimited(tus, ctx, rule.store_bytes, false);
    await tus.handle(req, res);
  }, { headers: ['content-length', 'tus-resumable', 'upload-length', 'upload-offset', 'upload-metadata', 'x-vornak-upload-token'] });

  // Direct upload addresses: the reservation creates its upload at once, as the service can.
  app.createUpload = async (reservation, name) => {
    const meta = [
      ['name', name], ['filename', name], ['filetype', 'video/mp4'],
      ['vornakSessionId', reservation.session_uuid],
      ['vornakProductionId', String(reservation.prod_id)],
      ['vornakVersionId', String(reservation.version_id)],
    ].map(([k, v]) => `${k} ${Buffer.from(v).toString('base64')}`).join(',');
    const site = new URL(app.site);
    const reply = await tus.handleWeb(new Request(`${app.site}${UPLOAD_PATH}`, {
      method: 'POST',
      headers: {
        Host: site.host,
        'Tus-Resumable': '1.0.0',
        'Upload-Length': String(reservation.size_bytes),
        'Upload-Metadata': meta,
        'X-Vornak-Upload-Token': reservation.upload_token,
      },
    }));
    if (reply.status !== 201) throw new Error(`creating the upload failed: ${reply.status} ${await reply.text()}`);
    return new URL(reply.headers.get('location'), app.site).href;
  };

  // { id } expires one upload (all when absent): HEAD then answers `head`, PATCH `patch` (410).
  app.expireUploads = ({ id, head = 410, patch = 410 } = {}) => {
    if (![403, 404, 410].includes(head) || ![403, 404, 410].includes(patch)) {
      throw new Error('head and patch must be 403, 404 or 410');
    }
    for (const u of Object.values(app.store.data.uploads)) {
      if (id === undefined || u.id === id) u.expired = { head, patch };
    }
    app.store.save();
  };

  app.stateSection('upload_list', async () => {
    const list = [];
    for (const u of Object.values(app.store.data.uploads)) {
      const file = join(dir, u.id);
      const size = await stat(file).then((s) => s.size, () => null);
      list.push({ ...u, offset: size, sha256: size === null ? null : await sha256(file) });
    }
    return list;
  });
}

function reservationFor(store, token) {
  if (!token) return null;
  return Object.values(store.data.reservations).find((r) => r.upload_token === token && r.status === 'reserved') || null;
}

function uploadID(pathname) {
  return pathname.slice(UPLOAD_PATH.length + 1);
}

async function sha256(file) {
  const hash = createHash('sha256');
  for await (const chunk of createReadStream(file)) hash.update(chunk);
  return hash.digest('hex');
}

// Answers with a status (and a text or JSON body) after reading and dropping any request body,
// as a proxy in front of the tus server would.
function answer(req, res, status, body = `HTTP ${status}\n`) {
  const json = typeof body !== 'string';
  const done = () => {
    res.writeHead(status, {
      'Tus-Resumable': '1.0.0',
      'Content-Type': json ? 'application/json' : 'text/plain; charset=utf-8',
      'Cache-Control': 'no-store',
    });
    res.end(req.method === 'HEAD' ? undefined : json ? JSON.stringify(body) : body);
  };
  req.resume();
  if (req.readableEnded) done();
  else req.once('end', done);
}

// Hands the tus server only the first `limit` bytes of the PATCH body. With `cut`, the connection
// is then cut as a network fault would (the bytes received are still stored, as tus servers do);
// without, the rest of the body is read and dropped and the tus server's reply goes out, with an
// Upload-Offset short of the chunk's end.
async function handleLimited(tus, ctx, limit, cut) {
  const { req, res } = ctx;
  let seen = 0;
  const body = new Readable({ read() {} });
  const stop = () => {
    body.push(null);
    if (cut) req.socket.destroy();
  };
  if (limit === 0) stop();
  req.on('data', (chunk) => {
    if (seen >= limit) return;
    const take = Math.min(chunk.length, limit - seen);
    body.push(chunk.subarray(0, take));
    seen += take;
    if (seen >= limit) stop();
  });
  req.on('end', () => { if (seen < limit) body.push(null); });
  req.on('error', () => { if (seen < limit) body.push(null); });

  const headers = new Headers();
  for (const [k, v] of Object.entries(req.headers)) headers.set(k, Array.isArray(v) ? v.join(', ') : v);
  const reply = await tus.handleWeb(new Request(new URL(req.url, ctx.app.site), {
    method: req.method, headers, body: Readable.toWeb(body), duplex: 'half',
  }));
  if (cut) return;
  const text = await reply.text();
  const send = () => {
    res.writeHead(reply.status, Object.fromEntries(reply.headers));
    res.end(text);
  };
  if (req.readableEnded) send();
  else req.once('end', send);
}
