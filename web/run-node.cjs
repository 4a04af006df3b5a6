#!/usr/bin/env node
// Runs a WebAssembly build of the engine under Node.js with the program's
// arguments, e.g. `node web/run-node.cjs build-web/dist/quivra.js bench`.
// Without arguments it reads command lines from standard input, as the
// native engine does. The working directory is visible to the engine (for
// network files and bench position files).
'use strict';
const fs = require('fs');
const path = require('path');
const readline = require('readline');

const [moduleFile, ...args] = process.argv.slice(2);
if (!moduleFile) {
  console.error('usage: node web/run-node.cjs BUILD/quivra.js [command words...]');
  process.exit(2);
}
const factory = require(path.resolve(moduleFile));

factory({
  arguments: args,
  // Read here: this build's loader would fetch() a file path, which Node's
  // fetch refuses.
  wasmBinary: fs.readFileSync(path.resolve(moduleFile).replace(/\.js$/, '.wasm')),
  preRun: [(m) => {
    const FS = m.FS;
    FS.mkdir('/host');
    FS.mount(FS.filesystems.NODEFS, { root: process.cwd() }, '/host');
    FS.chdir('/host');
  }],
}).then((engine) => {
  // A one-shot command has run once main returns; a pthreads build's idle
  // workers would keep Node alive.
  if (args.length) {
    process.stdout.write('', () => process.exit(0));
    return;
  }
  const rl = readline.createInterface({ input: process.stdin });
  rl.on('line', (line) => {
    if (!engine.ccall('quivra_command', 'number', ['string'], [line]))
      rl.close();
  });
  rl.on('close', () => process.exit(0));
});
