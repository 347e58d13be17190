// File bodies for downloads: the bytes of a file on disk, or `size` bytes of a fixed pattern
// (byte i is i % 251, so a reader can check every byte without a file), streamed in large pieces
// with a Content-Length. A stream fault cuts the body after `cut_after` bytes (the connection is
// dropped mid-body) or sends `extra` bytes more than it announced.
import { open } from 'node:fs/promises';

const CHUNK = 256 * 1024;
const PERIOD = 251;
const PATTERN = Buffer.from(Array.from({ length: CHUNK + PERIOD }, (_, i) => i % PERIOD));

// { file } or { size }; `rule` is a stream fault or null.
export async function sendBytes(res, source, rule, type = 'video/mp4') {
  const fh = source.file ? await open(source.file, 'r') : null;
  try {
    const size = fh ? (await fh.stat()).size : source.size;
    const total = size + (rule?.extra ?? 0);
    const stop = rule?.cut_after !== undefined ? Math.min(rule.cut_after, total) : total;
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': size });
    const buf = Buffer.alloc(CHUNK);
    let sent = 0;
    while (sent < stop && !res.destroyed) {
      // The announced part goes through the response; past it Node's response would refuse more,
      // so the extra bytes go to the socket as they are.
      const limit = sent < size ? Math.min(stop, size) : stop;
      const n = Math.min(CHUNK, limit - sent);
      let piece;
      if (fh && sent < size) {
        const { bytesRead } = await fh.read(buf, 0, n, sent);
        piece = buf.subarray(0, bytesRead);
      } else {
        piece = PATTERN.subarray(sent % PERIOD, (sent % PERIOD) + n);
      }
      if (piece.length === 0) break;
      // Each piece is handed on before the next is read, so memory stays flat and a cut below
      // comes after everything written before it.
      // A closed connection ends the wait too; the listener goes with the piece, so a long body
      // does not pile one up per piece.
      const socket = res.socket;
      await new Promise((resolve) => {
        const done = () => {
          socket.off('close', done);
          resolve();
        };
        socket.once('close', done);
        if (sent < size) res.write(piece, done);
        else socket.write(piece, done);
      });
      sent += piece.length;
    }
    if (stop < total) {
      res.socket?.destroy();
      return;
    }
    res.end();
  } finally {
    await fh?.close();
  }
}
