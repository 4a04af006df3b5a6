// The single-threaded WebAssembly engine over its command lines (under
// Node.js): it has no thread to stop a search with, so a go that could only
// end on "stop" is refused with one line, and the engine goes on.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const web = path.join(process.env.QUIVRA_WEB_BUILD || path.join(root, 'build-web'), 'st/quivra.js');

function run(lines) {
  const r = spawnSync('node', [path.join(root, 'web/run-node.cjs'), web], { input: lines.join('\n') + '\n', timeout: 60000 });
  assert.equal(r.status, 0, r.stderr.toString());
  return r.stdout.toString().split('\n');
}

const REFUSED = 'info string This build cannot stop a search: go needs a time, depth, nodes or movetime limit';

test('searches without a limit are refused, bounded ones run', { skip: !fs.existsSync(web) && `needs ${web}` }, () => {
  const cases = [['go infinite', true], ['go', true], ['go ponder depth 3', true], ['go mate 2', true],
                 ['go depth 3', false], ['go nodes 500', false], ['go movetime 50', false],
                 ['go wtime 1000 btime 1000', false]];
  for (const [go, refused] of cases) {
    const out = run(['position startpos moves e2e4', go, 'isready', 'quit']);
    const ready = out.indexOf('readyok');
    assert.ok(ready > 0, `${go}: no readyok`);
    const before = out.slice(0, ready);
    assert.equal(before.includes(REFUSED), refused, go);
    assert.equal(before.some((l) => /^bestmove [a-h][1-8][a-h][1-8]/.test(l)), !refused, go);
  }
});
