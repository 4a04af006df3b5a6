// The page's side of the engine: one Web Worker running the WebAssembly
// build, restarted when it dies. Searches are queued so that each bestmove
// is matched to the go that asked for it; a search that was superseded
// resolves to null and its lines are dropped.
import { parseInfo, parseBestMove } from './uci.js';

// An engine that keeps dying (a browser that cannot run it at all) is not
// started again after this many restarts.
export const MAX_RESTARTS = 3;

export class Engine {
  constructor({ onStatus = () => {}, onRestart = () => {}, onLine = () => {} } = {}) {
    this.onStatus = onStatus;
    this.onRestart = onRestart;
    this.onLine = onLine;
    // Shared memory, and so the pthreads build, only where the page is
    // cross-origin isolated.
    this.threads = typeof SharedArrayBuffer !== 'undefined' && self.crossOriginIsolated === true;
    this.options = new Map();   // set again on a restarted engine
    this.network = null;        // the network's bytes once they arrived
    this.searches = [];         // go commands waiting for their bestmove
    this.waiters = [];          // callbacks waiting for readyok, in order
    this.restarts = 0;
    this.ready = this.start();
  }

  start() {
    this.worker = new Worker('engine-worker.js');
    this.worker.onmessage = (e) => this.message(e.data);
    this.worker.onerror = (e) => {
      e.preventDefault();
      this.crashed(e.message || 'the engine worker failed');
    };
    return new Promise((resolve) => {
      this.started = resolve;
      this.worker.postMessage({ type: 'start', threads: this.threads });
    });
  }

  message(msg) {
    if (msg.type === 'ready') {
      for (const [name, value] of this.options)
        this.post(`setoption name ${name} value ${value}`);
      if (this.network)
        this.worker.postMessage({ type: 'network', name: this.network.name, bytes: this.network.bytes.slice(0) });
      this.isready().then(() => this.started(msg.threads));
    }
    else if (msg.type === 'crashed')
      this.crashed(msg.reason);
    else if (msg.type === 'line')
      this.line(msg.line);
  }

  line(line) {
    this.onLine(line);
    if (line === 'readyok') {
      const w = this.waiters.shift();
      if (w) w();
      return;
    }
    if (this.networkCheck && line.startsWith('info string Failed to load network'))
      this.networkCheck.failed = line.slice('info string '.length);
    const search = this.searches[0];
    if (!search)
      return;
    if (line.startsWith('bestmove')) {
      this.searches.shift();
      search.resolve(search.stale ? null : parseBestMove(line));
      return;
    }
    if (!search.stale) {
      const info = parseInfo(line);
      if (info && search.onInfo)
        search.onInfo(info);
    }
  }

  // The worker died: every open search is dropped, a new worker starts with
  // the same options and network, and the page is told (with false when
  // there were too many restarts and none is started).
  crashed(reason) {
    this.worker.terminate();
    for (const s of this.searches)
      s.resolve(null);
    this.searches = [];
    for (const w of this.waiters)
      w();
    this.waiters = [];
    if (this.restarts >= MAX_RESTARTS) {
      this.worker = null;
      this.onRestart(reason, false);
      return;
    }
    this.restarts++;
    this.ready = this.start();
    this.onRestart(reason, true);
  }

  post(line) {
    this.worker?.postMessage({ type: 'cmd', line });
  }

  setOption(name, value) {
    this.options.set(name, value);
    this.post(`setoption name ${name} value ${value}`);
  }

  isready() {
    return new Promise((resolve) => {
      this.waiters.push(resolve);
      this.post('isready');
    });
  }

  // Stops what runs (a pthreads engine stops at once; a one-thread engine
  // finishes its bounded search first) and starts a new search. Resolves to
  // the best move in UCI notation, or null when superseded or dropped.
  search(positionCmd, goCmd, onInfo) {
    this.stop();
    return new Promise((resolve) => {
      this.searches.push({ resolve, onInfo, stale: false });
      this.post(positionCmd);
      this.post(goCmd);
    });
  }

  stop() {
    if (this.searches.length) {
      for (const s of this.searches)
        s.stale = true;
      this.post('stop');
    }
  }

  // Hands the network's bytes to the engine. Resolves to null when the
  // engine took it, else to the engine's reason.
  async loadNetwork(name, bytes) {
    this.network = { name, bytes };
    this.networkCheck = { failed: null };
    if (!this.worker)
      return 'the engine is not running';
    this.worker.postMessage({ type: 'network', name, bytes: bytes.slice(0) });
    await this.isready();
    const failed = this.networkCheck.failed;
    this.networkCheck = null;
    if (failed)
      this.network = null;
    return failed;
  }

  // For the page's tests: makes the worker die as a crash would.
  crashForTest() {
    this.worker?.postMessage({ type: 'crash' });
  }
}
