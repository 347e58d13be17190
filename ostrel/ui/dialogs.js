// What every dialog of the page shares: opening, Cancel buttons, forms that never navigate, and
// the page's own question box.
import { $ } from './dom.js';

export const dialogOpen = () => document.querySelector('dialog[open]') !== null;

// Forms never navigate (the page allows no form targets); each dialog handles its own submit.
export function onSubmit(formId, fn) {
  $(formId).addEventListener('submit', (e) => {
    e.preventDefault();
    fn();
  });
}
export function show(dlg) {
  if (!dlg.open) dlg.showModal();
}

let confirmAnswer = null;
// The page's own question box; resolves true for OK.
export function askConfirm(text, okLabel) {
  const dlg = $('dlg-confirm');
  $('confirm-text').textContent = text;
  $('confirm-ok').textContent = okLabel || 'OK';
  if (confirmAnswer) confirmAnswer(false);
  return new Promise((resolve) => {
    confirmAnswer = resolve;
    show(dlg);
  });
}

export function initDialogs() {
  for (const dlg of document.querySelectorAll('dialog')) {
    for (const b of dlg.querySelectorAll('[data-close]')) b.addEventListener('click', () => dlg.close());
  }
  $('dlg-confirm').querySelector('form').addEventListener('submit', (e) => {
    e.preventDefault();
    const answer = confirmAnswer;
    confirmAnswer = null;
    $('dlg-confirm').close();
    if (answer) answer(true);
  });
  $('dlg-confirm').addEventListener('close', () => {
    const answer = confirmAnswer;
    confirmAnswer = null;
    if (answer) answer(false);
  });
}
