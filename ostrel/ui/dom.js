// Small helpers for building and updating the page, and its toasts.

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
export function setOptions(select, options, value) {
  const key = JSON.stringify(options);
  if (select.dataset.key !== key) {
    select.replaceChildren(...options.map(([val, label]) => el('option', { value: String(val), text: label })));
    select.dataset.key = key;
  }
  const want = String(value);
  if (select.value !== want) {
    const has = options.some(([val]) => String(val) === want);
    select.value = has ? want : options.length ? String(options[0][0]) : '';
  }
}

// A message in the corner that goes by itself (warnings stay longer) or on a click.
export function toast(text, kind) {
  kind = kind || 'ok';
  const t = el('div', { class: 'toast ' + kind, role: kind === 'ok' ? 'status' : 'alert', text });
  const gone = () => t.remove();
  t.addEventListener('click', gone);
  $('toasts').append(t);
  setTimeout(gone, kind === 'warn' || kind === 'bad' ? 8000 : 5000);
}

