/*
 * Loads opening positions, converts moves to and from algebraic notation, decides when a game is
 * over, writes finished games as PGN and JSON, and turns match scores into Elo and test figures. A
 * PGN game is cut into move words, and each word is matched by parse_san against the legal moves
 * of a board that advances with the game, so openings leave here in coordinate notation. An EPD
 * line becomes a position with no moves. The statistics reduce their counts to a mean and a
 * variance first, and both the Elo intervals and the likelihood ratio are computed from those two
 * numbers. Nothing is kept between calls: results go out through return values and reference
 * arguments.
 */
#include "match_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>

#include "bitboard.h"
#include "movegen.h"
#include "uci.h"

namespace Match {

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), s.rbegin());
}

// Plays the SAN moves of one PGN game from its start; false names the move
// that is not legal there.
bool pgn_moves(const std::string& fen, const std::vector<std::string>& san, Opening& opening, std::string& bad) {
  // A deque, because growing it at the end leaves the earlier StateInfo objects where they are, so
  // the references already given to the position stay valid through the whole game.
  std::deque<StateInfo> states(1);
  Position pos;
  pos.set(fen, false, &states.back(), nullptr);
  opening.fen = fen;
  for (const std::string& word : san) {
    Move m = parse_san(pos, word);
    if (m == MOVE_NONE) {
      bad = word;
      return false;
    }
    opening.moves.push_back(UCI::move(m, false));
    states.emplace_back();
    pos.do_move(m, states.back());
  }
  return true;
}

// The move words of a PGN movetext: comments, variations, annotation
// glyphs, move numbers and the result are left out.
void movetext_words(const std::string& text, std::vector<std::string>& san) {
  // Depth of nested parentheses. Words are kept only at depth 0, so variations inside variations
  // are dropped too.
  int variation = 0;
  bool comment = false;
  std::string word;
  auto flush = [&]() {
    if (!word.empty() && variation == 0 && word[0] != '$' && !std::isdigit((unsigned char)word[0]) && word != "*")
      san.push_back(word);
    // Moves written "1.e4" keep the move after the number.
    else if (!word.empty() && variation == 0 && std::isdigit((unsigned char)word[0])) {
      // "1.e4" yields "e4". "12..." has nothing after its last dot and "1-0" has no dot, so both
      // are dropped.
      size_t dot = word.find_last_of('.');
      if (dot != std::string::npos && dot + 1 < word.size())
        san.push_back(word.substr(dot + 1));
    }
    word.clear();
  };
  for (char c : text) {
    if (comment) {
      comment = c != '}';
      continue;
    }
    if (c == '{' || c == '(' || c == ')' || c == ';' || std::isspace((unsigned char)c)) {
      // The pending word is closed before the depth changes: a word touching "(" still counts as
      // outside the variation, and one touching ")" as inside it.
      flush();
      comment = c == '{';
      variation += c == '(' ? 1 : c == ')' ? -1 : 0;
      continue;
    }
    word += c;
  }
  flush();
}

bool read_pgn(std::istream& in, const std::string& path, std::vector<Opening>& openings, std::string& error) {
  std::string line, fen = UCI::StartFEN, movetext;
  int lineNo = 0, gameLine = 0; // gameLine: where the current game starts, 0 before one
  bool inMoves = false;

  // Turns the collected tags and movetext into one opening and resets the state for the next game.
  // It returns false only for a move that cannot be played; with no game begun it does nothing and
  // succeeds.
  auto finish = [&]() {
    if (gameLine == 0)
      return true;
    std::vector<std::string> san;
    movetext_words(movetext, san);
    Opening opening;
    std::string bad;
    if (!pgn_moves(fen, san, opening, bad)) {
      error = path + ":" + std::to_string(gameLine) + ": the move " + bad + " is not legal there";
      return false;
    }
    openings.push_back(opening);
    // Without this reset, a following game that has no FEN tag would start from this game's
    // position.
    fen = UCI::StartFEN;
    movetext.clear();
    gameLine = 0;
    inMoves = false;
    return true;
  };

  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos)
      continue;
    bool header = line[0] == '[';
    // A header after the moves begins the next game.
    if (header && inMoves && !finish())
      return false;
    if (gameLine == 0)
      gameLine = lineNo;
    if (header) {
      if (line.rfind("[FEN \"", 0) == 0)
        fen = line.substr(6, line.find('"', 6) - 6);
      continue;
    }
    inMoves = true;
    // getline removed the line end; putting one back keeps the last word of this line apart from
    // the first word of the next.
    movetext += line + "\n";
  }
  // No header follows the last game, so it is closed here.
  return finish();
}

