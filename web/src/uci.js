// Reading the engine's UCI output and turning its moves into SAN.
import { Chess } from 'chess.js';

// One "info" line with a principal variation, or null for any other line
// (currmove updates, info strings, lines without a score).
export function parseInfo(line) {
  const words = line.trim().split(/\s+/);
  if (words[0] !== 'info')
    return null;
  const info = { multipv: 1 };
  for (let i = 1; i < words.length; i++) {
    const w = words[i];
    const num = () => Number(words[++i]);
    if (w === 'depth') info.depth = num();
    else if (w === 'seldepth') info.seldepth = num();
    else if (w === 'multipv') info.multipv = num();
    else if (w === 'nodes') info.nodes = num();
    else if (w === 'nps') info.nps = num();
    else if (w === 'time') info.time = num();
    else if (w === 'score') {
      const kind = words[++i];
      const value = Number(words[++i]);
      if (kind === 'cp') info.score = { cp: value };
      else if (kind === 'mate') info.score = { mate: value };
      if (words[i + 1] === 'lowerbound' || words[i + 1] === 'upperbound')
        info.bound = words[++i];
    }
    else if (w === 'wdl') info.wdl = [num(), num(), num()];
    else if (w === 'pv') { info.pv = words.slice(i + 1); break; }
    else if (w === 'string' || w === 'currmove') return null;
  }
  if (info.depth === undefined || !info.score || !info.pv || !info.pv.length)
    return null;
  for (const key of ['depth', 'multipv', 'nodes', 'nps'])
    if (info[key] !== undefined && !Number.isFinite(info[key]))
      return null;
  return info;
}

// The best move of a "bestmove" line, or null. "(none)" (no legal move)
// also gives null.
export function parseBestMove(line) {
  const m = /^bestmove\s+(\S+)/.exec(line.trim());
  return m && /^[a-h][1-8][a-h][1-8][qrbn]?$/.test(m[1]) ? m[1] : null;
}

// UCI long algebraic moves played from fen, as SAN; stops at the first move
// that is not legal there (a line from an older position).
export function pvToSan(fen, pv) {
  const game = new Chess(fen);
  const san = [];
  for (const uci of pv) {
    let move = null;
    try {
      move = game.move({ from: uci.slice(0, 2), to: uci.slice(2, 4), promotion: uci[4] });
    } catch {
      break;
    }
    san.push(move.san);
  }
  return san;
}

// A score from the side to move's point of view turned to White's.
export function whiteScore(score, sideToMove) {
  const sign = sideToMove === 'w' ? 1 : -1;
  return score.mate !== undefined ? { mate: sign * score.mate } : { cp: sign * score.cp };
}

// "+0.35", "-1.20", "#3", "#-2": White's point of view.
export function formatScore(score) {
  if (score.mate !== undefined)
    return '#' + score.mate;
  const pawns = score.cp / 100;
  return (pawns > 0 ? '+' : '') + pawns.toFixed(2);
}

// Where the evaluation bar stands, from 0 (Black winning) to 1 (White
// winning): a logistic curve of the centipawns, mates at the ends.
export function barFraction(score) {
  if (score.mate !== undefined)
    return score.mate > 0 ? 1 : score.mate < 0 ? 0 : 0.5;
  return 1 / (1 + Math.exp(-score.cp / 250));
}
