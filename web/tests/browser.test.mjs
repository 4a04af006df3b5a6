// The page in a real browser: Chromium (found on PATH, or named by
// $CHROMIUM) driven by playwright-core against the built page
// (QUIVRA_WEB_DIST, default build-web/dist) served on localhost. Each state
// is saved as a screenshot under QUIVRA_WEB_ARTIFACTS (default
// build-web/test-artifacts).
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { Chess } from 'chess.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const dist = process.env.QUIVRA_WEB_DIST || path.join(root, 'build-web/dist');
const artifacts = process.env.QUIVRA_WEB_ARTIFACTS || path.join(root, 'build-web/test-artifacts');
fs.mkdirSync(artifacts, { recursive: true });

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome'])
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch { /* next */ }
  throw new Error('no Chromium on PATH: set CHROMIUM');
}

// The page's server on a free port; isolated or not.
async function serve(isolated) {
  const args = [path.join(root, 'web/serve.py'), '--dir', dist, '--port', '0', '--quiet'];
  if (!isolated) args.push('--no-isolation');
  const proc = spawn('python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    proc.stdout.on('data', (d) => {
      const m = /(http:\/\/[^/]+\/)/.exec(d.toString());
      if (m) resolve(m[1]);
    });
    proc.on('exit', (code) => reject(new Error(`server exited with ${code}`)));
  });
  return { url, close: () => proc.kill() };
}

let browser, isolatedServer, plainServer;

test.before(async () => {
  assert.ok(fs.existsSync(path.join(dist, 'index.html')), `no page in ${dist}: run make web`);
  browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  isolatedServer = await serve(true);
  plainServer = await serve(false);
});

test.after(async () => {
  await browser?.close();
  isolatedServer?.close();
  plainServer?.close();
});

// A page with its console errors collected; `allowed` lists errors that
// the test provokes on purpose.
async function openPage(server, { context = null, viewport = { width: 1100, height: 820 }, setup } = {}) {
  const ctx = context || await browser.newContext({ viewport });
  const page = await ctx.newPage();
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(e.message));
  if (setup) await setup(page);
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready="yes"]', { timeout: 60000 });
  return { page, errors, ctx };
}

const state = (page) => page.evaluate(() => ({
  fen: document.getElementById('fen').value,
  plies: Number(document.body.dataset.plies),
  over: document.body.dataset.over === 'yes',
  engine: document.body.dataset.engine,
  result: document.getElementById('result').textContent,
  message: document.getElementById('message').textContent,
}));

async function squareCenter(page, square, orientation = 'white') {
  const box = await page.locator('#board cg-board').boundingBox();
  let file = square.charCodeAt(0) - 97, rank = Number(square[1]) - 1;
  if (orientation === 'black') { file = 7 - file; rank = 7 - rank; }
  return { x: box.x + (file + 0.5) * box.width / 8, y: box.y + (7 - rank + 0.5) * box.height / 8 };
}

async function clickMove(page, from, to, orientation) {
  for (const sq of [from, to]) {
    const p = await squareCenter(page, sq, orientation);
    await page.mouse.click(p.x, p.y);
  }
}

// The move of `game` that leads to `fen`, or null: how an engine move seen
// only as a new position is checked for legality.
function moveLeadingTo(game, fen) {
  for (const m of game.moves({ verbose: true })) {
    game.move(m);
    const hit = game.fen() === fen;
    game.undo();
    if (hit) return m;
  }
  return null;
}

function allowsMateInOne(game, move) {
  game.move(move);
  const mated = game.moves({ verbose: true }).some((reply) => {
    game.move(reply);
    const mate = game.isCheckmate();
    game.undo();
    return mate;
  });
  game.undo();
  return mated;
}

// A small deterministic generator, so that a failing game can be replayed.
function rng(seed) {
  return () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
}

