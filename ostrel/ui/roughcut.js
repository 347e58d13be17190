// The AI rough cut: the brief, its review (price and terms) before it is paid for, and the check
// of the people and places Vornak found before it builds the cut.
import { call, send } from './bridge.js';
import { onSubmit, show } from './dialogs.js';
import { $, el, setOptions } from './dom.js';
import { page } from './state.js';
import { toast } from './toast.js';

let brief = null;   // the rcBegin reply whose brief is being edited
let review = null;  // { request, reply } of the review being shown
let check = null;   // the names-and-places check being shown
const waiting = []; // checks of other rough cuts that came meanwhile, in order, one per rough cut

// Runs a request with its button switched off, so that a second click cannot send it again.
async function busy(button, fn) {
  button.disabled = true;
  try {
    return await fn();
  } finally {
    button.disabled = false;
  }
}

export async function openBrief(productionId, autoId) {
  let r;
  try {
    r = await call('rcBegin', { production_id: productionId, auto_id: autoId });
  } catch {
    return;
  }
  if (!r) return;
  if (r.existing) {
    toast(r.existing.production + ': ' + r.existing.detail, 'ok');
    return;
  }
  brief = r;
  const b = r.brief || {};
  const options = b.options || {};
  $('brief-intro').textContent = r.production + ' · ' + (r.footage ? r.footage.label : '') + '. Vornak listens to and ' +
    'watches every clip, cuts a film to your brief, and lets you check the people and places before it builds it.';
  const fields = (r.fields || []).map((f) => {
    let value = options[f.key] !== undefined ? String(options[f.key]) : String(f.default);
    if (f.key === 'running_minutes' && b.target_minutes > 0) value = String(b.target_minutes);
    const choices = (f.choices || []).map((c) => [c.key, c.label]);
    if (!choices.some(([k]) => k === value)) choices.unshift([value, value]);
    // (setOptions keeps its own `key` in the list's data.)
    const sel = el('select', { id: 'brief-f-' + f.key, data: { field: f.key } });
    setOptions(sel, choices, value);
    return el('div', null, el('label', { class: 'label', for: 'brief-f-' + f.key, text: f.label }), sel);
  });
  $('brief-fields').replaceChildren(...fields);
  const langs = (r.languages || []).map((l) => [l.key, l.label]);
  const lang = b.language || 'en';
  if (!langs.some(([k]) => k === lang)) langs.unshift([lang, lang]);
  setOptions($('brief-language'), langs, lang);
  $('brief-title').value = options.title || '';
  $('brief-story').value = b.story || '';
  $('brief-people').value = options.known_people || '';
  $('brief-must').value = b.must_use || '';
  $('brief-all').checked = !!b.all_footage;
  show($('dlg-brief'));
}

function briefFromForm() {
  const options = {};
  for (const sel of $('brief-fields').querySelectorAll('select')) options[sel.dataset.field] = sel.value;
  options.title = $('brief-title').value;
  options.known_people = $('brief-people').value;
  return {
    story: $('brief-story').value,
    must_use: $('brief-must').value,
    language: $('brief-language').value,
    options,
    all_footage: $('brief-all').checked,
    target_minutes: 0,
  };
}

function openReview(r) {
  $('review-rows').replaceChildren(...(r.rows || []).flatMap(([label, value]) => [el('dt', { text: label }), el('dd', { text: value })]));
  const texts = [];
  if (r.story) texts.push(el('span', { class: 'label', text: 'Story' }), el('p', { text: r.story }));
  if (r.people) texts.push(el('span', { class: 'label', text: 'People' }), el('p', { text: r.people }));
  if (r.must_use) texts.push(el('span', { class: 'label', text: 'Must be in it' }), el('p', { text: r.must_use }));
  $('review-texts').replaceChildren(...texts);
  $('review-pay').textContent = r.pay || '';
  const needsTerms = !!r.needs_terms;
  $('review-terms-row').hidden = !needsTerms;
  $('review-terms').checked = false;
  if (r.terms && r.terms.label) $('review-terms-link').textContent = r.terms.label;
  $('review-confirm').textContent = r.button || 'Confirm';
  $('review-confirm').disabled = needsTerms;
  show($('dlg-review'));
}

// A check from the program. While another is shown it waits its turn: none is dropped, and the
// same rough cut's check sent again (a reload, "Check names…") replaces its waiting copy.
export function openNames(d) {
  if (check && $('dlg-names').open) {
    if (d.auto_id === check.auto_id) return;
    const i = waiting.findIndex((w) => w.auto_id === d.auto_id);
    if (i >= 0) waiting[i] = d;
    else waiting.push(d);
    return;
  }
  showNames(d);
}

