// The job rows every list shows: title, state, a bar while running, the message (for a finished
// job, what it made), and Cancel / Show file / Open folder.
import { send } from './bridge.js';
import { el, s } from './dom.js';

const STATE_LABELS = { done: 'Done', failed: 'Stopped', cancelled: 'Cancelled' };

function stateLabel(job) {
  if (job.state === 'running') return job.progress < 0 ? 'Working' : Math.round(job.progress * 100) + '%';
  return STATE_LABELS[job.state] || job.state;
}

// What a finished job says about its result.
export function doneMessage(job) {
  const r = job.result || {};
  if (job.kind === 'render') {
    let text = 'Saved ' + (job.output || r.out_path || '');
    const proxies = r.from_proxies || [];
    text += proxies.length ? ' · from Vornak proxies for: ' + proxies.join(', ') : ' · from camera originals';
    if ((r.warnings || []).length) text += ' · ' + r.warnings.join(' · ');
    return text;
  }
  if (job.kind === 'offload') {
    return `${r.files} files (${r.size}) copied to ${r.copies} place${s(r.copies)} and checked. It is safe to format the card.`;
  }
  if (job.kind === 'backup') {
    let text = `Done · ${r.scripts || 0} scripts, ${r.cuts || 0} cuts, ${r.packages || 0} packages, ${r.footage || 0} footage files updated`;
    if (r.waiting > 0) text += ` · ${r.waiting} still being prepared`;
    return text + '.';
  }
  return job.message;
}

function jobRow(job) {
  const running = job.state === 'running';
  const actions = [];
  if (running) actions.push(el('button', { type: 'button', class: 'btn small', text: 'Cancel', onclick: () => send('cancelJob', { id: job.id }) }));
  if (job.state === 'done' && job.output) {
    const label = job.kind === 'render' ? 'Show file' : 'Open folder';
    actions.push(el('button', { type: 'button', class: 'btn small', text: label, onclick: () => send('openOutput', { id: job.id }) }));
  }
  let bar = null;
  if (running) {
    const unknown = job.progress < 0;
    const fill = el('div', { class: 'fill' + (unknown ? ' unknown' : '') });
    // Through the style object: the page's security policy refuses style attributes.
    if (!unknown) fill.style.width = Math.round(job.progress * 100) + '%';
    bar = el('div', { class: 'track' }, fill);
  }
  const message = job.state === 'done' ? doneMessage(job) : job.message;
  return el('div', { class: 'job', 'data-id': job.id, 'data-state': job.state },
    el('div', { class: 'job-head' },
      el('span', { class: 'job-title', text: job.title }),
      el('span', { class: 'job-state ' + job.state, text: stateLabel(job) }),
      ...actions),
    bar,
    message ? el('p', { class: 'job-msg', text: message }) : null);
}

// Draws `jobs` (newest first) into `box`: only those of `kind` when given, at most `max`.
export function drawJobs(box, jobs, { kind, max = 30, empty }) {
  const shown = jobs.filter((j) => !kind || j.kind === kind).slice(0, max);
  if (!shown.length) {
    box.replaceChildren(el('p', { class: 'dim', text: empty }));
    return;
  }
  box.replaceChildren(...shown.map(jobRow));
}
