// The engine in a Web Worker: command lines in, output lines out, as over a
// pipe. Not bundled: it loads the Emscripten build beside it, quivra.js
// (one thread, any browser) or quivra-mt.js (pthreads; the page must be
// cross-origin isolated).
'use strict';

let engine = null;
const pending = [];

function run(line) {
  engine.ccall('quivra_command', 'number', ['string'], [line]);
}

// The network arrives as bytes: written where the engine looks for its
// default file (the working directory), loaded, then removed again so that
// the file's memory is freed and only the engine's copy stays.
function loadNetwork(name, bytes) {
  engine.FS.writeFile(name, new Uint8Array(bytes));
  run('setoption name UseNN value true');
  engine.FS.unlink(name);
}

function handle(msg) {
  if (msg.type === 'cmd') run(msg.line);
  else if (msg.type === 'network') loadNetwork(msg.name, msg.bytes);
}

self.onmessage = (event) => {
  const msg = event.data;
  if (msg.type === 'start') {
    const script = msg.threads ? 'quivra-mt.js' : 'quivra.js';
    importScripts(script);
    self.QuivraEngine({
      mainScriptUrlOrBlob: script,
      print: (line) => postMessage({ type: 'line', line }),
      printErr: (line) => postMessage({ type: 'line', line, stderr: true }),
      onAbort: (what) => postMessage({ type: 'crashed', reason: String(what) }),
    }).then((m) => {
      engine = m;
      postMessage({ type: 'ready', threads: !!msg.threads });
      while (pending.length)
        handle(pending.shift());
    }, (err) => postMessage({ type: 'crashed', reason: String(err) }));
  }
  // For the page's tests of its recovery: an engine that dies mid-game.
  else if (msg.type === 'crash')
    throw new Error('engine worker stopped on request');
  else if (engine)
    handle(msg);
  else
    pending.push(msg);
};
