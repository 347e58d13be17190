// The automatic rough cut as the stand-in plays it, per production: whether it is on sale, its
// price, languages, the brief wizard's choices and terms; the generations bought through the
// checkout (the payment "payment_pending" for a moment first); and the job, which moves on by
// one working state per state call (or on a clock) up to the names-and-places check, and after
// the answer through "assembling" and "writing" to "complete".
//
// Everything received is kept as it came, per production under `rough_cut` in the store:
// `checkouts` (the checkout sessions), `starts` and `confirms` (the request bodies).

export const TERMS_VERSION = '2026-03';

// A job's road; it waits at `awaiting_confirmation` until the check is answered.
const STEPS = [
  { status: 'queued', status_label: 'Queued', progress: 0 },
  { status: 'watching', status_label: 'Watching the footage', progress: 18.5 },
  { status: 'listening', status_label: 'Listening to the sound', progress: 42.7 },
  { status: 'awaiting_confirmation', status_label: 'Waiting for you to confirm names and places', progress: 60 },
  { status: 'assembling', status_label: 'Assembling the rough cut', progress: 74.2 },
  { status: 'writing', status_label: 'Writing the script', progress: 91.9 },
  { status: 'complete', status_label: 'Complete', progress: 100 },
];
const CHECK = STEPS.findIndex((s) => s.status === 'awaiting_confirmation');

// Service-wide settings the tests change through POST /__test/faults { rough_cut: {…} }.
export const DEFAULT_SETTINGS = {
  advance: 'state', // 'state': one step per state call; 'clock': one step per clock_ms; 'manual': never
  clock_ms: 1000,
  payment_pending_ms: 800, // how long a fresh payment shows "payment_pending"
  checkout: 'normal', // 'not_https' or 'elsewhere': a checkout address the programs must refuse
  fail_job: null, // a text: the live job fails with it at its next step
};

function wizard() {
  return {
    film_type: { observational: 'Observational documentary', interview: 'Interview-led documentary', drama: 'Short drama' },
    tone: { warm: 'Warm', serious: 'Serious', playful: 'Playful' },
    pace: { slow: 'Slow and patient', balanced: 'Balanced', brisk: 'Brisk' },
    running_minutes: { 3: '3 minutes', 5: '5 minutes', 10: '10 minutes' },
    audience: { general: 'General audience', festival: 'Festival jury', client: 'Client review' },
    narration: { none: 'No narration', voiceover: 'Voice-over', captions: 'Captions only' },
  };
}

function discovery() {
  // The keys of people come in mixed letter case, as the service writes them.
  return {
    title: 'The Long Shore',
    logline: 'A ferry skipper keeps the last crossing running through one hard winter.',
    people: [
      { ID: 'p1', Name: 'Mara Quinn', Role: 'Skipper', Evidence: 'Introduces herself on the pier', Confidence: 'high', Clips: ['A001'] },
      { id: 'p2', name: 'Tom', role: 'Deckhand', evidence: 'Called “Tom” twice in the wheelhouse', confidence: 'low', clips: [] },
    ],
    locations: [
      { id: 'l1', name: 'The harbour', int_ext: 'ext' },
      { id: 'l2', name: 'Wheelhouse', int_ext: 'int' },
    ],
    questions: [{ id: 'q1', question: 'Who is the woman waving from the pier at the end?' }],
  };
}

export class RoughCuts {
  constructor(store) {
    this.store = store;
    this.settings = { ...DEFAULT_SETTINGS };
    this.store.data.rough_cut ??= {};
  }

  setSettings(s) {
    for (const [k, v] of Object.entries(s)) {
      if (!Object.hasOwn(DEFAULT_SETTINGS, k)) throw new Error(`unknown rough_cut setting ${k}`);
      if (k === 'advance' && !['state', 'clock', 'manual'].includes(v)) throw new Error('advance is state, clock or manual');
      if (k === 'checkout' && !['normal', 'not_https', 'elsewhere'].includes(v)) throw new Error('checkout is normal, not_https or elsewhere');
      if ((k === 'clock_ms' || k === 'payment_pending_ms') && (!Number.isInteger(v) || v < 0)) throw new Error(`${k} must be a whole number`);
      this.settings[k] = v;
    }
  }

  reset() {
    this.settings = { ...DEFAULT_SETTINGS };
  }

  // The production's record, made on first use. `set` fields from a test replace those kept.
  record(prodID) {
    const key = String(prodID);
    this.store.data.rough_cut ??= {};
    this.store.data.rough_cut[key] ??= {
      on_sale: true,
      price_label: '£25',
      tax_note: 'incl. VAT',
      languages: { en: 'English', fr: 'French', de: 'German' },
      wizard: wizard(),
      generations: 0,
      pending_until: 0,
      job: null,
      step_at: 0,
      checkouts: [],
      starts: [],
      confirms: [],
    };
    return this.store.data.rough_cut[key];
  }

