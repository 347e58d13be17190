// The program's side of the page: the object its window puts on the page (absent when the page is
// opened anywhere else), and the requests every control makes through it.
import { toast } from './dom.js';

export const api = window.vornakOstrel;

export const plainError = (err) => (err && err.message) || String(err);

// One way to the program: a failure shows as a warning toast unless the call is quiet, and is
// passed on so the caller can keep its dialog open.
export function call(method, params, quiet) {
  return api.call(method, params).catch((err) => {
    if (!quiet) toast(plainError(err), 'warn');
    throw err;
  });
}
// For controls whose failure needs nothing beyond the toast.
export function send(method, params) {
  return call(method, params).catch(() => undefined);
}
