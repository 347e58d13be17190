// What the page keeps between two state views, shared by the modules that draw it and act on it.
// The rest each module keeps to itself: the request an open dialog is about, the list's
// measurements.
export const page = {
  view: null,            // the last state view
  views: 0,              // state views received so far
  filter: 'all',         // active tab
  dismissed: '',         // notice text the user hid
  exportProxies: false,  // "Export for editing links to the proxies…"
  selected: new Set(),   // chosen clip ids
};
