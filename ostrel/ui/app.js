// Vornak Ostrel's page. It keeps nothing of its own beyond what it draws: every "state" event
// brings the whole picture, and every action is one request to the program. This module starts
// it: the controls, the program's events, then the first state.
import { api, plainError } from './bridge.js';
import { initClips } from './clips.js';
import { dialogOpen, initDialogs } from './dialogs.js';
import { initFootage, offerRoughCut, openCard, openDone } from './footage.js';
import { initRoughCut, openNames } from './roughcut.js';
import { initScreens, render } from './screens.js';
import { page } from './state.js';
import { toast } from './toast.js';

// Without the program's object there is nothing to show (outside.js has said so).
if (api) start();

function start() {
  initDialogs();
  initScreens();
  initClips({ render });
  initFootage();
  initRoughCut();

  api.on('state', (data) => {
    page.view = data;
    page.views++;
    render();
  });
  api.on('toast', (data) => toast(data.text, data.kind));
  api.on('pending', (data) => openCard(data));
  api.on('rc_offer', (data) => offerRoughCut(data));
  api.on('confirm', (data) => openNames(data));
  api.on('rc_done', (data) => toast('The rough cut for “' + data.production + '” is ready in the Cut Room.', 'ok'));
  api.on('batch_done', (data) => {
    if (!dialogOpen()) openDone(data);
  });

  api.call('hello').then((v) => {
    if (!page.view) {
      page.view = v;
      render();
    }
  }, (err) => toast(plainError(err), 'bad'));
}
