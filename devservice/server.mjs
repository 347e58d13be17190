// A local stand-in for the Vornak service, for tests and local runs:
//   node server.mjs --port PORT --data DIR
// PORT 0 picks a free port. The first line on stdout is "listening http://127.0.0.1:<port>".
// It listens on 127.0.0.1 only and keeps its state in DIR (see lib/store.mjs).
import { createServer } from 'node:http';
import { readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

import { App } from './lib/app.mjs';
import { Faults } from './lib/faults.mjs';
import { fail } from './lib/http.mjs';
import { startStorage } from './lib/storage.mjs';
import { Store } from './lib/store.mjs';

const { values } = parseArgs({
  options: { port: { type: 'string', default: '0' }, data: { type: 'string' } },
});
if (!values.data) {
  process.stderr.write('usage: node server.mjs --port PORT --data DIR\n');
  process.exit(2);
}
const port = Number(values.port);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  process.stderr.write(`bad port ${values.port}\n`);
  process.exit(2);
}

const app = new App({ store: new Store(values.data), faults: new Faults() });
const routesDir = join(dirname(fileURLToPath(import.meta.url)), 'routes');
for (const file of readdirSync(routesDir).filter((f) => f.endsWith('.mjs')).sort()) {
  const mod = await import(pathToFileURL(join(routesDir, file)).href);
  mod.register(app);
}

const server = createServer((req, res) => {
  app.handle(req, res).catch((err) => {
    process.stderr.write(`devservice: ${req.method} ${req.url}: ${err.stack || err}\n`);
    if (!res.headersSent) fail(res, 500, '', 'internal');
    else res.destroy();
  });
});
// The storage listener first, so that every address the service hands out works once the line
// below is printed.
const storage = await startStorage(app);
server.listen(port, '127.0.0.1', () => {
  app.site = `http://127.0.0.1:${server.address().port}`;
  process.stdout.write(`listening ${app.site}\n`);
});
for (const sig of ['SIGTERM', 'SIGINT']) {
  process.on(sig, () => {
    storage.closeAllConnections();
    storage.close();
    server.closeAllConnections();
    server.close(() => process.exit(0));
  });
}
