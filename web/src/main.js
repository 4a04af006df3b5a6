// The page: a board to play the engine or analyse with it.
import { Chess } from 'chess.js';
import { Chessground } from 'chessground';
import { Engine } from './engine.js';
import { fetchNetwork } from './network.js';
import { pvToSan, whiteScore, formatScore, barFraction } from './uci.js';

const NETWORK_FILE = 'nn-7e66505906a6.nnue';
const DEFAULT_FEN = new Chess().fen();
// The engine's named levels, weakest first.
const LEVELS = ['Class_E', 'Class_D', 'Class_C', 'Class_B', 'Class_A', 'Expert', 'Master', 'IM',
                'Cray_Blitz', 'SIM', 'Deep_Thought', 'GM', 'Super_GM', 'World_Champion'];
// Up to this many plies, a one-thread analysis goes on in bounded steps
// (it cannot be stopped while it runs, so each step is short).
const ANALYSIS_STEP_MS = 1500, ANALYSIS_STEPS = 40;

const $ = (id) => document.getElementById(id);

let game = new Chess();
let initialFen = DEFAULT_FEN;
let evals = [];        // White's score of the position after each ply (index 0: before any move)
let lines = [];        // analysis lines by multipv
let turnId = 0;        // bumped whenever the game or the mode changes under a running search
let networkState = 'waiting';
const sentOptions = new Map();

const engine = new Engine({
  onRestart: (reason, restarted) => {
    if (!restarted) {
      showMessage(`The engine stopped unexpectedly again (${reason}); it cannot run in this browser. Reload the page to try again.`);
      $('engine-status').textContent = 'Engine stopped';
      document.body.dataset.engine = 'failed';
      return;
    }
    showMessage(`The engine stopped unexpectedly (${reason}) and was restarted.`);
    document.body.dataset.restarts = String(engine.restarts);
    sentOptions.clear();
    engine.ready.then(() => { setEngineStatus(); think(); });
  },
});

const board = Chessground($('board'), {
  fen: DEFAULT_FEN,
  movable: { free: false, showDests: true, events: { after: onUserMove } },
  premovable: { enabled: false },
  highlight: { lastMove: true, check: true },
  animation: { duration: 150 },
});

function showMessage(text) { $('message').textContent = text; }

function setOption(name, value) {
  if (sentOptions.get(name) === String(value))
    return;
  sentOptions.set(name, String(value));
  engine.setOption(name, value);
}

function mode() { return $('mode').value; }
function humanSide() { return $('side').value; }
function plies() { return game.history().length; }

function positionCommand() {
  const moves = game.history({ verbose: true }).map((m) => m.lan);
  return `position fen ${initialFen}` + (moves.length ? ` moves ${moves.join(' ')}` : '');
}

function resultText() {
  if (game.isCheckmate())
    return game.turn() === 'w' ? 'Black wins by checkmate (0-1)' : 'White wins by checkmate (1-0)';
  if (game.isStalemate()) return 'Draw by stalemate (½-½)';
  if (game.isInsufficientMaterial()) return 'Draw by insufficient material (½-½)';
  if (game.isThreefoldRepetition()) return 'Draw by threefold repetition (½-½)';
  if (game.isDraw()) return 'Draw by the fifty-move rule (½-½)';
  return '';
}

function pgnResult() {
  if (game.isCheckmate()) return game.turn() === 'w' ? '0-1' : '1-0';
  return game.isGameOver() ? '1/2-1/2' : '*';
}

function dests() {
  const map = new Map();
  for (const m of game.moves({ verbose: true })) {
    if (!map.has(m.from)) map.set(m.from, []);
    map.get(m.from).push(m.to);
  }
  return map;
}

function syncBoard() {
  const history = game.history({ verbose: true });
  const last = history[history.length - 1];
  const turn = game.turn() === 'w' ? 'white' : 'black';
  const canMove = !game.isGameOver() && (mode() === 'analyse' || game.turn() === humanSide());
  board.set({
    fen: game.fen(),
    turnColor: turn,
    lastMove: last ? [last.from, last.to] : undefined,
    check: game.inCheck() ? turn : false,
    movable: { color: canMove ? turn : undefined, dests: canMove ? dests() : new Map() },
  });
}