function showNames(d) {
  check = d;
  $('names-intro').textContent = 'Vornak has watched the footage of “' + d.production + '”. Check the people and places ' +
    'it found before it builds the rough cut.';
  $('names-title').value = d.title || '';
  $('names-logline').textContent = d.logline || '';
  const people = (d.people || []).map((p) => el('div', { class: 'name-row', data: { id: p.id }, title: (p.low ? 'Not sure — ' : '') + (p.evidence || '') },
    el('input', { type: 'checkbox', class: 'include', checked: true, title: 'Include' }),
    el('input', { type: 'text', class: 'name' + (p.low ? ' low' : ''), maxlength: '80', value: p.name || '' }),
    el('input', { type: 'text', class: 'role', maxlength: '160', value: p.role || '', placeholder: 'Role' })));
  $('names-people').replaceChildren(...(people.length ? people
    : [el('p', { class: 'note', text: 'Nobody was named on camera. Speakers will be shown as VOICE in the script.' })]));
  const places = (d.places || []).map((l) => {
    const sel = el('select', { class: 'int-ext' });
    setOptions(sel, [['EXT', 'EXT'], ['INT', 'INT'], ['INT/EXT', 'INT/EXT']], ['EXT', 'INT', 'INT/EXT'].includes(l.int_ext) ? l.int_ext : 'EXT');
    return el('div', { class: 'place-row', data: { id: l.id } },
      el('input', { type: 'checkbox', class: 'include', checked: true, title: 'Include' }), sel,
      el('input', { type: 'text', class: 'name', maxlength: '120', value: l.name || '' }));
  });
  $('names-places').replaceChildren(...(places.length ? places : [el('p', { class: 'note', text: 'No places were identified.' })]));
  const questions = (d.questions || []).map((q) => el('label', { class: 'question', data: { id: q.id } },
    el('span', { text: q.question }), el('textarea', { rows: '2', maxlength: '1000' })));
  $('names-questions').replaceChildren(...questions);
  $('names-questions-box').hidden = questions.length === 0;
  $('names-notes').value = '';
  show($('dlg-names'));
}

// "Later", or the names-and-places dialog closed without sending it: the program asks again
// another time.
function later() {
  if (!check) return;
  call('rcSubmitConfirm', { auto_id: check.auto_id, later: true }, true).catch(() => undefined);
  check = null;
}

export function initRoughCut() {
  initBrief();
  initNames();
}

function initBrief() {
  $('rough-cut-now').addEventListener('click', () => {
    if (page.view) openBrief(page.view.production_id, '');
  });
  onSubmit('brief-form', async () => {
    if (!brief) return;
    const request = { production_id: brief.production_id, auto_id: brief.auto_id || '', brief: briefFromForm(), accept: false };
    let r;
    try {
      r = await busy($('brief-next'), () => call('rcReview', request));
    } catch {
      return;
    }
    review = { request, reply: r };
    $('dlg-brief').close();
    openReview(r);
  });
  $('review-terms').addEventListener('change', (e) => {
    $('review-confirm').disabled = !e.target.checked;
  });
  $('review-terms-link').addEventListener('click', () => {
    const t = review && review.reply.terms;
    if (t && t.url) send('open', { url: t.url });
  });
  $('review-back').addEventListener('click', () => {
    $('dlg-review').close();
    show($('dlg-brief'));
  });
  onSubmit('review-form', async () => {
    if (!review) return;
    const request = Object.assign({}, review.request, {
      brief: review.reply.brief || review.request.brief,
      accept: $('review-terms').checked,
    });
    let r;
    try {
      // One order per click: the button stays off while the order (and the checkout) is made.
      r = await busy($('review-confirm'), () => call('rcConfirm', request));
    } catch {
      return;
    }
    $('dlg-review').close();
    review = null;
    brief = null;
    toast(r && r.paying
      ? 'The payment page has opened in your browser. Uploading carries on, and the rough cut starts once Vornak confirms the payment.'
      : 'Automatic rough cut started.', 'ok');
  });
}

function initNames() {
  onSubmit('names-form', async () => {
    if (!check) return;
    const people = [...$('names-people').querySelectorAll('.name-row')].map((row) => ({
      id: row.dataset.id,
      include: row.querySelector('.include').checked,
      name: row.querySelector('.name').value,
      role: row.querySelector('.role').value,
    }));
    const places = [...$('names-places').querySelectorAll('.place-row')].map((row) => ({
      id: row.dataset.id,
      include: row.querySelector('.include').checked,
      int_ext: row.querySelector('.int-ext').value,
      name: row.querySelector('.name').value,
    }));
    const answers = {};
    for (const q of $('names-questions').querySelectorAll('.question')) {
      const text = q.querySelector('textarea').value.trim();
      if (text) answers[q.dataset.id] = text;
    }
    try {
      await busy($('names-go'), () => call('rcSubmitConfirm', {
        auto_id: check.auto_id, title: $('names-title').value, notes: $('names-notes').value, people, places, answers,
      }));
    } catch {
      return;
    }
    check = null;
    $('dlg-names').close();
  });
  $('names-later').addEventListener('click', () => {
    later();
    $('dlg-names').close();
  });
  $('dlg-names').addEventListener('close', () => {
    later();
    const next = waiting.shift();
    if (next) showNames(next);
  });
}
