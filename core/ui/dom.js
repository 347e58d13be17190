// Small helpers both programs' pages build and update themselves with.

export const $ = (id) => document.getElementById(id);
export const s = (n) => (n === 1 ? '' : 's');

export function el(tag, props, ...kids) {
  const e = document.createElement(tag);
  if (props) {
    for (const [k, v] of Object.entries(props)) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') e.className = v;
      else if (k === 'text') e.textContent = v;
      else if (k === 'data') Object.assign(e.dataset, v);
      else if (k === 'disabled' || k === 'checked' || k === 'hidden') e[k] = true;
      else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
      else e.setAttribute(k, v);
    }
  }
  for (const k of kids) if (k !== null && k !== undefined && k !== false) e.append(k);
  return e;
}

// Rebuilds a list only when its options changed, so an open list is not disturbed by pushes.
// Given a value, that option is chosen (the first one when the list has no such option); without
// one, the choice is left as it is.
export function setOptions(select, options, value) {
  const key = JSON.stringify(options);
  if (select.dataset.key !== key) {
    select.replaceChildren(...options.map(([val, label]) => el('option', { value: String(val), text: label })));
    select.dataset.key = key;
  }
  if (value === undefined) return;
  const want = String(value);
  if (select.value !== want) {
    const has = options.some(([val]) => String(val) === want);
    select.value = has ? want : options.length ? String(options[0][0]) : '';
  }
}

const timeFormat = new Intl.DateTimeFormat('en-GB', { dateStyle: 'medium', timeStyle: 'short' });

// A time of the program's records in the computer's time zone; "never" when none was set.
export function when(text) {
  if (!text || text.startsWith('0001')) return 'never';
  // The service writes a cut's save time as "2026-11-02 10:15:00", which not every engine reads.
  const d = new Date(String(text).replace(/^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2})/, '$1T$2'));
  return Number.isNaN(d.getTime()) ? text : timeFormat.format(d);
}
