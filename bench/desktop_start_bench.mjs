// Start-up of the desktop program's real window (GTK and WebKitGTK) under Xvfb against the
// service stand-in: the time from exec to its first full state on screen, signed in with 30 jobs
// in its list. Goal ≤ 1 s, against a bare window of the same shell.
//
//   node bench/desktop_start_bench.mjs [runs]   (after a build and `npm ci` in e2e/ and devservice/;
//                                                without a display it runs itself under xvfb-run)
//   SHOTS=DIR keeps each case's last picture in DIR, to see what was timed.
//
// The desktop program keeps its jobs in memory, so it is timed through build/bench/desktop_window:
// the program's own controller, pages and window, with the 30 jobs made before the window, opened
// on the job view; the picture (bench/window_timing.mjs) waits for the page's full state and its
// job list. Every run has a fresh data folder (browser data included) holding the saved session.
// Cases, all in the same Xvfb:
//   true          process start and exit (baseline)
//   bare window   window_smoke: the same window and bridge on a one-line page, up to the screenshot
//                 after its first reply (baseline)
//   desktop       the desktop program's window, signed in and online, 30 jobs on the job view
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

import { repoRoot } from '../e2e/host.mjs';
import { startService } from '../e2e/lib.mjs';
import { baselines, compare, scratchRoots, timeToShot, windowEnv } from './window_timing.mjs';

if (!process.env.DISPLAY) {
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', process.execPath, ...process.argv.slice(1)], { stdio: 'inherit' });
  process.exit(r.status ?? 1);
}

const RUNS = Number(process.argv[2] || 7);
const build = resolve(repoRoot, process.env.BUILD_DIR || 'build');
const desktop = join(build, 'bench', 'desktop_window');
const smoke = join(build, 'shell', 'window_smoke');
const vornak = join(build, 'apps', 'vornak', 'vornak');
for (const p of [desktop, smoke, vornak]) if (!existsSync(p)) throw new Error(`build it first: ${p}`);

const roots = scratchRoots('desktop-start-bench');
const scratch = roots.dir;
const freshRoot = roots.fresh;
const DATA = ['Vornak', 'Vornak for Windows'];

// A saved session in the desktop program's data folder: `vornak signin` with its data folder
// there, and the stand-in's sign-in page allowed over HTTP, as a person would in a browser.
async function signedInTemplate(site) {
  const root = freshRoot();
  // No display: the tool would hand the address to a browser of the desktop.
  const { DISPLAY, WAYLAND_DISPLAY, ...env } = windowEnv(root, site);
  const signin = spawn(vornak, ['signin', '--data', join(root, 'data', ...DATA)], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((ok) => signin.once('exit', ok));
  const line = await new Promise((ok) => createInterface({ input: signin.stdout }).once('line', ok));
  const url = line.replace(/^Open this address to sign in: /, '');
  const form = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ user: 'editor@example.com', decision: 'allow' }),
    redirect: 'manual',
  });
  if (form.status !== 302) throw new Error(`the sign-in page answered ${form.status}`);
  await fetch(form.headers.get('location'));
  if (await exited !== 0) throw new Error('vornak signin failed');
  return root;
}

function seedFrom(template, root) {
  for (const rel of [['Vornak', 'session.key'], [...DATA, 'session.bin']]) {
    mkdirSync(join(root, 'data', ...rel.slice(0, -1)), { recursive: true, mode: 0o700 });
    copyFileSync(join(template, 'data', ...rel), join(root, 'data', ...rel));
  }
}

const service = await startService();
try {
  const template = await signedInTemplate(service.url);
  const cases = [
    ...baselines({ smoke, page: join(repoRoot, 'shell', 'testdata', 'page'), site: service.url, root: freshRoot }),
    ['desktop, signed in, 30 jobs', async () => {
      const root = freshRoot();
      seedFrom(template, root);
      return timeToShot([desktop], windowEnv(root, service.url), join(root, 'shot.png'));
    }],
  ];
  await compare(cases, { runs: RUNS, bare: 1, shots: process.env.SHOTS, prefix: 'desktop-start' });
} finally {
  await service.close();
  rmSync(scratch, { recursive: true, force: true });
}
