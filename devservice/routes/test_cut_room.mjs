// Test controls of the Cut Room (loopback only; the programs never call them):
//   POST /__test/media  { prod_id, file | size, name, card, original_filename, original_size,
//                         original_path, source_id, proxy_file, kind, duration, rate, width,
//                         height, channels, ready }
//                       a footage version the production holds from now on, its proxy bytes read
//                       from `file` (or `size` bytes of the pattern); answers { version_id }
//   POST /__test/cuts   { prod_id, id?, title, seq, tracks, items, updated_at }
//                       a new cut, or a change of cut `id` (its revision and updated_at move on);
//                       items are render-model items naming footage by version_id; answers
//                       { project_id, updated_at }
import { holdMedia, saveCut } from '../lib/cut_room.mjs';
import { fail, isLoopback, ok } from '../lib/http.mjs';

export function register(app) {
  const control = (run) => (ctx) => {
    if (!isLoopback(ctx.req.socket.remoteAddress)) return fail(ctx.res, 403, 'test controls are loopback only', 'forbidden');
    if (ctx.req.method !== 'POST' || !ctx.body || typeof ctx.body !== 'object') return fail(ctx.res, 400, 'POST a JSON object', 'bad_body');
    try {
      return ok(ctx.res, run(ctx.body));
    } catch (err) {
      return fail(ctx.res, 400, err.message, 'bad_request');
    }
  };
  app.route('/__test/media', control((b) => ({ version_id: holdMedia(app.store, b) })), { record: false });
  app.route('/__test/cuts', control((b) => {
    const cut = saveCut(app.store, b);
    return { project_id: cut.id, updated_at: cut.updated_at };
  }), { record: false });
}