test('a whole game against the engine, played by clicking', { timeout: 600000 }, async () => {
  const { page, errors, ctx } = await openPage(isolatedServer);
  await page.selectOption('#strength', 'level:Class_E');
  await page.selectOption('#movetime', '100');
  await page.screenshot({ path: path.join(artifacts, 'game-start.png') });

  const game = new Chess();
  const random = rng(7);
  let engineMoves = 0;
  while (!game.isGameOver()) {
    assert.ok(game.history().length < 600, 'the game does not end');
    // Our move, by clicks: a random legal one (queening when it promotes)
    // that allows no mate in one where it can, so that the game lasts.
    const moves = game.moves({ verbose: true }).filter((m) => !m.promotion || m.promotion === 'q');
    const safe = moves.filter((m) => !allowsMateInOne(game, m));
    const pool = safe.length ? safe : moves;
    const move = pool[Math.floor(random() * pool.length)];
    game.move(move);
    await clickMove(page, move.from, move.to);
    await page.waitForFunction((n) => Number(document.body.dataset.plies) >= n, game.history().length);
    if (game.isGameOver())
      break;
    // The engine's answer must be a legal move of this position.
    await page.waitForFunction((n) => Number(document.body.dataset.plies) >= n
                                      && document.body.dataset.engine === 'idle', game.history().length + 1,
                               { timeout: 30000 });
    const s = await state(page);
    const reply = moveLeadingTo(game, s.fen);
    assert.ok(reply, `engine move from ${game.fen()} to ${s.fen} is not legal`);
    assert.equal(await page.evaluate(() => document.body.dataset.lastEngineMove), reply.lan);
    game.move(reply);
    engineMoves++;
    if (engineMoves === 10)
      await page.screenshot({ path: path.join(artifacts, 'game-middle.png') });
  }

  const s = await state(page);
  assert.equal(s.fen, game.fen());
  assert.ok(s.over);
  const expected = game.isCheckmate() ? 'checkmate' : game.isStalemate() ? 'stalemate'
    : game.isInsufficientMaterial() ? 'insufficient material' : game.isThreefoldRepetition() ? 'repetition' : 'fifty-move';
  assert.match(s.result, new RegExp(expected));
  assert.ok(engineMoves > 0);
  console.log(`# the game: ${game.history().length} plies, ${s.result}`);
  // The evaluation graph has a point for each engine move.
  assert.equal(Number(await page.getAttribute('#graph', 'data-points')), engineMoves);
  await page.waitForTimeout(400); // the last move's animation
  await page.screenshot({ path: path.join(artifacts, 'game-end.png') });

  await page.click('#export-pgn');
  const pgn = await page.inputValue('#pgn');
  const replay = new Chess();
  replay.loadPgn(pgn);
  assert.equal(replay.fen(), game.fen());
  assert.deepEqual(errors, []);
  await ctx.close();
});

