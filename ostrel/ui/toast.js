// The proxy program's toasts: messages in the corner that go by themselves (warnings stay
// longer) or on a click.
import { $, el } from './dom.js';

export function toast(text, kind) {
  kind = kind || 'ok';
  const t = el('div', { class: 'toast ' + kind, role: kind === 'ok' ? 'status' : 'alert', text });
  const gone = () => t.remove();
  t.addEventListener('click', gone);
  $('toasts').append(t);
  setTimeout(gone, kind === 'warn' || kind === 'bad' ? 8000 : 5000);
}
