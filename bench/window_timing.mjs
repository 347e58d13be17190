// What the window start-up benchmarks share (start_bench.mjs for the proxy program,
// desktop_start_bench.mjs for the desktop program): timing a window from exec to its first state
// on screen, the environment of a fresh run against the stand-in, and the figures.
//
// The moment: the window's VORNAK_SCREENSHOT picture, taken once the page has loaded and has run
// the program's first deliveries after it first spoke (what the page draws its first state
// from). The figure is the time at which the picture has been painted and its file is opened for
// writing (the ".part" name appears); the PNG encoding that follows is not start-up and is shown
// apart.
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, watch } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';

// Runs argv with env until `shot` appears; returns the milliseconds from exec to its ".part" file
// (painted) and to the file itself (encoded). The program and its browser processes (its own
// process group) are stopped afterwards.
export async function timeToShot(argv, env, shot) {
  const dir = resolve(shot, '..');
  const t0 = performance.now();
  const child = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((ok) => child.once('exit', ok));
  let painted = 0;
  try {
    return await new Promise((ok, fail) => {
      const check = (_, name) => {
        if (!painted && name === basename(shot) + '.part') painted = performance.now() - t0;
        if (!existsSync(shot)) return;
        const written = performance.now() - t0;
        watcher.close();
        clearInterval(poll);
        if (!painted) fail(new Error(`missed the moment ${shot}.part appeared`));
        else ok({ painted, written, shot });
      };
      const watcher = watch(dir, check);
      const poll = setInterval(check, 20);
      exited.then((code) => setTimeout(() => {
        if (existsSync(shot)) return;
        watcher.close();
        clearInterval(poll);
        fail(new Error(`${argv[0]} ended (${code}) without a screenshot: ${stderr.slice(-400)}`));
      }, 50));
    });
  } finally {
    try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ }
    await exited;
  }
}

// A scratch folder (`dir`, removed by the caller) and fresh data roots in it, each with its own
// private runtime folder.
export function scratchRoots(name) {
  const dir = mkdtempSync(join(tmpdir(), `vornak-${name}-`));
  let serial = 0;
  return {
    dir,
    fresh() {
      const root = join(dir, `run${serial++}`);
      mkdirSync(join(root, 'runtime'), { recursive: true, mode: 0o700 });
      return root;
    },
  };
}

// A window's environment in the data root `root` against the stand-in at `site`.
export function windowEnv(root, site) {
  return {
    ...process.env,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
    TMPDIR: root,
    VORNAK_DESKTOP_DEV: '1',
    VORNAK_SITE: site,
    VORNAK_SCREENSHOT: join(root, 'shot.png'),
  };
}

// The two cases every comparison starts with: a process start and exit, and `smoke` (window_smoke:
// the same window and bridge on the one-line page `page`) up to its picture after its first reply.
// `root()` gives a fresh data root.
export function baselines({ smoke, page, site, root }) {
  return [
    ['true (process start)', async () => {
      const t0 = performance.now();
      spawnSync('true');
      const ms = performance.now() - t0;
      return { painted: ms, written: ms };
    }],
    ['bare window, one-line page', async () => {
      const r = root();
      const shot = join(r, 'shot.png');
      return timeToShot([smoke, page, shot, join(r, 'result.json')], windowEnv(r, site), shot);
    }],
  ];
}

export function stats(samples) {
  const s = [...samples].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], min: s[0], max: s[s.length - 1] };
}

export const median = (samples) => stats(samples).median;

// Runs the cases in turns, so that a slower moment of the machine falls on every case alike, after
// one warm-up round (disk caches, fontconfig) that is not counted; prints each case's median with
// its ratio to the case at index `bare`. A case is [label, async () => { painted, written, shot }].
export async function compare(cases, { runs, bare, shots, prefix }) {
  const samples = cases.map(() => []);
  for (let round = 0; round <= runs; round++) {
    for (const [k, [, run]] of cases.entries()) {
      const r = await run();
      if (round > 0) samples[k].push(r);
      if (shots && r.shot) {
        mkdirSync(shots, { recursive: true });
        copyFileSync(r.shot, join(shots, `${prefix}-${k}.png`));
      }
    }
  }
  const results = samples.map((s) => stats(s.map((r) => r.painted)));
  const base = results[bare].median;
  console.log(`Start to first state on screen, Xvfb, median of ${runs} runs (min–max); PNG written, median:`);
  for (const [k, [label]] of cases.entries()) {
    const r = results[k];
    const ratio = k > bare ? `  ${(r.median / base).toFixed(2)}× bare window` : '';
    const written = median(samples[k].map((x) => x.written));
    console.log(`  ${(label + ':').padEnd(34)} ${r.median.toFixed(0).padStart(5)} ms  (${r.min.toFixed(0)}–${r.max.toFixed(0)})` +
      `  ${written.toFixed(0).padStart(5)} ms${ratio}`);
  }
  return results;
}
