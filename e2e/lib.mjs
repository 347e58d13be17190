// What the page tests share: the devservice stand-in, Debian's Chromium, a fresh controller per
// test behind the test host, screenshots, and the stand-in's sign-in page driven over plain HTTP.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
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
      return (await (await fetch(`${url}/__test/state`)).json()).data;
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

// A fresh controller (its own data folder) behind the test host, and a page showing it.
export async function openApp(browser, service, { data, viewport = { width: 1360, height: 860 } } = {}) {
  const dir = data || tempDir('ostrel');
  const host = await startHost({ site: service.url, data: dir });
  const context = await browser.newContext({ viewport, reducedMotion: 'reduce' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(String(err)));
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(msg.text());
  });
  await page.goto(host.url);
  return {
    host,
    page,
    dir,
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

// The person at the stand-in's sign-in page: picks `user` and presses Allow, and the browser
// follows the redirect to the program's loopback callback.
export async function allowSignIn(authorizeURL, user = 'editor@example.com') {
  const form = await fetch(authorizeURL, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ user, decision: 'allow' }),
    redirect: 'manual',
  });
  if (form.status !== 302) throw new Error(`sign-in page answered ${form.status}: ${await form.text()}`);
  const back = await fetch(form.headers.get('location'));
  return { status: back.status, body: await back.text() };
}

// Toast texts currently shown.
export async function toasts(page) {
  return page.locator('.toast').allTextContents();
}