bool read_epd(std::istream& in, const std::string& path, std::vector<Opening>& openings, std::string& error) {
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::istringstream words(line);
    std::string board, side, castling, ep;
    if (!(words >> board) || board[0] == '#')
      continue;
    // Seven slashes separate the eight ranks. Only the side to move and this count are checked;
    // the other fields are passed on as read.
    if (   !(words >> side >> castling >> ep)
        || (side != "w" && side != "b")
        || std::count(board.begin(), board.end(), '/') != 7) {
      error = path + ":" + std::to_string(lineNo) + ": not a position: " + line;
      return false;
    }
    // The counters are optional in EPD: the two numbers after the fields
    // are taken when they are there.
    std::string halfmove, fullmove;
    // With "bm Nf3;" after the fields, halfmove becomes "bm", which is not a number, so the
    // position gets the counters "0 1".
    words >> halfmove >> fullmove;
    bool counters =    !halfmove.empty() && !fullmove.empty()
                    && std::all_of(halfmove.begin(), halfmove.end(), ::isdigit)
                    && std::all_of(fullmove.begin(), fullmove.end(), ::isdigit);
    openings.push_back({ board + " " + side + " " + castling + " " + ep + " "
                         + (counters ? halfmove + " " + fullmove : std::string("0 1")), {} });
  }
  return true;
}

// Only capitals count, so the file letter "b" is not taken for a bishop. NO_PIECE_TYPE means that
// the character names no piece.
int piece_index(char c) {
  switch (c) {
  case 'N': return KNIGHT;
  case 'B': return BISHOP;
  case 'R': return ROOK;
  case 'Q': return QUEEN;
  case 'K': return KING;
  default:  return NO_PIECE_TYPE;
  }
}

} // namespace

bool read_openings(const std::string& path, std::vector<Opening>& openings, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "opening file not found or not readable: " + path;
    return false;
  }
  // Earlier contents are discarded even if reading then fails, and after a failure the list may
  // hold the openings read before the bad one.
  openings.clear();
  bool ok = ends_with(path, ".pgn") ? read_pgn(in, path, openings, error) : read_epd(in, path, openings, error);
  if (ok && openings.empty()) {
    error = "no openings in " + path;
    return false;
  }
  return ok;
}