  // A test's changes: on_sale, price_label, tax_note, generations, job (a whole job object,
  // kept as given, or null), languages, wizard.
  set(prodID, changes) {
    const r = this.record(prodID);
    for (const k of ['on_sale', 'price_label', 'tax_note', 'generations', 'languages', 'wizard', 'job', 'pending_until']) {
      if (changes[k] !== undefined) r[k] = changes[k];
    }
    r.step_at = Date.now();
    this.store.save();
  }

  // The state the service answers for `email`, after moving the job on (only the state call
  // itself moves it: `advance` false for the other calls' look at it).
  state(production, email, site, { advance = true } = {}) {
    const r = this.record(production.id);
    if (advance) this.advance(r, site);
    const owner = production.owner === email;
    const pending = Date.now() < r.pending_until;
    const live = r.job && !['complete', 'failed'].includes(r.job.status);
    return {
      phase: pending ? 'payment_pending' : (r.generations > 0 ? 'paid' : 'none'),
      price_label: r.price_label,
      tax_note: r.tax_note,
      checkout_ready: r.on_sale,
      is_owner: owner,
      can_purchase: r.on_sale && owner && r.generations === 0 && !pending && !live,
      can_start: !pending && r.generations > 0,
      languages: r.languages,
      wizard: r.wizard,
      terms: { version: TERMS_VERSION, url: `${site}/legal/ai_rough_cut_terms.php`, label: 'AI Rough Cut terms' },
      job: r.job,
    };
  }

  advance(r, site) {
    const job = r.job;
    if (!job) return;
    if (['complete', 'failed'].includes(job.status) || job.status === 'awaiting_confirmation') return;
    let steps = 0;
    if (this.settings.advance === 'state') steps = 1;
    if (this.settings.advance === 'clock') steps = Math.floor((Date.now() - r.step_at) / this.settings.clock_ms);
    if (steps <= 0) return;
    if (this.settings.fail_job) {
      Object.assign(job, { status: 'failed', status_label: 'Failed', error: this.settings.fail_job });
      this.settings.fail_job = null;
      this.store.save();
      return;
    }
    let i = STEPS.findIndex((s) => s.status === job.status);
    if (i < 0) return; // a job a test put there, in a state of its own: it stays
    for (; steps > 0 && i < STEPS.length - 1; steps -= 1) {
      i += 1;
      if (i === CHECK) break;
    }
    this.moveTo(job, i, site);
    r.step_at = Date.now();
    this.store.save();
  }

  moveTo(job, i, site) {
    Object.assign(job, STEPS[i]);
    if (i === CHECK) job.discovery = discovery();
    if (STEPS[i].status === 'complete') {
      job.result_project_id = this.store.nextID();
      job.outputs = {
        script_url: `${site}/productions/rough_cut_script.php?job=${job.id}`,
        transcript_url: `${site}/productions/rough_cut_transcript.php?job=${job.id}`,
      };
    }
  }

  // A checkout session for one generation; its address is on the provider's origin (the
  // stand-in itself), or a wrong one when a test asks for it.
  checkout(production, body, site) {
    const r = this.record(production.id);
    const id = 'cs_' + this.store.nextID();
    let origin = site;
    if (this.settings.checkout === 'not_https') origin = 'http://checkout.example.test';
    if (this.settings.checkout === 'elsewhere') origin = 'https://checkout.stripe.com.pay-here.example';
    const url = `${origin}/checkout/session?id=${id}`;
    r.checkouts.push({ id, url, accept_terms: body.accept_terms, origin: body.origin, paid: false, created_at: new Date().toISOString() });
    this.store.save();
    return url;
  }

  // The checkout session with this id and its production's record, or null.
  session(id) {
    for (const [prod, r] of Object.entries(this.store.data.rough_cut ?? {})) {
      const s = r.checkouts.find((c) => c.id === id);
      if (s) return { prodID: Number(prod), record: r, session: s };
    }
    return null;
  }

  pay(id) {
    const found = this.session(id);
    if (!found || found.session.paid) return false;
    found.session.paid = true;
    found.record.generations += 1;
    found.record.pending_until = Date.now() + this.settings.payment_pending_ms;
    this.store.save();
    return true;
  }

  start(production, body) {
    const r = this.record(production.id);
    r.starts.push(body);
    if (r.job && !['complete', 'failed'].includes(r.job.status)) return { error: 'a rough cut is already being made for this production', status: 409 };
    if (Date.now() < r.pending_until || r.generations <= 0) return { error: 'no rough cut generation is available for this production', status: 402 };
    r.generations -= 1;
    const id = this.store.nextID();
    r.job = { id, reference: `RC-${id}`, ...STEPS[0], stage_detail: '', origin: body.origin, outputs: {} };
    r.step_at = Date.now();
    this.store.save();
    return { job: r.job };
  }

  confirm(production, body) {
    const r = this.record(production.id);
    r.confirms.push(body);
    if (!r.job || r.job.id !== body.job_id || r.job.status !== 'awaiting_confirmation') {
      this.store.save();
      return { error: 'that rough cut is not waiting for a check', status: 409 };
    }
    const i = CHECK + 1;
    Object.assign(r.job, STEPS[i]);
    r.step_at = Date.now();
    this.store.save();
    return {};
  }
}