function renderMoves() {
  const box = $('moves');
  box.textContent = '';
  const history = game.history();
  const firstBlack = new Chess(initialFen).turn() === 'b';
  let number = Number(initialFen.split(' ')[5]) || 1;
  history.forEach((san, i) => {
    const whiteToMove = (i + (firstBlack ? 1 : 0)) % 2 === 0;
    const span = document.createElement('span');
    span.textContent = whiteToMove ? `${number}. ${san}` : (i === 0 ? `${number}… ${san}` : san);
    if (!whiteToMove) number++;
    if (i === history.length - 1) span.className = 'current';
    box.appendChild(span);
  });
  box.scrollTop = box.scrollHeight;
}

function renderEval() {
  let score = null;
  for (let i = plies(); i >= 0 && !score; i--)
    score = evals[i] || null;
  const fraction = score ? barFraction(score) : 0.5;
  $('evalbar-fill').style.height = `${(fraction * 100).toFixed(1)}%`;
  $('evalbar-text').textContent = score ? formatScore(score) : '';

  // The graph: centipawns clamped to ±10 pawns, mates at the edges.
  const n = Math.max(plies(), 1);
  const y = (s) => 50 - 48 * (s.mate !== undefined ? Math.sign(s.mate) : Math.max(-1, Math.min(1, s.cp / 1000)));
  const points = [];
  evals.forEach((s, i) => { if (s) points.push(`${((i / n) * 300).toFixed(1)},${y(s).toFixed(1)}`); });
  $('graph').innerHTML = '<line x1="0" y1="50" x2="300" y2="50" stroke="#bbb" stroke-width="1"/>'
    + `<polyline fill="none" stroke="#2a6fb0" stroke-width="2" points="${points.join(' ')}"/>`;
  $('graph').dataset.points = String(points.length);
}

function renderLines() {
  const list = $('lines');
  list.textContent = '';
  const fen = game.fen();
  const side = game.turn();
  for (const info of lines) {
    if (!info) continue;
    const li = document.createElement('li');
    const score = whiteScore(info.score, side);
    const san = pvToSan(fen, info.pv).slice(0, 12);
    const wdl = info.wdl ? (side === 'w' ? info.wdl : [...info.wdl].reverse()) : null;
    li.innerHTML = '<span class="score"></span><span class="pv"></span><span class="meta"></span>';
    li.querySelector('.score').textContent = formatScore(score);
    li.querySelector('.pv').textContent = san.join(' ');
    li.querySelector('.meta').textContent = `depth ${info.depth}`
      + (wdl ? ` · W/D/L ${(wdl[0] / 10).toFixed(1)}/${(wdl[1] / 10).toFixed(1)}/${(wdl[2] / 10).toFixed(1)}%` : '')
      + (info.nps ? ` · ${Math.round(info.nps / 1000)} kN/s` : '');
    li.dataset.depth = String(info.depth);
    li.dataset.san = san.join(' ');
    list.appendChild(li);
  }
}

function update() {
  syncBoard();
  renderMoves();
  renderEval();
  renderLines();
  $('fen').value = game.fen();
  $('result').textContent = resultText();
  document.body.dataset.plies = String(plies());
  document.body.dataset.over = game.isGameOver() ? 'yes' : 'no';
  think();
}

function applyStrength() {
  const [kind, value] = $('strength').value.split(':');
  setOption('Engine_Level', kind === 'level' && mode() === 'play' ? value : 'None');
  setOption('UCI_LimitStrength', kind === 'elo' && mode() === 'play' ? 'true' : 'false');
  if (kind === 'elo') setOption('UCI_Elo', value);
}