Move parse_san(const Position& pos, const std::string& sanText) {
  std::string san = sanText;
  while (!san.empty() && std::string("+#!?").find(san.back()) != std::string::npos)
    san.pop_back();
  // Castling may be written with zeros. No square name contains a 0, so other moves are
  // unaffected.
  std::replace(san.begin(), san.end(), '0', 'O');

  if (san == "O-O" || san == "O-O-O") {
    // The side is told by whether the castling move's target lies on a higher file than the king.
    Square ksq = pos.king_square(pos.side_to_move());
    for (const auto& m : MoveList<LEGAL>(pos))
      if (   type_of(m) == CASTLING
          && (san == "O-O") == (file_of(to_sq(m)) > file_of(ksq)))
        return m;
    return MOVE_NONE;
  }

  // Promotion: "e8=Q" or "e8Q".
  PieceType promotion = NO_PIECE_TYPE;
  // "e8Q" has a digit before its last letter and is handled here; "e8=Q" has "=" there and takes
  // the next branch. Both leave "e8" in san, so the destination is its last two characters from
  // here on.
  if (san.size() >= 3 && piece_index(san.back()) != NO_PIECE_TYPE && std::isdigit((unsigned char)san[san.size() - 2])) {
    promotion = PieceType(piece_index(san.back()));
    san.pop_back();
  }
  else if (san.size() >= 4 && san[san.size() - 2] == '=') {
    promotion = PieceType(piece_index(san.back()));
    san.resize(san.size() - 2);
    if (promotion == NO_PIECE_TYPE)
      return MOVE_NONE;
  }

  PieceType pt = PAWN;
  size_t at = 0;
  if (!san.empty() && piece_index(san[0]) != NO_PIECE_TYPE) {
    pt = PieceType(piece_index(san[0]));
    at = 1;
  }
  if (san.size() < at + 2)
    return MOVE_NONE;
  std::string dest = san.substr(san.size() - 2);
  if (dest[0] < 'a' || dest[0] > 'h' || dest[1] < '1' || dest[1] > '8')
    return MOVE_NONE;
  Square to = make_square(File(dest[0] - 'a'), Rank(dest[1] - '1'));

  // What stands between the piece and the square: a file, a rank or both
  // to tell pieces apart, and "x" for a capture.
  int fromFile = -1, fromRank = -1;
  // "Nbd2" leaves "b" here, so fromFile is 1; "exd6" leaves "ex", so fromFile is 4 and the "x" is
  // skipped.
  for (char c : san.substr(at, san.size() - 2 - at)) {
    if (c >= 'a' && c <= 'h')
      fromFile = c - 'a';
    else if (c >= '1' && c <= '8')
      fromRank = c - '1';
    else if (c != 'x' && c != ':' && c != '-')
      return MOVE_NONE;
  }

  Move found = MOVE_NONE;
  // Only legal moves are tried, so a pinned piece cannot make a move ambiguous. The promotion
  // piece has to agree both ways: "e8" alone does not match a promotion, and a piece given for an
  // ordinary move matches nothing.
  for (const auto& m : MoveList<LEGAL>(pos)) {
    Square from = from_sq(m);
    if (   type_of(m) == CASTLING
        || type_of(pos.moved_piece(m)) != pt
        || to_sq(m) != to
        || (fromFile >= 0 && file_of(from) != fromFile)
        || (fromRank >= 0 && rank_of(from) != fromRank)
        || (type_of(m) == PROMOTION ? promotion_type(m) != promotion : promotion != NO_PIECE_TYPE))
      continue;
    if (found != MOVE_NONE)
      return MOVE_NONE; // ambiguous
    found = m;
  }
  return found;
}

std::string to_san(Position& pos, Move m) {
  Square from = from_sq(m), to = to_sq(m);
  PieceType pt = type_of(pos.moved_piece(m));
  std::string san;
  if (type_of(m) == CASTLING)
    san = to > from ? "O-O" : "O-O-O";
  else {
    if (pt != PAWN) {
      // The piece type is used as an index, so this string depends on the types running from pawn
      // at 1 to king at 6.
      san += " PNBRQK"[pt];
      // Another piece of the kind that can go to the same square: the file
      // tells them apart if it can, then the rank, else both.
      bool other = false, sameFile = false, sameRank = false;
      // Knights on b1 and f3 that both reach d2 share no file, which gives "Nbd2". Rooks on a1 and
      // a5 that both reach a3 share the file but not the rank, which gives "R1a3".
      for (const auto& o : MoveList<LEGAL>(pos))
        if (   from_sq(o) != from && to_sq(o) == to && type_of(o) != CASTLING
            && type_of(pos.moved_piece(o)) == pt) {
          other = true;
          sameFile |= file_of(from_sq(o)) == file_of(from);
          sameRank |= rank_of(from_sq(o)) == rank_of(from);
        }
      // With several rivals, one may share the file and another the rank; then both conditions
      // hold and the full square is written.
      if (other && (!sameFile || sameRank))
        san += char('a' + file_of(from));
      if (other && sameFile)
        san += char('1' + rank_of(from));
    }
    else if (pos.capture(m))
      san += char('a' + file_of(from));
    if (pos.capture(m))
      san += 'x';
    san += UCI::square(to);
    if (type_of(m) == PROMOTION)
      san += std::string("=") + " PNBRQK"[promotion_type(m)];
  }
  if (pos.gives_check(m)) {
    // The position is changed only while the opponent's replies are counted: none means mate.
    // undo_move has to run before st goes out of scope.
    StateInfo st;
    pos.do_move(m, st);
    san += MoveList<LEGAL>(pos).size() ? '+' : '#';
    pos.undo_move(m);
  }
  return san;
}