test('analysis of a FEN: MultiPV lines in SAN with depth, score, WDL and speed', { timeout: 120000 }, async () => {
  // One-thread build (no isolation): analysis runs in bounded steps.
  const { page, errors, ctx } = await openPage(plainServer);
  const fen = '6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1'; // Ra8 mates
  await page.fill('#fen', fen);
  await page.click('#load-fen');
  await page.selectOption('#mode', 'analyse');
  await page.selectOption('#multipv', '3');
  await page.waitForFunction(() => {
    const items = [...document.querySelectorAll('#lines li')];
    return items.length === 3 && items.every((li) => Number(li.dataset.depth) >= 8);
  }, null, { timeout: 60000 });
  const lines = await page.$$eval('#lines li', (items) => items.map((li) => ({
    san: li.dataset.san, score: li.querySelector('.score').textContent, meta: li.querySelector('.meta').textContent })));
  assert.equal(lines[0].score, '#1');
  assert.equal(lines[0].san, 'Ra8#');
  const firsts = new Set();
  for (const line of lines) {
    const g = new Chess(fen);
    for (const san of line.san.split(' '))
      g.move(san); // throws on a move that is not legal in the line
    firsts.add(line.san.split(' ')[0]);
    assert.match(line.score, /^(#-?\d+|[+-]?\d+\.\d\d)$/);
    assert.match(line.meta, /^depth \d+ · W\/D\/L \d+\.\d\/\d+\.\d\/\d+\.\d% · \d+ kN\/s$/);
  }
  assert.equal(firsts.size, 3, 'each line starts with its own move');
  assert.match(await page.textContent('#evalbar-text'), /^#1$/);
  assert.match(await page.textContent('#engine-status'), /one thread/);
  await page.screenshot({ path: path.join(artifacts, 'analysis.png') });
  assert.deepEqual(errors, []);
  await ctx.close();
});

test('bad input: an illegal drag snaps back, a bad FEN or PGN leaves the game', { timeout: 120000 }, async () => {
  const { page, errors, ctx } = await openPage(plainServer);
  await page.selectOption('#mode', 'analyse'); // no engine replies to wait for
  await clickMove(page, 'e2', 'e4');
  await page.waitForFunction(() => document.body.dataset.plies === '1');
  const before = await state(page);

  // A drag to a square the pawn cannot reach.
  const from = await squareCenter(page, 'd7'), to = await squareCenter(page, 'd3');
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 8 });
  await page.mouse.up();
  // The board's own piece elements carry their square (cgKey).
  await page.waitForFunction(() => [...document.querySelectorAll('#board piece')]
    .some((p) => p.cgKey === 'd7' && p.classList.contains('pawn') && !p.classList.contains('dragging')));
  const onD3 = await page.$$eval('#board piece', (ps) => ps.filter((p) => p.cgKey === 'd3').length);
  assert.equal(onD3, 0, 'nothing was left on d3');
  assert.equal((await state(page)).fen, before.fen);

  const cases = [
    ['#fen', '#load-fen', 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - 0 1', /FEN cannot be used/],
    ['#fen', '#load-fen', 'not a position', /FEN cannot be used/],
    ['#pgn', '#load-pgn', '1. e4 e5 2. Ke3 Qh4 3. Kxh8', /PGN cannot be read/],
    ['#pgn', '#load-pgn', '', /PGN cannot be read/],
  ];
  for (const [field, button, text, message] of cases) {
    await page.fill(field, text);
    await page.click(button);
    const s = await state(page);
    assert.match(s.message, message, text);
    assert.equal(s.fen, before.fen, text);
    assert.equal(s.plies, 1, text);
  }
  await page.screenshot({ path: path.join(artifacts, 'bad-input.png') });

  // A good PGN replaces the game.
  await page.fill('#pgn', '[Event "x"]\n\n1. d4 d5 2. c4 *');
  await page.click('#load-pgn');
  const s = await state(page);
  assert.equal(s.plies, 3);
  assert.equal(s.message, '');
  assert.deepEqual(errors, []);
  await ctx.close();
});

test('a crashed engine worker is restarted and the game goes on', { timeout: 120000 }, async () => {
  const { page, errors, ctx } = await openPage(isolatedServer);
  await page.selectOption('#movetime', '500');
  await clickMove(page, 'e2', 'e4');
  await page.waitForFunction(() => document.body.dataset.engine === 'thinking');
  await page.evaluate(() => window.quivra.crashEngine());
  await page.waitForFunction(() => /restarted/.test(document.getElementById('message').textContent));
  // The restarted engine answers the move it was asked for.
  await page.waitForFunction(() => document.body.dataset.plies === '2' && document.body.dataset.engine === 'idle',
                             null, { timeout: 30000 });
  const s = await state(page);
  const g = new Chess();
  g.move('e4');
  assert.ok(moveLeadingTo(g, s.fen), s.fen);
  await page.screenshot({ path: path.join(artifacts, 'restarted.png') });

  assert.deepEqual(errors, []);
  await ctx.close();

  // An engine that keeps dying is restarted three times, then given up on,
  // and the page says so. (One-thread build: its worker starts no others,
  // which would report their own deaths.)
  const again = await openPage(plainServer);
  for (let restarts = 1; restarts <= 3; restarts++) {
    await again.page.evaluate(() => window.quivra.crashEngine());
    await again.page.waitForFunction((n) => document.body.dataset.restarts === String(n), restarts);
    assert.notEqual(await again.page.evaluate(() => document.body.dataset.engine), 'failed');
  }
  await again.page.evaluate(() => window.quivra.crashEngine());
  await again.page.waitForFunction(() => document.body.dataset.engine === 'failed');
  assert.match(await again.page.textContent('#message'), /cannot run in this browser/);
  await again.page.screenshot({ path: path.join(artifacts, 'gave-up.png') });
  assert.deepEqual(again.errors, []);
  await again.ctx.close();
});

test('the network: kept in the browser cache, and its absence said and survived', { timeout: 180000 }, async () => {
  const context = await browser.newContext({ viewport: { width: 1100, height: 820 } });
  const first = await openPage(isolatedServer, { context });
  await first.page.waitForFunction(() => document.body.dataset.network === 'loaded', null, { timeout: 120000 });
  assert.match(await first.page.textContent('#engine-status'), /network evaluation/);
  assert.match(await first.page.textContent('#net-text'), /downloaded and loaded/);
  await first.page.close();
  const second = await openPage(isolatedServer, { context });
  await second.page.waitForFunction(() => document.body.dataset.network === 'loaded', null, { timeout: 120000 });
  assert.match(await second.page.textContent('#net-text'), /loaded from the browser cache/);
  assert.deepEqual([...first.errors, ...second.errors], []);
  await context.close();

  // A fresh browser profile where the file cannot be fetched.
  const { page, errors, ctx } = await openPage(plainServer, {
    setup: (p) => p.route('**/*.nnue', (route) => route.fulfill({ status: 404, body: 'missing' })),
  });
  await page.waitForFunction(() => document.body.dataset.network === 'failed', null, { timeout: 60000 });
  assert.match(await page.textContent('#net-text'), /not available.*classical evaluation/);
  assert.match(await page.textContent('#engine-status'), /classical evaluation/);
  await page.selectOption('#side', 'b'); // the engine moves first, on its classical evaluation
  await page.waitForFunction(() => document.body.dataset.plies === '1', null, { timeout: 30000 });
  await page.screenshot({ path: path.join(artifacts, 'no-network.png') });
  assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
  await ctx.close();
});

test('move hints, take-back, flip and new game', { timeout: 120000 }, async () => {
  const { page, errors, ctx } = await openPage(plainServer);
  await page.selectOption('#mode', 'analyse');
  // A selected piece shows where it can go: the knight on g1 has two squares.
  const g1 = await squareCenter(page, 'g1');
  await page.mouse.click(g1.x, g1.y);
  // The board draws them on its next frame.
  await page.waitForSelector('#board square.move-dest');
  const hints = await page.$$eval('#board square.move-dest', (sq) => sq.map((s) => s.cgKey).sort());
  assert.deepEqual(hints, ['f3', 'h3']);
  const f3 = await squareCenter(page, 'f3');
  await page.mouse.click(f3.x, f3.y);
  await page.waitForFunction(() => document.body.dataset.plies === '1');
  await clickMove(page, 'e7', 'e5');
  await page.waitForFunction(() => document.body.dataset.plies === '2');
  assert.match(await page.textContent('#moves'), /1\. Nf3\s*e5/);

  await page.click('#take-back');
  assert.equal((await state(page)).plies, 1);
  assert.equal((await state(page)).fen, 'rnbqkbnr/pppppppp/8/8/8/5N2/PPPPPPPP/RNBQKB1R b KQkq - 1 1');

  await page.click('#flip');
  assert.equal(await page.$eval('#board', (w) => w.classList.contains('orientation-black')), true);
  await clickMove(page, 'd7', 'd5', 'black'); // moves still land where clicked on the flipped board
  await page.waitForFunction(() => document.body.dataset.plies === '2');
  assert.match((await state(page)).fen, /^rnbqkbnr\/ppp1pppp\/8\/3p4\//);

  await page.click('#new-game');
  const s = await state(page);
  assert.equal(s.plies, 0);
  assert.equal(s.fen, 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1');
  assert.equal(await page.textContent('#moves'), '');
  assert.deepEqual(errors, []);
  await ctx.close();
});

test('a phone-sized screen holds the board and the controls', { timeout: 60000 }, async () => {
  const { page, errors, ctx } = await openPage(plainServer, { viewport: { width: 390, height: 844 } });
  const board = await page.locator('#board cg-board').boundingBox();
  const bar = await page.locator('#evalbar').boundingBox();
  assert.ok(board.width > 250 && bar.x >= 0 && board.x + board.width <= 390, JSON.stringify(board));
  const pageWidth = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(pageWidth <= 390, `page is ${pageWidth}px wide`);
  await page.screenshot({ path: path.join(artifacts, 'phone.png'), fullPage: true });
  assert.deepEqual(errors, []);
  await ctx.close();
});
