// The page's reading of engine output: lines as the engine prints them.
import test from 'node:test';
import assert from 'node:assert/strict';
import { parseInfo, parseBestMove, pvToSan, whiteScore, formatScore, barFraction } from '../src/uci.js';

const START = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1';

test('info lines with a variation are read, other lines are not', () => {
  const info = parseInfo('info depth 6 seldepth 7 multipv 2 score cp -53 wdl 54 748 198 nodes 3466 nps 1155333 tbhits 0 time 3 pv e7e5 b1c3');
  assert.deepEqual(info, { multipv: 2, depth: 6, seldepth: 7, score: { cp: -53 }, wdl: [54, 748, 198],
                           nodes: 3466, nps: 1155333, time: 3, pv: ['e7e5', 'b1c3'] });
  assert.deepEqual(parseInfo('info depth 9 score mate -3 upperbound nodes 10 pv h2h3').score, { mate: -3 });
  assert.equal(parseInfo('info depth 9 score mate -3 upperbound nodes 10 pv h2h3').bound, 'upperbound');
  for (const line of ['info string NNUE evaluation using nn-7e66505906a6.nnue enabled',
                      'info depth 3 currmove e2e4 currmovenumber 1',
                      'info depth 3 score cp 10',           // no variation
                      'info depth x score cp 10 pv e2e4',    // damaged number
                      'bestmove e2e4', '', 'readyok'])
    assert.equal(parseInfo(line), null, line);
});

test('bestmove lines give the move, or null when there is none', () => {
  const cases = [['bestmove e2e4 ponder e7e5', 'e2e4'], ['bestmove a7a8q', 'a7a8q'],
                 ['bestmove (none)', null], ['bestmove', null], ['info depth 1', null]];
  for (const [line, want] of cases)
    assert.equal(parseBestMove(line), want, line);
});

test('variations turn into SAN up to the first move that does not fit', () => {
  assert.deepEqual(pvToSan(START, ['e2e4', 'e7e5', 'g1f3', 'b8c6']), ['e4', 'e5', 'Nf3', 'Nc6']);
  assert.deepEqual(pvToSan(START, ['e2e4', 'e2e4', 'g1f3']), ['e4']);
  assert.deepEqual(pvToSan('7k/P7/8/8/8/8/8/K7 w - - 0 1', ['a7a8n']), ['a8=N']);
});

test('scores are shown and placed from White\'s point of view', () => {
  assert.deepEqual(whiteScore({ cp: 35 }, 'b'), { cp: -35 });
  assert.deepEqual(whiteScore({ mate: 2 }, 'b'), { mate: -2 });
  assert.deepEqual(whiteScore({ mate: -4 }, 'w'), { mate: -4 });
  const shown = [[{ cp: 35 }, '+0.35'], [{ cp: -120 }, '-1.20'], [{ cp: 0 }, '0.00'], [{ mate: 3 }, '#3'], [{ mate: -2 }, '#-2']];
  for (const [score, text] of shown)
    assert.equal(formatScore(score), text);
  assert.equal(barFraction({ cp: 0 }), 0.5);
  assert.ok(barFraction({ cp: 300 }) > 0.7 && barFraction({ cp: -300 }) < 0.3);
  assert.equal(barFraction({ mate: 1 }), 1);
  assert.equal(barFraction({ mate: -1 }), 0);
});