Outcome rules_outcome(const Position& pos, const std::vector<Key>& keys, std::string& reason) {
  // Tested before the draws, so a mate delivered by the move that brings the clock to 100 still
  // wins. The side to move is the one that has been mated.
  if (!MoveList<LEGAL>(pos).size()) {
    if (pos.checkers()) {
      reason = pos.side_to_move() == WHITE ? "black mates" : "white mates";
      return pos.side_to_move() == WHITE ? BLACK_WINS : WHITE_WINS;
    }
    reason = "stalemate";
    return DRAWN;
  }
  // The clock counts single moves of either side, so 100 is fifty by each.
  if (pos.halfmove_clock() >= 100) {
    reason = "fifty-move rule";
    return DRAWN;
  }

  // A repetition needs the same key within the moves since the last capture
  // or pawn move.
  size_t window = std::min(keys.size(), size_t(pos.halfmove_clock()) + 1);
  if (std::count(keys.end() - window, keys.end(), pos.key()) >= 3) {
    reason = "threefold repetition";
    return DRAWN;
  }

  // No pawns, rooks or queens, and at most one minor piece, or bishops that
  // all stand on squares of one colour.
  if (!pos.pieces(PAWN, ROOK) && !pos.pieces(QUEEN)) {
    // Equal sets mean there are no knights. Bishops all on one colour are a draw whatever their
    // number or side, while two knights are not.
    Bitboard minors = pos.pieces(KNIGHT, BISHOP);
    Bitboard bishops = pos.pieces(BISHOP);
    if (   popcount(minors) <= 1
        || (minors == bishops && (!(bishops & DarkSquares) || !(bishops & ~DarkSquares)))) {
      reason = "insufficient material";
      return DRAWN;
    }
  }
  return ONGOING;
}

namespace {

double elo_from_score(double s) {
  // Beyond being limits of the formula, these cases catch interval ends that fall below 0 or above
  // 1. In between, a score of 0.75 gives about 191 Elo.
  if (s <= 0)
    return -INFINITY;
  if (s >= 1)
    return INFINITY;
  return -400.0 * std::log10(1.0 / s - 1.0);
}

double score_from_elo(double elo) { return 1.0 / (1.0 + std::pow(10.0, -elo / 400.0)); }

// Mean and variance of one game's score (1, 1/2 or 0).
void score_moments(const Record& r, double& mean, double& variance) {
  // Needs at least one game, which elo_estimate checks. 6 wins, 2 draws and 2 losses give a mean
  // of 0.7 and a variance of 0.16.
  double n = r.games();
  mean = (r.wins + 0.5 * r.draws) / n;
  variance = (  r.wins   * (1.0 - mean) * (1.0 - mean)
              + r.draws  * (0.5 - mean) * (0.5 - mean)
              + r.losses * mean * mean) / n;
}

// Mean and variance of a pair's score per game: k half points over its two
// games make k / 4.
void pair_moments(const PairRecord& p, double& mean, double& variance) {
  // Needs at least one pair, which both callers check. A win and a draw are 3 half points, so that
  // pair scores 0.75. The mean has to be complete before the second loop measures deviations from
  // it.
  double n = p.pairs();
  mean = variance = 0;
  for (int k = 0; k < 5; ++k)
    mean += p.counts[k] * (k / 4.0);
  mean /= n;
  for (int k = 0; k < 5; ++k)
    variance += p.counts[k] * (k / 4.0 - mean) * (k / 4.0 - mean);
  variance /= n;
}

// The Elo difference of n samples of a score's mean and variance, with the
// 95 % interval of the normal approximation.
EloEstimate estimate(double n, double mean, double variance) {
  // The margin is added on the score scale and converted afterwards, so the Elo interval is not
  // symmetric. For 10 games with mean 0.7 and variance 0.16 the margin is about 0.248, giving 147
  // Elo between about -33 and 504.
  double margin = 1.959964 * std::sqrt(variance / n);
  return { elo_from_score(mean), elo_from_score(mean - margin), elo_from_score(mean + margin) };
}

} // namespace

