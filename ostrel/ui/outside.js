// Opened anywhere but in the program's window, the page has no way to the program and says so.
// A classic script, as module scripts do not load from a file: address.
(function () {
  'use strict';
  if (window.vornakOstrel) return;
  const p = document.createElement('p');
  p.className = 'outside';
  p.textContent = 'This page only works inside Vornak Ostrel.';
  document.body.replaceChildren(p);
})();
