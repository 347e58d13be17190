// The desktop program's toast: one message at the bottom centre, whatever its kind; a new one
// replaces it, and it goes after 4.2 seconds.
import { $ } from './dom.js';

let toastTimer = 0;
export function toast(text) {
  const t = $('toast');
  t.textContent = text;
  t.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { t.hidden = true; }, 4200);
}