EloEstimate elo_estimate(const Record& r) {
  // No games would mean dividing by zero; the answer is then 0 Elo with an unbounded interval.
  if (!r.games())
    return { 0, -INFINITY, INFINITY };
  double mean, variance;
  score_moments(r, mean, variance);
  return estimate(r.games(), mean, variance);
}

EloEstimate pair_elo_estimate(const PairRecord& p) {
  if (!p.pairs())
    return { 0, -INFINITY, INFINITY };
  double mean, variance;
  pair_moments(p, mean, variance);
  // The sample size is the number of pairs, not of games, to match the variance, which is that of
  // pair scores.
  return estimate(p.pairs(), mean, variance);
}

// With alpha and beta both 0.05 the bounds are about -2.94 and 2.94.
double Sprt::lower() const { return std::log(beta / (1.0 - alpha)); }
double Sprt::upper() const { return std::log((1.0 - beta) / alpha); }

double pair_log_likelihood_ratio(const PairRecord& p, const Sprt& sprt) {
  if (!p.pairs())
    return 0;
  double mean, variance;
  pair_moments(p, mean, variance);
  // Pairs all of one score say nothing yet about the spread.
  if (variance <= 0)
    return 0;
  double s0 = score_from_elo(sprt.elo0), s1 = score_from_elo(sprt.elo1);
  // A mean halfway between the two expected scores gives 0; with elo1 above elo0, a higher mean
  // gives a positive ratio. For elo0 = 0, elo1 = 5, 100 pairs, mean 0.52 and variance 0.04, s1 is
  // about 0.5072 and the ratio about 0.295.
  return p.pairs() * (s1 - s0) * (2.0 * mean - s0 - s1) / (2.0 * variance);
}

// Indexed by Fault, so the order must follow that enum. FAULT_NB has no entry, and json_game tests
// for it before looking a name up.
const char* const FaultName[FAULT_NB] = { "time loss", "illegal move", "crash", "hang" };

const char* result_text(Outcome o) {
  return o == WHITE_WINS ? "1-0" : o == BLACK_WINS ? "0-1" : "1/2-1/2";
}

namespace {

// The PGN Termination of a game and the short name of its kind of ending.
const char* termination(const GameRecord& g) {
  // A fault takes precedence over the adjudicated flag.
  switch (g.fault) {
  case CRASH:        return "abandoned";
  case ILLEGAL_MOVE: return "rules infraction";
  case TIME_LOSS:
  case HANG:         return "time forfeit";
  default:           return g.adjudicated ? "adjudication" : "normal";
  }
}

// A PGN tag value: quotes and backslashes escaped.
std::string pgn_value(const std::string& text) {
  std::string v;
  for (char c : text) {
    if (c == '"' || c == '\\')
      v += '\\';
    v += c;
  }
  return v;
}

} // namespace

