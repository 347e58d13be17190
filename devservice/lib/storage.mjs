// The "storage provider": a second listener, https on loopback, serving the download addresses
// the Cut Room hands out (`media` with media_link "storage", `mirror_url`). Its certificate is made
// at start with the openssl program into DIR/tls; GET /__test/state names the listener's origin
// and the certificate file (`storage`), which the programs trust only under the development
// override (VORNAK_DEV_CA_FILE). Addresses:
//   /storage/v/<version id>/<file name>   a footage version's proxy bytes (no credentials needed,
//                                          as with a signed address)
//   /storage/blob/<size>                   `size` bytes of the fixed pattern (lib/bytes.mjs)
//   /storage/redirect/<n>/<rest>           302 to /storage/redirect/<n-1>/<rest>, and at 0 to /storage/<rest>
//   /storage/to_http/<rest>                302 to the same path over plain http (on the service's port)
// Every request is recorded (path "/storage/…") and may be answered by a fault rule of path
// "/storage" or cut by a stream rule of that path.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';

import { sendBytes } from './bytes.mjs';
import { footageOf } from './cut_room.mjs';
import { applyFault } from './faults.mjs';
import { fail } from './http.mjs';

// A fresh self-signed certificate for 127.0.0.1 (EC keys are made in milliseconds).
function makeCertificate(dir) {
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const keyFile = join(dir, 'storage-key.pem');
  const certFile = join(dir, 'storage-ca.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', keyFile, '-out', certFile, '-days', '7', '-subj', '/CN=Vornak stand-in storage',
    '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  return { key: readFileSync(keyFile), cert: readFileSync(certFile), certFile };
}

export async function startStorage(app) {
  const tls = makeCertificate(join(app.store.dir, 'tls'));
  const server = createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    handle(app, req, res).catch((err) => {
      process.stderr.write(`devservice storage: ${req.method} ${req.url}: ${err.stack || err}\n`);
      if (!res.headersSent) fail(res, 500, '', 'internal');
      else res.destroy();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `https://127.0.0.1:${server.address().port}`;
  app.storage = { origin, caFile: tls.certFile, server };
  app.stateSection('storage', async () => ({ origin, ca_file: tls.certFile }));
  return server;
}

// The storage address of a footage version.
export function storageURL(app, versionID, fileName) {
  return `${app.storage.origin}/storage/v/${versionID}/${encodeURIComponent(fileName)}`;
}

async function handle(app, req, res) {
  const url = new URL(req.url, app.storage.origin);
  app.record(req, url, { body: undefined }, ['authorization', 'cookie']);
  const rule = app.faults.take('/storage', undefined);
  if (rule && (await applyFault(rule, req, res))) return;
  const parts = url.pathname.split('/').slice(2); // after "/storage"
  const [kind] = parts;
  if (req.method !== 'GET') return fail(res, 405, 'GET only', 'bad_method');
  if (kind === 'redirect') {
    const n = Number(parts[1]);
    const rest = parts.slice(2).join('/');
    const next = n > 1 ? `/storage/redirect/${n - 1}/${rest}` : `/storage/${rest}`;
    res.writeHead(302, { Location: next + url.search });
    return res.end();
  }
  if (kind === 'to_http') {
    res.writeHead(302, { Location: `${app.site}/storage/${parts.slice(1).join('/')}` });
    return res.end();
  }
  if (kind === 'blob' && /^[0-9]+$/.test(parts[1] || '')) {
    return sendBytes(res, { size: Number(parts[1]) }, app.faults.takeStream('/storage'), 'application/octet-stream');
  }
  if (kind === 'v') {
    const versionID = Number(parts[1]);
    for (const p of app.store.data.productions) {
      const f = footageOf(app.store, p.id, join(app.store.dir, 'uploads')).find((x) => x.version_id === versionID);
      if (f) return sendBytes(res, f.source, app.faults.takeStream('/storage'));
    }
  }
  res.writeHead(404, { 'Content-Type': 'text/html' });
  res.end('<html><body><h1>Not found</h1></body></html>');
}
