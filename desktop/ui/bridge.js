// The program's side of the page: its object (only on the program's own pages, with trust "app")
// and the one wrapper every request goes through.
import { toast } from './dom.js';

const object = window.vornakDesktop;
export const api = object && object.trust === 'app' ? object : null;

export const plainError = (err) => (err && err.message) || String(err);

// A failed request shows its message as the toast and is passed on.
export function call(method, params) {
  return api.call(method, params).catch((err) => {
    toast(plainError(err));
    throw err;
  });
}

// For controls whose failure needs nothing beyond the toast.
export function send(method, params) {
  return call(method, params).catch(() => undefined);
}