// Starts whatever the engine should do now: its move, an analysis, or
// nothing (stopping what runs).
function think() {
  const id = ++turnId;
  lines = [];
  if (document.body.dataset.ready !== 'yes')
    return;
  if (game.isGameOver()) {
    engine.stop();
    document.body.dataset.engine = 'idle';
    return;
  }
  if (mode() === 'play') {
    if (game.turn() === humanSide()) {
      engine.stop();
      document.body.dataset.engine = 'idle';
      return;
    }
    engineMove(id);
  }
  else
    analyse(id);
}

async function engineMove(id) {
  applyStrength();
  setOption('MultiPV', 1);
  document.body.dataset.engine = 'thinking';
  const before = game.fen();
  const ply = plies();
  let last = null;
  const best = await engine.search(positionCommand(), `go movetime ${$('movetime').value}`,
                                   (info) => { if (info.multipv === 1) last = info; });
  if (id !== turnId || !best)
    return; // superseded, or the engine restarted (it thinks again then)
  let move = null;
  try {
    move = game.move({ from: best.slice(0, 2), to: best.slice(2, 4), promotion: best[4] });
  } catch {
    showMessage(`The engine answered ${best}, which is not a legal move here; the game is left as it was.`);
    document.body.dataset.engine = 'idle';
    return;
  }
  if (last)
    evals[ply] = whiteScore(last.score, new Chess(before).turn());
  evals.length = Math.min(evals.length, plies() + 1);
  document.body.dataset.lastEngineMove = move.lan;
  update();
}

async function analyse(id) {
  applyStrength();
  setOption('MultiPV', Number($('multipv').value));
  document.body.dataset.engine = 'analysing';
  const fen = game.fen();
  const side = game.turn();
  const ply = plies();
  const onInfo = (info) => {
    if (id !== turnId) return;
    lines[info.multipv - 1] = info;
    lines.length = Math.min(lines.length, Number($('multipv').value));
    if (info.multipv === 1) evals[ply] = whiteScore(info.score, side);
    renderLines();
    renderEval();
  };
  if (engine.threads) {
    await engine.search(positionCommand(), 'go infinite', onInfo);
    return;
  }
  for (let step = 0; step < ANALYSIS_STEPS && id === turnId && game.fen() === fen; step++)
    if (!(await engine.search(positionCommand(), `go movetime ${ANALYSIS_STEP_MS}`, onInfo)))
      break;
  if (id === turnId)
    document.body.dataset.engine = 'idle';
}

function onUserMove(orig, dest) {
  const piece = game.get(orig);
  const promotes = piece && piece.type === 'p' && (dest[1] === '8' || dest[1] === '1');
  try {
    game.move({ from: orig, to: dest, promotion: promotes ? $('promotion').value : undefined });
  } catch {
    syncBoard(); // not legal: the piece goes back
    return;
  }
  showMessage('');
  evals.length = Math.min(evals.length, plies() + 1);
  update();
}

function newGame(fen = DEFAULT_FEN, pgnGame = null) {
  game = pgnGame || new Chess(fen);
  const history = game.history({ verbose: true });
  initialFen = history.length ? history[0].before : game.fen();
  evals = [];
  showMessage('');
  board.set({ orientation: humanSide() === 'w' ? 'white' : 'black' });
  update();
}

function takeBack() {
  if (!plies()) return;
  game.undo();
  // Against the engine, back to the last position where it is your move.
  if (mode() === 'play' && game.turn() !== humanSide() && plies())
    game.undo();
  evals.length = Math.min(evals.length, plies() + 1);
  update();
}

function loadFen() {
  const fen = $('fen').value.trim();
  let loaded;
  try {
    loaded = new Chess(fen);
  } catch (e) {
    showMessage(`That FEN cannot be used: ${e.message}. The game is unchanged.`);
    $('fen').value = game.fen();
    return;
  }
  newGame(loaded.fen());
}

function loadPgn() {
  const text = $('pgn').value.trim();
  const loaded = new Chess();
  try {
    if (!text) throw new Error('it is empty');
    loaded.loadPgn(text);
  } catch (e) {
    showMessage(`That PGN cannot be read: ${e.message}. The game is unchanged.`);
    return;
  }
  newGame(DEFAULT_FEN, loaded);
}

