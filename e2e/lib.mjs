// What the page tests share: the devservice stand-in, Debian's Chromium, a fresh controller per
// test behind the test host, screenshots, and the stand-in's sign-in page driven over plain HTTP.
import { execFileSync, spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

import { repoRoot, startHost } from './host.mjs';

export const artifacts = join(repoRoot, 'e2e', 'artifacts');

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

export function tempDir(name) {
  return mkdtempSync(join(tmpdir(), `vornak-e2e-${name}-`));
}

// node devservice/server.mjs on a free port with its own data folder.
export async function startService() {
  const data = tempDir('service');
  const child = spawn(process.execPath, [join(repoRoot, 'devservice', 'server.mjs'), '--port', '0', '--data', data], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise((ok, fail) => {
    child.once('exit', (code) => fail(new Error(`devservice ended (${code}) before listening`)));
    createInterface({ input: child.stdout }).once('line', (line) => {
      const m = /^listening (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (m) ok(m[1]);
      else fail(new Error(`devservice said: ${line}`));
    });
  });
  return {
    url,
    async state() {
      return (await fetch(`${url}/__test/state`)).json();
    },
    async faults(body) {
      const r = await fetch(`${url}/__test/faults`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      if (!r.ok) throw new Error(`faults: ${r.status}`);
    },
    async close() {
      if (child.exitCode === null) {
        const gone = new Promise((ok) => child.once('exit', ok));
        child.kill('SIGTERM');
        await gone;
      }
      rmSync(data, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

// A fresh controller (its own data folder) behind the test host, and a page showing it. The
// controller's home is inside the data folder, so its default proxy folder and session key are too.
// `binary` and `object` choose another program's host (the desktop program's).
export async function openApp(browser, service, {
  data, viewport = { width: 1360, height: 860 }, env = {}, args = [], binary, object, fragment = '',
} = {}) {
  const dir = data || tempDir('ostrel');
  const home = join(dir, 'home');
  const host = await startHost({
    site: service.url, data: dir, args, binary, object,
    env: { HOME: home, XDG_DATA_HOME: join(home, '.local', 'share'), ...env },
  });
  const context = await browser.newContext({ viewport, reducedMotion: 'reduce' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(String(err)));
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(msg.text());
  });
  await page.goto(host.url + fragment);
  return {
    host,
    page,
    dir,
    home,
    problems,
    async close() {
      await context.close();
      await host.close();
      if (!data) rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function screenshot(page, name) {
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, `${name}.png`) });
}

// Toast texts currently shown.
export async function toasts(page) {
  return page.locator('.toast').allTextContents();
}

export async function waitToast(page, text) {
  try {
    await page.locator('.toast', { hasText: text }).first().waitFor({ timeout: 10000 });
  } catch (err) {
    throw new Error(`no toast "${text}"; shown: ${JSON.stringify(await toasts(page))}`, { cause: err });
  }
}

// Signs the controller in through the page: "Sign in to Vornak", then the person allows the
// sign-in at the stand-in.
export async function signIn(app, service, user) {
  const { page, host } = app;
  await page.getByRole('button', { name: 'Sign in to Vornak' }).click();
  await host.waitFor(() => host.asking('SignIn'), 'the browser sign-in');
  host.answer('SignIn', await signInAs(service.url, user));
  await page.locator('#work').waitFor();
}

export async function chooseProduction(page, title) {
  await page.locator('#production').selectOption({ label: title });
  await page.waitForFunction(() => !document.getElementById('add-folder').disabled);
}

// A complete sign-in as `user` at the stand-in, as the program's browser sign-in does it: the
// sign-in page with a proof key, Allow, and the code exchanged for the token reply.
export async function signInAs(site, user = 'editor@example.com') {
  const verifier = randomBytes(48).toString('base64url');
  const challenge = createHash('sha256').update(verifier).digest('base64url');
  const redirect = 'http://127.0.0.1:9/callback';
  const q = new URLSearchParams({
    client_id: 'vornak-ostrel', code_challenge: challenge, code_challenge_method: 'S256',
    device_name: 'TEST · Ostrel', redirect_uri: redirect, state: randomBytes(8).toString('hex'),
  });
  const form = await fetch(`${site}/desktop/authorize.php?${q}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ user, decision: 'allow' }),
    redirect: 'manual',
  });
  if (form.status !== 302) throw new Error(`sign-in page answered ${form.status}`);
  const code = new URL(form.headers.get('location')).searchParams.get('code');
  const res = await fetch(`${site}/api/desktop_app.php?action=token`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ grant_type: 'authorization_code', code, code_verifier: verifier, redirect_uri: redirect, client_id: 'vornak-ostrel' }),
  });
  if (!res.ok) throw new Error(`code exchange answered ${res.status}`);
  return res.json();
}

// Small real clips made by ffmpeg, picture and sound as a camera records them (each well above
// the 64 KiB a video file must have). Every clip made in one run sounds a different note, so no
// two clips, nor their proxies, are the same bytes.
let clipsMade = 0;
export function makeClips(dir, names) {
  mkdirSync(dir, { recursive: true });
  return names.map((name) => {
    const path = join(dir, name);
    const note = 220 + 20 * clipsMade++;
    execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25',
      '-f', 'lavfi', '-i', `sine=frequency=${note}:sample_rate=48000`, '-t', '2',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-qp', '4', '-c:a', 'aac', path]);
    return path;
  });
}

// A folder to put before PATH so that the controller finds ffmpeg and ffprobe there: the real
// tools, paced as on a slow computer (reading a clip takes half a second, and the proxy encodes
// in real time), so that each stage lasts long enough to be drawn. The page is sent at most five
// states a second; a stage shorter than that may never reach it.
export function pacedTools(dir) {
  mkdirSync(dir, { recursive: true });
  const real = (tool) => execFileSync('sh', ['-c', `command -v ${tool}`], { encoding: 'utf8' }).trim();
  const ffprobe = join(dir, 'ffprobe');
  const ffmpeg = join(dir, 'ffmpeg');
  writeFileSync(ffprobe, `#!/bin/sh\nsleep 0.5\nexec '${real('ffprobe')}' "$@"\n`, { mode: 0o755 });
  // Only the proxy encode reports its progress; the analysis passes run at full speed.
  writeFileSync(ffmpeg, `#!/bin/sh
case " $* " in
  *" -progress "*) exec '${real('ffmpeg')}' -re "$@" ;;
  *) exec '${real('ffmpeg')}' "$@" ;;
esac
`, { mode: 0o755 });
  return dir;
}

// A queue file as the program would have left it: settings and items in any stage.
export function seedQueue(dir, settings, items) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'queue.json'), JSON.stringify({ items, settings }, null, 1));
}

// A queue item with the given members over a plain waiting clip.
export function item(members) {
  return {
    id: members.id,
    production_id: 101,
    production: 'The Long Shore',
    path: `/media/CARD_A/${members.id}.MOV`,
    rel_path: `${members.id}.MOV`,
    card_label: 'Card A',
    folder_id: 0,
    asset_type: 'daily',
    size: 1536000000,
    stage: 'queued',
    progress: 0,
    status: '',
    attempts: 0,
    added_at: '2026-05-01T12:00:00Z',
    ...members,
  };
}