std::string pgn_game(const GameRecord& g, const PgnTags& tags) {
  std::ostringstream out;
  auto tag = [&](const char* name, const std::string& value) {
    out << "[" << name << " \"" << pgn_value(value) << "\"]\n";
  };
  tag("Event", tags.event);
  tag("Site", tags.site);
  tag("Date", tags.date);
  tag("Round", std::to_string(g.number));
  tag("White", g.white);
  tag("Black", g.black);
  tag("Result", result_text(g.outcome));
  if (g.fen != UCI::StartFEN) {
    tag("SetUp", "1");
    tag("FEN", g.fen);
  }
  tag("TimeControl", tags.timeControl);
  tag("Termination", termination(g));
  tag("PlyCount", std::to_string(g.san.size()));
  out << "\n";

  // The movetext in lines of at most 79 characters, numbered from the
  // opening position's move number and side to move.
  std::istringstream fen(g.fen);
  std::string board, side, castling, ep;
  int halfmove = 0, fullmove = 1;
  fen >> board >> side >> castling >> ep >> halfmove >> fullmove;
  // Half moves from the start of move 1, even when White is to move. Move 12 with Black to move
  // gives 23, which prints as "12...". The maximum keeps a move number of 0 from making this
  // negative.
  int ply = 2 * std::max(fullmove, 1) - 2 + (side == "b");
  std::string comment = g.reason;
  // A comment ends at the first brace.
  std::replace(comment.begin(), comment.end(), '{', '(');
  std::replace(comment.begin(), comment.end(), '}', ')');
  std::vector<std::string> words;
  for (size_t i = 0; i < g.san.size(); ++i, ++ply) {
    // White's moves carry a number, and so does the first move even when it is Black's.
    if (ply % 2 == 0 || i == 0)
      words.push_back(std::to_string(ply / 2 + 1) + (ply % 2 ? "..." : "."));
    words.push_back(g.san[i]);
  }
  words.push_back("{" + comment + "}");
  words.push_back(result_text(g.outcome));
  size_t width = 0;
  for (const std::string& w : words) {
    // Words are not split. A width of 0 marks an empty line, where a word goes out without a space
    // or a length test.
    if (width && width + 1 + w.size() > 79) {
      out << "\n";
      width = 0;
    }
    out << (width ? " " : "") << w;
    width += (width ? 1 : 0) + w.size();
  }
  out << "\n\n";
  return out.str();
}

std::string json_string(const std::string& text) {
  std::string v = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      v += '\\';
      v += char(c);
    }
    else if (c < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      v += hex;
    }
    else
      v += char(c);
  }
  return v + "\"";
}

std::string json_game(const GameRecord& g, const std::string& engine1) {
  bool firstIsWhite = g.white == engine1;
  Outcome win = firstIsWhite ? WHITE_WINS : BLACK_WINS;
  // The score is seen from engine1: if it plays Black and the result is WHITE_WINS, win is
  // BLACK_WINS and the score is "0".
  const char* score = g.outcome == DRAWN ? "0.5" : g.outcome == win ? "1" : "0";
  std::string moves;
  for (const std::string& m : g.moves)
    moves += (moves.empty() ? "" : " ") + m;

  std::ostringstream out;
  // The plies here count the engines' moves alone, whereas PlyCount in pgn_game counts g.san,
  // which includes the opening's moves.
  out << "{\"game\": " << g.number << ", \"opening\": " << g.opening
      << ", \"white\": " << json_string(g.white) << ", \"black\": " << json_string(g.black)
      << ", \"result\": \"" << result_text(g.outcome) << "\", \"engine1Score\": " << score
      << ", \"termination\": \"" << termination(g) << "\", \"reason\": " << json_string(g.reason)
      << ", \"plies\": " << g.moves.size() << ", \"startFen\": " << json_string(g.startFen)
      << ", \"moves\": " << json_string(moves) << ", \"abnormal\": ";
  if (g.fault == FAULT_NB)
    out << "null";
  else
    out << "{\"engine\": " << json_string(g.faultEngine) << ", \"kind\": \"" << FaultName[g.fault] << "\"}";
  out << "}";
  return out.str();
}

} // namespace Match