function exportPgn() {
  const out = new Chess();
  if (initialFen !== DEFAULT_FEN) {
    out.load(initialFen);
    out.setHeader('SetUp', '1');
    out.setHeader('FEN', initialFen);
  }
  for (const m of game.history({ verbose: true }))
    out.move(m.san);
  const engineSide = humanSide() === 'w' ? 'Black' : 'White';
  out.setHeader('Event', mode() === 'play' ? 'Game against Quivra' : 'Analysis');
  out.setHeader(engineSide, 'Quivra');
  out.setHeader(engineSide === 'White' ? 'Black' : 'White', 'Player');
  out.setHeader('Result', pgnResult());
  $('pgn').value = out.pgn() + (out.pgn().trim().endsWith(pgnResult()) ? '' : ` ${pgnResult()}`);
}

function setEngineStatus() {
  const threads = engine.threads ? `${sentOptions.get('Threads') || 1} threads` : 'one thread';
  const evaluation = networkState === 'loaded' ? 'network evaluation' : 'classical evaluation';
  $('engine-status').textContent = `Engine ready: WebAssembly, ${threads}, ${evaluation}`;
  document.body.dataset.network = networkState;
}

async function loadNetworkFile() {
  networkState = 'loading';
  $('net-text').textContent = 'Network: downloading…';
  try {
    let fromCache = false;
    const bytes = await fetchNetwork(NETWORK_FILE, (fraction, cached) => {
      fromCache = cached;
      if (Number.isFinite(fraction)) $('net-progress').value = fraction;
      $('net-text').textContent = cached ? 'Network: from the browser cache'
        : `Network: ${Number.isFinite(fraction) ? Math.round(fraction * 100) + '%' : 'downloading…'}`;
    });
    await engine.ready;
    const failed = await engine.loadNetwork(NETWORK_FILE, bytes);
    if (failed) throw new Error(failed);
    networkState = 'loaded';
    $('net-text').textContent = fromCache ? 'Network: loaded from the browser cache' : 'Network: downloaded and loaded';
  } catch (e) {
    networkState = 'failed';
    $('net-text').textContent = `Network not available (${e.message}): playing with the classical evaluation`;
  }
  $('net-progress').hidden = true;
  setEngineStatus();
}

function fillStrength() {
  const options = [['full', 'Full strength']];
  LEVELS.forEach((l) => options.push([`level:${l}`, `Level ${l.replace(/_/g, ' ')}`]));
  for (let elo = 1300; elo <= 2900; elo += 200) options.push([`elo:${elo}`, `Elo ${elo}`]);
  for (const [value, text] of options) {
    const o = document.createElement('option');
    o.value = value;
    o.textContent = text;
    $('strength').appendChild(o);
  }
  $('strength').value = 'level:Class_C';
}

fillStrength();
$('new-game').onclick = () => newGame();
$('take-back').onclick = takeBack;
$('flip').onclick = () => board.toggleOrientation();
$('load-fen').onclick = loadFen;
$('copy-fen').onclick = () => navigator.clipboard?.writeText(game.fen()).catch(() => {});
$('load-pgn').onclick = loadPgn;
$('export-pgn').onclick = exportPgn;
$('mode').onchange = () => { $('analysis').hidden = mode() !== 'analyse'; update(); };
$('side').onchange = () => { board.set({ orientation: humanSide() === 'w' ? 'white' : 'black' }); update(); };
$('multipv').onchange = update;
$('strength').onchange = update;
$('analysis').hidden = true;

// For the page's own tests.
window.quivra = { crashEngine: () => engine.crashForTest() };

engine.ready.then(() => {
  if (engine.threads)
    setOption('Threads', Math.max(1, Math.min(4, navigator.hardwareConcurrency || 1)));
  setOption('Hash', 32);
  setOption('UCI_ShowWDL', 'true');
  setEngineStatus();
  document.body.dataset.ready = 'yes';
  update();
});
loadNetworkFile();
newGame();
