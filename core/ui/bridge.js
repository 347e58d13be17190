// The program's side of the page: the object its window puts on the program's own pages (absent
// anywhere else; the desktop program's only with trust "app"), and the one wrapper every request
// goes through.
import { toast } from './toast.js';

const desktop = window.vornakDesktop;
export const api = window.vornakOstrel || (desktop && desktop.trust === 'app' ? desktop : null);

export const plainError = (err) => (err && err.message) || String(err);

// A failure shows as a warning toast unless the call is quiet, and is passed on so the caller
// can keep its dialog open.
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
