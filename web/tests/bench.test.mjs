// The WebAssembly engine searches exactly as the native one: the same node
// totals over the benchmark positions, with the classical evaluation and
// with the network, single-threaded (QUIVRA_WEB_BUILD/st, default build-web)
// against QUIVRA_NATIVE (default build/quivra).
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const web = path.join(process.env.QUIVRA_WEB_BUILD || path.join(root, 'build-web'), 'st/quivra.js');
const native = process.env.QUIVRA_NATIVE || path.join(root, 'build/quivra');
const network = path.join(root, 'networks/default.nnue');

function nodesSearched(cmd, args, cwd) {
  // The benchmark reports on the error stream.
  const run = spawnSync(cmd, args, { cwd, stdio: ['ignore', 'ignore', 'pipe'], maxBuffer: 1 << 26 });
  assert.equal(run.status, 0, `${cmd} ${args.join(' ')} exited with ${run.status}`);
  const m = /Nodes searched\s*:\s*(\d+)/.exec(run.stderr.toString());
  assert.ok(m, `no node total from ${cmd} ${args.join(' ')}`);
  return Number(m[1]);
}

const cases = [['classical evaluation', ['bench', '16', '1', '11']],
               ['network', ['bench', '16', '1', '11', 'true']]];
for (const [name, args] of cases)
  test(`bench node totals match the native engine: ${name}`, { timeout: 300000 }, (t) => {
    if (!fs.existsSync(native) || !fs.existsSync(web))
      return t.skip(`needs ${native} and ${web}`);
    // The network file where the WebAssembly engine looks for it: the
    // working directory, under its default name.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quivra-bench-'));
    try {
      fs.copyFileSync(network, path.join(dir, 'nn-7e66505906a6.nnue'));
      const wasmNodes = nodesSearched('node', [path.join(root, 'web/run-node.cjs'), web, ...args], dir);
      const nativeNodes = nodesSearched(native, args, dir);
      assert.equal(wasmNodes, nativeNodes);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
