/*
 * Keeps a chess position and makes, takes back and tests moves on it. Position::init() fills the
 * random keys and the cuckoo table that later code reads, so it has to run before a position is
 * set up. A FEN is then turned into a board, and set_state() computes keys, material and check
 * data from scratch. do_move() updates the same data incrementally in a StateInfo supplied by the
 * caller, linked to its predecessor through previous; undoing a move restores the board and steps
 * back along that chain. The repetition tests walk the same chain, so its entries must outlive the
 * moves made on top of them.
 */
#include "position.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "evaluate.h"
#include "misc.h"
#include "movegen.h"
#include "tablebases/tbprobe.h"
#include "thread.h"
#include "tt.h"
#include "uci.h"

namespace Zelkor {

namespace Zobrist {

Key psq[PIECE_NB][SQUARE_NB];
Key enpassant[FILE_NB];
Key castling[CASTLING_RIGHT_NB];
Key side, noPawns;

} // namespace Zobrist

namespace {

// The index of a letter is its Piece value, so parsing casts the found index straight to Piece and
// printing indexes by piece. The blanks keep unused values in place: 'P' is at 1 and 'p' at 9.
const std::string PieceToChar(" PNBRQK  pnbrqk");

// Cuckoo table of the key changes of all reversible piece moves, used to
// spot a move that repeats an earlier position.
Key cuckoo[8192];
Move cuckooMove[8192];

// Two independent slots for a key, from its low 13 bits and from bits 16 to 28. The mask 0x1fff
// gives 0..8191, so it must change together with the table size.
inline int H1(Key h) { return h & 0x1fff; }
inline int H2(Key h) { return (h >> 16) & 0x1fff; }

} // namespace

std::ostream& operator<<(std::ostream& os, const Position& pos) {
  os << "\n +---+---+---+---+---+---+---+---+\n";

  for (Rank r = RANK_8; r >= RANK_1; --r) {
    for (File f = FILE_A; f <= FILE_H; ++f)
      os << " | " << PieceToChar[pos.piece_on(make_square(f, r))];
    os << " | " << (1 + r) << "\n +---+---+---+---+---+---+---+---+\n";
  }

  os << "   a   b   c   d   e   f   g   h\n"
     << "\nFen: " << pos.fen() << "\nKey: " << std::hex << std::uppercase
     << std::setfill('0') << std::setw(16) << pos.hash_key()
     << std::setfill(' ') << std::dec << std::nouppercase << "\nCheckers: ";

  for (Bitboard b = pos.checkers(); b; )
    os << UCI::square(pop_lsb(&b)) << " ";

  // The probes make moves, so they work on a copy.
  if (    popcount(pos.pieces()) <= Tablebases::MaxCardinality
      && !pos.can_castle(ANY_CASTLING)) {
    // p keeps a pointer to st, so st has to live as long as p is used.
    StateInfo st;
    Position p;
    p.set(pos.fen(), pos.is_chess960(), &st, pos.this_thread());
    Tablebases::ProbeState s1, s2;
    Tablebases::WDLScore wdl = Tablebases::wdl_probe(p, &s1);
    int dtz = Tablebases::probe_dtz(p, &s2);
    os << "\nTablebases WDL: " << std::setw(4) << wdl << " (" << s1 << ")"
       << "\nTablebases DTZ: " << std::setw(4) << dtz << " (" << s2 << ")";
  }

  return os;
}

// The generator has a fixed seed, so keys are the same in each run as long as the order of the
// draws below stays the same.
void Position::init() {
  PRNG rng(1070372);

  for (Piece pc : Pieces)
    for (Square s = SQ_A1; s <= SQ_H8; ++s)
      Zobrist::psq[pc][s] = rng.rand<Key>();

  for (File f = FILE_A; f <= FILE_H; ++f)
    Zobrist::enpassant[f] = rng.rand<Key>();

  // NO_CASTLING gets a key of its own too, so set_state() and do_move() can XOR the entry for the
  // current rights without a special case for none.
  for (int cr = NO_CASTLING; cr <= ANY_CASTLING; ++cr)
    Zobrist::castling[cr] = rng.rand<Key>();

  Zobrist::side = rng.rand<Key>();
  Zobrist::noPawns = rng.rand<Key>();

  std::memset(cuckoo, 0, sizeof(cuckoo));
  std::memset(cuckooMove, 0, sizeof(cuckooMove));
  int count = 0;
  // Pawn moves are left out because they cannot be reversed. Starting s2 above s1 stores each pair
  // of squares once, which is enough since the XOR is the same in both directions. Sliders are
  // taken on an empty board; has_game_cycle() checks the real path later.
  for (Piece pc : Pieces)
    for (Square s1 = SQ_A1; s1 <= SQ_H8; ++s1)
      for (Square s2 = Square(s1 + 1); s2 <= SQ_H8; ++s2)
        if ((type_of(pc) != PAWN) && (attacks_bb(type_of(pc), s1, 0) & s2)) {
          Move move = make_move(s1, s2);
          Key key = Zobrist::psq[pc][s1] ^ Zobrist::psq[pc][s2] ^ Zobrist::side;
          int i = H1(key);
          // Cuckoo insertion: the new entry takes the slot and the entry it pushes out moves to
          // its own other slot, until a slot that held MOVE_NONE is hit. A lookup therefore never
          // needs to look beyond H1 and H2.
          while (true) {
            std::swap(cuckoo[i], key);
            std::swap(cuckooMove[i], move);
            if (move == MOVE_NONE)
              break;
            i = (i == H1(key)) ? H2(key) : H1(key);
          }
          count++;
        }
  // The number of reversible moves depends only on piece geometry, so a different count points to
  // broken attack tables.
  assert(count == 3668);
  (void)count;
}

Position& Position::set(const std::string& fenStr, bool isChess960, StateInfo* si, Thread* th) {
  unsigned char col, row, token;
  size_t idx;
  Square sq = SQ_A8;
  std::istringstream ss(fenStr);

  // Clears both objects, including si->previous, so the chain of earlier positions starts anew
  // here. The fields not set below rely on being zero.
  std::memset(static_cast<void*>(this), 0, sizeof(Position));
  std::memset(si, 0, sizeof(StateInfo));
  state = si;

  ss >> std::noskipws;

  // 1. Piece placement. Squares outside the board are never written, so a
  // malformed placement cannot corrupt memory (validate_fen refuses it first).
  while ((ss >> token) && !isspace(token)) {
    // After a full rank sq stands one past the h-file, which is the a-file of the rank above; two
    // steps south then reach the next rank to fill. From a8, eight files lead to square 64, and 64
    // - 16 = 48 is a7.
    if (isdigit(token))
      sq += (token - '0') * EAST;
    else if (token == '/')
      sq += 2 * SOUTH;
    else if ((idx = PieceToChar.find(token)) != std::string::npos) {
      if (is_ok(sq))
        put_piece(Piece(idx), sq);
      ++sq;
    }
  }

  // 2. Active color
  ss >> token;
  sideToMove = (token == 'w' ? WHITE : BLACK);
  // Swallows the blank after the colour. Whitespace is not skipped at this point, and the castling
  // loop would otherwise end on it at once.
  ss >> token;

  // 3. Castling availability. A right needs the king on its first rank and a
  // rook of that colour there; anything else is ignored rather than trusted.
  while ((ss >> token) && !isspace(token)) {
    Square rsq;
    Color c = islower(token) ? BLACK : WHITE;
    Piece rook = make_piece(c, ROOK);
    Rank firstRank = relative_rank(c, RANK_1);

    token = char(toupper(token));

    // The later steps compare rsq with the one king square, so a side with no king, several kings
    // or a king off its first rank gets no rights.
    if (!pieces(c, KING) || rank_of(king_square(c)) != firstRank || more_than_one(pieces(c, KING)))
      continue;

    if (token == 'K') {
      for (rsq = relative_square(c, SQ_H1); rsq != relative_square(c, SQ_A1) && piece_on(rsq) != rook; --rsq) {}
    }
    else if (token == 'Q') {
      for (rsq = relative_square(c, SQ_A1); rsq != relative_square(c, SQ_H1) && piece_on(rsq) != rook; ++rsq) {}
    }
    else if (token >= 'A' && token <= 'H')
      rsq = make_square(File(token - 'A'), firstRank);
    else
      continue;

    // The scans above stop at the far corner without looking for a rook there, and a file letter
    // may name any square, so the rook is confirmed here for all three forms.
    if (piece_on(rsq) != rook || rsq == king_square(c))
      continue;

    // Standard chess castles only a king from its home square with a rook
    // from the matching corner; other rights would make illegal moves.
    if (   !isChess960
        && (   king_square(c) != relative_square(c, SQ_E1)
            || (rsq != relative_square(c, SQ_A1) && rsq != relative_square(c, SQ_H1))))
      continue;

    // One right per side and wing: a second letter for the same right is ignored.
    CastlingRights cr = c & (king_square(c) < rsq ? KING_SIDE : QUEEN_SIDE);
    if (state->castlingRights & cr)
      continue;

    set_castling_right(c, rsq);
  }

  // 4. En passant square. Kept only if a pawn of the side to move can take,
  // the pawn that double-stepped stands behind it and its path was clear.
  state->epSquare = SQ_NONE;
  if (((ss >> col) && (col >= 'a' && col <= 'h'))
      && ((ss >> row) && (row == (sideToMove == WHITE ? '6' : '3')))) {
    Square ep = make_square(File(col - 'a'), Rank(row - '1'));

    if (   (pawn_attacks_bb(~sideToMove, ep) & pieces(sideToMove, PAWN))
        && (pieces(~sideToMove, PAWN) & (ep + pawn_push(~sideToMove)))
        && !(pieces() & (square_bb(ep) | (ep + pawn_push(sideToMove)))))
      state->epSquare = ep;
  }

  // 5-6. Halfmove clock and fullmove number
  int fullmove = 0;
  // Counters that are absent from the FEN stay 0, which the clamp and the max below accept.
  ss >> std::skipws >> state->halfmoveClock >> fullmove;
  // Keeps the ply arithmetic below free of overflow on absurd move numbers.
  fullmove = std::clamp(fullmove, 0, 1 << 24);

  // Convert from fullmove starting from 1 to gamePly starting from 0,
  // handle also common incorrect FEN with fullmove = 0.
  gamePly = std::max(2 * (fullmove - 1), 0) + (sideToMove == BLACK);

  chess960 = isChess960;
  thread = th;
  // Has to come last: the keys and check data are computed from the pieces, side to move, castling
  // rights and en-passant square set above.
  set_state(state);

  return *this;
}

// Builds a position from a material code, for use where the material matters and not the squares.
// "KBPKN" splits at the second 'K' into the strong side "KBP" and the weak side "KN"; a 'v'
// between them is dropped. If c selects the weak side, the placement becomes 8/kn6/8/8/8/8/KBP5/8.
// No thread is attached.
Position& Position::set(const std::string& code, Color c, StateInfo* si) {
  assert(code[0] == 'K');

  std::string sides[] = { code.substr(code.find('K', 1)),                               // Weak
                          code.substr(0, std::min(code.find('v'), code.find('K', 1))) }; // Strong

  // At most seven pieces a side, so the digit appended for the empty squares of the rank is at
  // least 1.
  assert(sides[0].length() > 0 && sides[0].length() < 8);
  assert(sides[1].length() > 0 && sides[1].length() < 8);

  // Lower case makes the side selected by c black.
  std::transform(sides[c].begin(), sides[c].end(), sides[c].begin(), tolower);

  std::string fenStr = "8/" + sides[0] + char(8 - sides[0].length() + '0') + "/8/8/8/8/"
                     + sides[1] + char(8 - sides[1].length() + '0') + "/8 w - - 0 10";

  return set(fenStr, false, si, nullptr);
}

// Expects king and rook on their squares already, since the wing is read from which of them stands
// further right.
void Position::set_castling_right(Color c, Square rfrom) {
  Square kfrom = king_square(c);
  CastlingRights cr = c & (kfrom < rfrom ? KING_SIDE : QUEEN_SIDE);

  state->castlingRights |= cr;
  // do_move() clears the rights found in the mask of a move's two squares. Marking the rook's
  // square as well makes a capture of that rook cancel the right too.
  castlingMask[kfrom] |= cr;
  castlingMask[rfrom] |= cr;
  castlingRookSquare[cr] = rfrom;

  Square kto = relative_square(c, cr & KING_SIDE ? SQ_G1 : SQ_C1);
  Square rto = relative_square(c, cr & KING_SIDE ? SQ_F1 : SQ_D1);

  // The squares that must be empty: those crossed or entered by king and rook, without the two
  // pieces themselves. For e1 and a1 that is b1, c1 and d1; for e1 and h1 it is f1 and g1.
  castlingPath[cr] = (between_bb(rfrom, rto) | between_bb(kfrom, kto)) & ~(square_bb(kfrom) | rfrom);
}

// Depends on sideToMove, so it must run after the side has been switched. pinners is indexed by
// the pinning colour and kingBlockers by the colour of the king.
void Position::set_check_info(StateInfo* si) const {
  si->kingBlockers[WHITE] = slider_blockers(pieces(BLACK), king_square(WHITE), si->pinners[BLACK]);
  si->kingBlockers[BLACK] = slider_blockers(pieces(WHITE), king_square(BLACK), si->pinners[WHITE]);

  Square ksq = king_square(~sideToMove);

  // A pawn of the side to move attacks the king from exactly the squares that an enemy pawn
  // standing on the king's square would attack.
  si->checkSquares[PAWN]   = pawn_attacks_bb(~sideToMove, ksq);
  si->checkSquares[KNIGHT] = attacks_bb<KNIGHT>(ksq);
  si->checkSquares[BISHOP] = attacks_bb<BISHOP>(ksq, pieces());
  si->checkSquares[ROOK]   = attacks_bb<ROOK>(ksq, pieces());
  si->checkSquares[QUEEN]  = si->checkSquares[BISHOP] | si->checkSquares[ROOK];
  // A king cannot give check directly, so gives_check() finds nothing here; discovered checks and
  // castling are tested separately.
  si->checkSquares[KING]   = 0;
}

// Computes from nothing what do_move() maintains step by step. Both must follow the same scheme,
// or a position reached by moves and the same one read from a FEN get different keys. The caller
// sets the castling rights and en-passant square beforehand.
void Position::set_state(StateInfo* si) const {
  si->key = si->materialKey = 0;
  // A board without pawns thus has noPawns as its pawn key instead of 0.
  si->pawnKey = Zobrist::noPawns;
  si->nonPawnMaterial[WHITE] = si->nonPawnMaterial[BLACK] = VALUE_ZERO;
  si->pliesSinceNull = 0;

  // Check data needs both kings; a board without them is only ever looked at
  // by the FEN validation, which refuses it.
  if (pieces(WHITE, KING) && pieces(BLACK, KING)) {
    si->checkers = attackers_to(king_square(sideToMove)) & pieces(~sideToMove);
    set_check_info(si);
  }

  for (Bitboard b = pieces(); b; ) {
    Square s = pop_lsb(&b);
    Piece pc = piece_on(s);
    si->key ^= Zobrist::psq[pc][s];

    if (type_of(pc) == PAWN)
      si->pawnKey ^= Zobrist::psq[pc][s];
    else if (type_of(pc) != KING)
      si->nonPawnMaterial[color_of(pc)] += PieceValue[MG][pc];
  }

  if (si->epSquare != SQ_NONE)
    si->key ^= Zobrist::enpassant[file_of(si->epSquare)];

  if (sideToMove == BLACK)
    si->key ^= Zobrist::side;

  si->key ^= Zobrist::castling[si->castlingRights];

  // The second index is a running count, not a square, so the key depends on how many pieces there
  // are and not where they stand. Two white knights contribute entries 0 and 1.
  for (Piece pc : Pieces)
    for (int cnt = 0; cnt < pieceCount[pc]; ++cnt)
      si->materialKey ^= Zobrist::psq[pc][cnt];

  si->accumulator.state[WHITE] = si->accumulator.state[BLACK] = 2;
}

// Writes file letters for castling in Chess960, where K and Q would not tell which rook is meant,
// and the usual letters otherwise. set() reads both forms.
std::string Position::fen() const {
  int emptyCnt;
  std::ostringstream ss;

  for (Rank r = RANK_8; r >= RANK_1; --r) {
    for (File f = FILE_A; f <= FILE_H; ++f) {
      // Moves f itself past the empty squares. It ends on a piece, or beyond the h-file when the
      // rank ends empty, hence the test before the piece is written.
      for (emptyCnt = 0; f <= FILE_H && empty(make_square(f, r)); ++f)
        ++emptyCnt;
      if (emptyCnt)
        ss << emptyCnt;
      if (f <= FILE_H)
        ss << PieceToChar[piece_on(make_square(f, r))];
    }
    if (r > RANK_1)
      ss << '/';
  }

  ss << (sideToMove == WHITE ? " w " : " b ");

  if (can_castle(WHITE_OO))
    ss << (chess960 ? char('A' + file_of(castling_rook_square(WHITE_OO))) : 'K');
  if (can_castle(WHITE_OOO))
    ss << (chess960 ? char('A' + file_of(castling_rook_square(WHITE_OOO))) : 'Q');
  if (can_castle(BLACK_OO))
    ss << (chess960 ? char('a' + file_of(castling_rook_square(BLACK_OO))) : 'k');
  if (can_castle(BLACK_OOO))
    ss << (chess960 ? char('a' + file_of(castling_rook_square(BLACK_OOO))) : 'q');
  if (!can_castle(ANY_CASTLING))
    ss << '-';

  ss << (ep_square() == SQ_NONE ? " - " : " " + UCI::square(ep_square()) + " ")
     << state->halfmoveClock << " " << 1 + (gamePly - (sideToMove == BLACK)) / 2;

  return ss.str();
}

// Returns the pieces of either colour that stand alone between 's' and a slider. A blocker of the
// same colour as the piece on 's' is pinned and its slider goes into pinnersOut; one of the other
// colour could uncover an attack by moving away. 's' must be occupied, since its piece's colour is
// read.
Bitboard Position::slider_blockers(Bitboard sliders, Square s, Bitboard& pinnersOut) const {
  Bitboard blockers = 0;
  pinnersOut = 0;

  // Snipers are sliders that attack 's' when a piece and other snipers are removed
  Bitboard snipers = (  (attacks_bb<  ROOK>(s) & pieces(QUEEN, ROOK))
                      | (attacks_bb<BISHOP>(s) & pieces(QUEEN, BISHOP))) & sliders;
  Bitboard occupancy = pieces() ^ snipers;

  while (snipers) {
    Square sniperSq = pop_lsb(&snipers);
    Bitboard b = between_bb(s, sniperSq) & occupancy;

    if (b && !more_than_one(b)) {
      blockers |= b;
      if (b & pieces(color_of(piece_on(s))))
        pinnersOut |= sniperSq;
    }
  }
  return blockers;
}

// Expects a pseudo-legal move and tests only whether it leaves the own king attacked.
bool Position::legal(Move m) const {
  assert(is_ok(m));

  Color us = sideToMove;
  Square from = from_sq(m);
  Square to = to_sq(m);

  // En passant is checked by looking for sliders that see the king once both
  // pawns have left their squares.
  if (type_of(m) == EN_PASSANT) {
    Square ksq = king_square(us);
    Square capsq = to - pawn_push(us);
    Bitboard occupied = (pieces() ^ from ^ capsq) | to;

    return   !(attacks_bb<  ROOK>(ksq, occupied) & pieces(~us, QUEEN, ROOK))
          && !(attacks_bb<BISHOP>(ksq, occupied) & pieces(~us, QUEEN, BISHOP));
  }

  // Castling: the king's path must not be attacked, and in Chess960 the
  // castling rook must not be the piece shielding the king on the first rank.
  if (type_of(m) == CASTLING) {
    to = relative_square(us, to > from ? SQ_G1 : SQ_C1);
    // Compares the king's target with its origin, not with the rook. In Chess960 a king on b1
    // castling with the rook on a1 goes to c1, so the walk from c1 back to b1 runs west. A king
    // already on its target gives an empty loop.
    Direction step = to > from ? WEST : EAST;

    for (Square s = to; s != from; s += step)
      if (attackers_to(s) & pieces(~us))
        return false;

    return !chess960 || !(blockers_for_king(us) & to_sq(m));
  }

  // The king is lifted off the board first; otherwise it would hide squares behind it. With a rook
  // on e8 checking a king on e2, e1 is still attacked.
  if (type_of(piece_on(from)) == KING)
    return !(attackers_to(to, pieces() ^ from) & pieces(~us));

  // A pinned piece may still move along the line through its king.
  return   !(blockers_for_king(us) & from)
        || aligned(from, to, king_square(us));
}

// Accepts any move value, such as one from a hash table entry that belongs to another position,
// and tells whether it could be played here. Apart from evasions it leaves the safety of the own
// king to legal().
bool Position::pseudo_legal(const Move m) const {
  Color us = sideToMove;
  Square from = from_sq(m);
  Square to = to_sq(m);
  Piece pc = moved_piece(m);

  // Special moves are rare enough to check against the generated list.
  if (type_of(m) != NORMAL)
    return checkers() ? MoveList<EVASIONS>(*this).contains(m)
                      : MoveList<NON_EVASIONS>(*this).contains(m);

  // A normal move must hold the lowest value, KNIGHT, in its promotion field.
  if (promotion_type(m) - KNIGHT != NO_PIECE_TYPE)
    return false;

  if (pc == NO_PIECE || color_of(pc) != us)
    return false;

  if (pieces(us) & to)
    return false;

  if (type_of(pc) == PAWN) {
    // A pawn reaching the last rank has to be a PROMOTION, and those were settled above.
    if ((Rank8BB | Rank1BB) & to)
      return false;

    if (   !(pawn_attacks_bb(us, from) & pieces(~us) & to)
        && !((from + pawn_push(us) == to) && empty(to))
        && !(   (from + 2 * pawn_push(us) == to)
             && (relative_rank(us, from) == RANK_2)
             && empty(to)
             && empty(to - pawn_push(us))))
      return false;
  }
  else if (!(attacks_bb(type_of(pc), from, pieces()) & to))
    return false;

  if (checkers()) {
    if (type_of(pc) != KING) {
      // In double check only a king move helps.
      if (more_than_one(checkers()))
        return false;
      // between_bb() includes its second square, so this accepts capturing the checker as well as
      // blocking it. For a knight or pawn check only the capture remains.
      if (!(between_bb(king_square(us), lsb(checkers())) & to))
        return false;
    }
    else if (attackers_to(to, pieces() ^ from) & pieces(~us))
      return false;
  }

  return true;
}

// Works before the move is made, from the data of set_check_info(): first a direct check from the
// target square, then a piece leaving the line between a friendly slider and the enemy king, then
// the special moves.
bool Position::gives_check(Move m) const {
  assert(is_ok(m));
  assert(color_of(moved_piece(m)) == sideToMove);

  Square from = from_sq(m);
  Square to = to_sq(m);

  if (check_squares(type_of(piece_on(from))) & to)
    return true;

  if (   (blockers_for_king(~sideToMove) & from)
      && !aligned(from, to, king_square(~sideToMove)))
    return true;

  switch (type_of(m)) {
  case NORMAL:
    return false;

  case PROMOTION:
    // The pawn is taken off because the new piece can see through its old square: after e7-e8=Q a
    // king on e3 is in check along the file if the rest is empty.
    return attacks_bb(promotion_type(m), to, pieces() ^ from) & king_square(~sideToMove);

  // Two pawns leave their squares at once, which can open a line that the blocker test above does
  // not see.
  case EN_PASSANT: {
    Square capsq = make_square(file_of(to), rank_of(from));
    Bitboard b = (pieces() ^ from ^ capsq) | to;

    return  (attacks_bb<  ROOK>(king_square(~sideToMove), b) & pieces(sideToMove, QUEEN, ROOK))
          | (attacks_bb<BISHOP>(king_square(~sideToMove), b) & pieces(sideToMove, QUEEN, BISHOP));
  }
  case CASTLING: {
    // Castling is encoded as the king moving onto its own rook, so 'to' is the rook's square.
    Square kfrom = from;
    Square rfrom = to;
    Square kto = relative_square(sideToMove, rfrom > kfrom ? SQ_G1 : SQ_C1);
    Square rto = relative_square(sideToMove, rfrom > kfrom ? SQ_F1 : SQ_D1);

    // The king on its target square can itself block the rook's line.
    return   (attacks_bb<ROOK>(rto) & king_square(~sideToMove))
          && (attacks_bb<ROOK>(rto, (pieces() ^ kfrom ^ rfrom) | rto | kto) & king_square(~sideToMove));
  }
  default:
    assert(false);
    return false;
  }
}

// givesCheck must be correct, because the checkers are looked up only when it is true. newSt
// belongs to the caller and has to stay alive and in place until the move is undone.
void Position::do_move(Move m, StateInfo& newSt, bool givesCheck) {
  assert(is_ok(m));
  assert(&newSt != state);

  if (thread)
    thread->count_node();
  Key k = state->key ^ Zobrist::side;

  // Copy the fields that are updated incrementally; the rest is recomputed.
  std::memcpy(&newSt, state, offsetof(StateInfo, key));
  newSt.previous = state;
  state = &newSt;

  ++gamePly;
  ++state->halfmoveClock;
  ++state->pliesSinceNull;

  state->accumulator.state[WHITE] = state->accumulator.state[BLACK] = 0;
  ChangedPieces& cp = state->changedPieces;
  cp.changeCount = 1;

  Color us = sideToMove;
  Color them = ~us;
  Square from = from_sq(m);
  Square to = to_sq(m);
  Piece pc = piece_on(from);
  // In an en-passant capture the target square is empty, so the captured pawn cannot be read from
  // the board.
  Piece captured = type_of(m) == EN_PASSANT ? make_piece(them, PAWN) : piece_on(to);

  assert(color_of(pc) == us);
  assert(captured == NO_PIECE || color_of(captured) == (type_of(m) != CASTLING ? them : us));
  assert(type_of(captured) != KING);

  if (type_of(m) == CASTLING) {
    assert(pc == make_piece(us, KING));
    assert(captured == make_piece(us, ROOK));

    Square rfrom, rto;
    // Rewrites 'to' from the rook's square to the king's target; the key update further down
    // relies on that. Clearing captured afterwards keeps the own rook out of the capture code.
    do_castling<true>(us, from, to, rfrom, rto);

    k ^= Zobrist::psq[captured][rfrom] ^ Zobrist::psq[captured][rto];
    captured = NO_PIECE;
  }

  if (captured) {
    Square capsq = to;

    if (type_of(captured) == PAWN) {
      if (type_of(m) == EN_PASSANT) {
        capsq -= pawn_push(us);
        assert(pc == make_piece(us, PAWN));
        assert(to == state->previous->epSquare);
        assert(piece_on(capsq) == make_piece(them, PAWN));
      }
      state->pawnKey ^= Zobrist::psq[captured][capsq];
    }
    else
      state->nonPawnMaterial[them] -= PieceValue[MG][captured];

    if (Eval::useNNUE) {
      cp.changeCount = 2;
      cp.piece[1] = captured;
      cp.from[1] = capsq;
      cp.to[1] = SQ_NONE;
    }

    remove_piece(capsq);
    if (type_of(m) == EN_PASSANT)
      board[capsq] = NO_PIECE;

    k ^= Zobrist::psq[captured][capsq];
    // The piece is already removed, so its count is now the index of the entry to drop: going from
    // two rooks to one takes out entry 1, which matches set_state().
    state->materialKey ^= Zobrist::psq[captured][pieceCount[captured]];

    // The material entry of the new position is needed soon by the evaluation.
    if (thread)
      prefetch(thread->materialTable[state->materialKey]);

    state->halfmoveClock = 0;
  }

  k ^= Zobrist::psq[pc][from] ^ Zobrist::psq[pc][to];

  if (state->epSquare != SQ_NONE) {
    k ^= Zobrist::enpassant[file_of(state->epSquare)];
    state->epSquare = SQ_NONE;
  }

  // Looks at both squares: a king or rook leaving its place and a rook captured on its place end
  // rights alike. The old key entry has to go out before the rights change.
  if (state->castlingRights && (castlingMask[from] | castlingMask[to])) {
    k ^= Zobrist::castling[state->castlingRights];
    state->castlingRights &= ~(castlingMask[from] | castlingMask[to]);
    k ^= Zobrist::castling[state->castlingRights];
  }

  if (type_of(m) != CASTLING) {
    if (Eval::useNNUE) {
      cp.piece[0] = pc;
      cp.from[0] = from;
      cp.to[0] = to;
    }
    move_piece(from, to);
  }

  if (type_of(pc) == PAWN) {
    // A double push sets the en-passant square only when an enemy pawn can take.
    if (   (int(to) ^ int(from)) == 16
        && (pawn_attacks_bb(us, to - pawn_push(us)) & pieces(them, PAWN))) {
      // set() applies the same test for a capturing pawn, so both ways of reaching a position
      // agree on the key. The XOR of 16 means two ranks: 12 ^ 28 for e2-e4.
      state->epSquare = to - pawn_push(us);
      k ^= Zobrist::enpassant[file_of(state->epSquare)];
    }
    else if (type_of(m) == PROMOTION) {
      Piece promotion = make_piece(us, promotion_type(m));

      assert(relative_rank(us, to) == RANK_8);
      assert(type_of(promotion) >= KNIGHT && type_of(promotion) <= QUEEN);

      remove_piece(to);
      put_piece(promotion, to);

      if (Eval::useNNUE) {
        cp.to[0] = SQ_NONE;
        cp.piece[cp.changeCount] = promotion;
        cp.from[cp.changeCount] = SQ_NONE;
        cp.to[cp.changeCount] = to;
        cp.changeCount++;
      }

      k ^= Zobrist::psq[pc][to] ^ Zobrist::psq[promotion][to];
      state->pawnKey ^= Zobrist::psq[pc][to];
      // The counts are already updated: the new piece is the last of its kind, hence the - 1,
      // while the pawn's count is now the index of the pawn that went.
      state->materialKey ^=  Zobrist::psq[promotion][pieceCount[promotion] - 1]
                           ^ Zobrist::psq[pc][pieceCount[pc]];
      state->nonPawnMaterial[us] += PieceValue[MG][promotion];
    }

    // For a promotion this cancels the 'to' entry XORed in above, so that just the pawn's origin
    // leaves the pawn key.
    state->pawnKey ^= Zobrist::psq[pc][from] ^ Zobrist::psq[pc][to];
    state->halfmoveClock = 0;
  }

  state->capturedPiece = captured;
  state->key = k;

  state->checkers = givesCheck ? attackers_to(king_square(them)) & pieces(us) : 0;

  sideToMove = ~sideToMove;

  set_check_info(state);

  // Distance to the previous occurrence of this position, negated when that
  // occurrence was itself a repetition.
  state->repetition = 0;
  // Neither a capture, a pawn move nor a null move can be crossed by a repetition. Four plies is
  // the shortest way back to the same position with the same side to move, so the walk starts
  // there and goes on in steps of two.
  int end = std::min(state->halfmoveClock, state->pliesSinceNull);
  if (end >= 4) {
    StateInfo* stp = state->previous->previous;
    for (int i = 4; i <= end; i += 2) {
      stp = stp->previous->previous;
      if (stp->key == state->key) {
        state->repetition = stp->repetition ? -i : i;
        break;
      }
    }
  }
}

// Restores just the board, side and ply count; keys, clocks and rights come back by returning to
// the previous StateInfo. Moves must be undone in reverse order.
void Position::undo_move(Move m) {
  assert(is_ok(m));

  sideToMove = ~sideToMove;

  Color us = sideToMove;
  Square from = from_sq(m);
  Square to = to_sq(m);
  Piece pc = piece_on(to);

  assert(empty(from) || type_of(m) == CASTLING);
  assert(type_of(state->capturedPiece) != KING);

  if (type_of(m) == PROMOTION) {
    assert(relative_rank(us, to) == RANK_8);
    assert(type_of(pc) == promotion_type(m));

    remove_piece(to);
    pc = make_piece(us, PAWN);
    put_piece(pc, to);
  }

  if (type_of(m) == CASTLING) {
    Square rfrom, rto;
    do_castling<false>(us, from, to, rfrom, rto);
  }
  else {
    // The mover has to leave 'to' before a captured piece can be put back there.
    move_piece(to, from);

    if (state->capturedPiece) {
      Square capsq = to;

      if (type_of(m) == EN_PASSANT)
        capsq -= pawn_push(us);

      put_piece(state->capturedPiece, capsq);
    }
  }

  state = state->previous;
  --gamePly;
}

template<bool Do>
void Position::do_castling(Color us, Square from, Square& to, Square& rfrom, Square& rto) {
  // Making and undoing both pass the move's own 'to', the rook's square, so the wing and all four
  // squares come out the same either way.
  bool kingSide = to > from;
  rfrom = to;
  rto = relative_square(us, kingSide ? SQ_F1 : SQ_D1);
  to = relative_square(us, kingSide ? SQ_G1 : SQ_C1);

  if (Do && Eval::useNNUE) {
    ChangedPieces& cp = state->changedPieces;
    cp.piece[0] = make_piece(us, KING);
    cp.from[0] = from;
    cp.to[0] = to;
    cp.piece[1] = make_piece(us, ROOK);
    cp.from[1] = rfrom;
    cp.to[1] = rto;
    cp.changeCount = 2;
  }

  // Take both pieces off first: in Chess960 the squares may coincide.
  remove_piece(Do ? from : to);
  remove_piece(Do ? rfrom : rto);
  board[Do ? from : to] = board[Do ? rfrom : rto] = NO_PIECE;
  put_piece(make_piece(us, KING), Do ? to : from);
  put_piece(make_piece(us, ROOK), Do ? rto : rfrom);
}

// Passes the turn. gamePly stays as it is, here and in undo_null_move(). Unlike do_move(), the
// copy takes in key as well, since the new key is built from it in place.
void Position::do_null_move(StateInfo& newSt) {
  assert(!checkers());
  assert(&newSt != state);

  std::memcpy(&newSt, state, offsetof(StateInfo, accumulator));

  newSt.previous = state;
  state = &newSt;

  state->changedPieces.changeCount = 0;
  state->changedPieces.piece[0] = NO_PIECE;
  state->accumulator.state[WHITE] = state->accumulator.state[BLACK] = 0;

  if (state->epSquare != SQ_NONE) {
    state->key ^= Zobrist::enpassant[file_of(state->epSquare)];
    state->epSquare = SQ_NONE;
  }

  state->key ^= Zobrist::side;
  ++state->halfmoveClock;
  // Placed after the key and clock changes because the table key depends on both, as key_after()
  // shows.
  prefetch(TT.first_entry(hash_key()));

  // Stops the repetition and cycle searches at this point.
  state->pliesSinceNull = 0;

  sideToMove = ~sideToMove;

  set_check_info(state);

  state->repetition = 0;
}

// The table key (hash_key) after a move, close enough for prefetching its
// table entry: special moves are left out.
Key Position::key_after(Move m) const {
  Square from = from_sq(m);
  Square to = to_sq(m);
  Piece pc = piece_on(from);
  Piece captured = piece_on(to);
  Key k = state->key ^ Zobrist::side;

  if (captured)
    k ^= Zobrist::psq[captured][to];

  k ^= Zobrist::psq[pc][to] ^ Zobrist::psq[pc][from];

  // Follows the clock rule of do_move(): a capture or pawn move resets it, other moves add one.
  const int clock = captured || type_of(pc) == PAWN ? 0 : state->halfmoveClock + 1;
  return table_key(k, clock);
}

void Position::undo_null_move() {
  assert(!checkers());

  state = state->previous;
  sideToMove = ~sideToMove;
}

// Tells whether the exchange on the target square brings the mover at least threshold, without
// finding its exact value. Rook takes a pawn guarded by a pawn, threshold 0: swap is a pawn, then
// rook minus pawn; the recapture turns it into two pawns minus a rook, which is negative, so the
// loop ends with res 0.
bool Position::see_ge(Move m, Value threshold) const {
  assert(is_ok(m));

  // Special moves are not played out but counted as an even exchange.
  if (type_of(m) != NORMAL)
    return VALUE_ZERO >= threshold;

  Square from = from_sq(m), to = to_sq(m);

  int swap = PieceValue[MG][piece_on(to)] - threshold;
  // Even winning the piece for nothing falls short of the threshold.
  if (swap < 0)
    return false;

  swap = PieceValue[MG][piece_on(from)] - swap;
  // Even losing the moving piece for nothing still meets the threshold.
  if (swap <= 0)
    return true;

  Bitboard occupied = pieces() ^ from ^ to;
  Color stm = color_of(piece_on(from));
  Bitboard attackers = attackers_to(to, occupied);
  Bitboard stmAttackers, bb;
  // res is the answer if the exchange stopped now and flips with each capture. It also decides
  // ties in the tests below: a balance of exactly 0 goes to the first mover, since meeting the
  // threshold is enough.
  int res = 1;

  while (true) {
    stm = ~stm;
    attackers &= occupied;

    if (!(stmAttackers = attackers & pieces(stm)))
      break;

    // Pinned pieces may not take part while their pinner is still on the board.
    if (pinners(~stm) & occupied)
      stmAttackers &= ~blockers_for_king(stm);

    if (!stmAttackers)
      break;

    res ^= 1;

    // Capture with the least valuable attacker, then add the x-ray attackers
    // that its removal uncovers.
    if ((bb = stmAttackers & pieces(PAWN))) {
      // Stops when the side capturing stays ahead even if this pawn is lost in return. The same
      // test follows for each heavier piece.
      if ((swap = PawnValueMg - swap) < res)
        break;
      occupied ^= lsb(bb);
      attackers |= attacks_bb<BISHOP>(to, occupied) & pieces(BISHOP, QUEEN);
    }
    else if ((bb = stmAttackers & pieces(KNIGHT))) {
      if ((swap = KnightValueMg - swap) < res)
        break;
      occupied ^= lsb(bb);
    }
    else if ((bb = stmAttackers & pieces(BISHOP))) {
      if ((swap = BishopValueMg - swap) < res)
        break;
      occupied ^= lsb(bb);
      attackers |= attacks_bb<BISHOP>(to, occupied) & pieces(BISHOP, QUEEN);
    }
    else if ((bb = stmAttackers & pieces(ROOK))) {
      if ((swap = RookValueMg - swap) < res)
        break;
      occupied ^= lsb(bb);
      attackers |= attacks_bb<ROOK>(to, occupied) & pieces(ROOK, QUEEN);
    }
    else if ((bb = stmAttackers & pieces(QUEEN))) {
      if ((swap = QueenValueMg - swap) < res)
        break;
      occupied ^= lsb(bb);
      attackers |=  (attacks_bb<BISHOP>(to, occupied) & pieces(BISHOP, QUEEN))
                  | (attacks_bb<ROOK  >(to, occupied) & pieces(ROOK  , QUEEN));
    }
    else
      // The king may only take when the opponent has no attackers left.
      return (attackers & ~pieces(stm)) ? res ^ 1 : res;
  }

  return bool(res);
}

// At 100 plies without a capture or pawn move the game is drawn unless the side to move is
// checkmated, hence the search for a legal move when in check.
bool Position::is_draw(int ply) const {
  if (state->halfmoveClock > 99 && (!checkers() || MoveList<LEGAL>(*this).size()))
    return true;

  // One earlier occurrence counts only if it lies after the search root: a distance of 4 is a draw
  // at ply 5 but not at ply 3. A negative value marks a further occurrence and passes at any ply
  // of 0 or more.
  return state->repetition && state->repetition < ply;
}

// Tells whether the side to move has a move that leads back to an earlier position. The keys of
// two positions an odd number of plies apart differ by one entry of the cuckoo table when a single
// piece move connects them.
bool Position::has_game_cycle(int ply) const {
  int j;
  int end = std::min(state->halfmoveClock, state->pliesSinceNull);

  if (end < 3)
    return false;

  Key originalKey = state->key;
  StateInfo* stp = state->previous;

  for (int i = 3; i <= end; i += 2) {
    stp = stp->previous->previous;

    Key moveKey = originalKey ^ stp->key;
    if (   (j = H1(moveKey), cuckoo[j] == moveKey)
        || (j = H2(moveKey), cuckoo[j] == moveKey)) {
      Move move = cuckooMove[j];
      Square s1 = from_sq(move);
      Square s2 = to_sq(move);

      // The table was built on an empty board, so the squares between must be free here. s2 is
      // taken out because the moving piece may be standing on it.
      if (!((between_bb(s1, s2) ^ s2) & pieces())) {
        if (ply > i)
          return true;

        // For nodes before or at the root, the move must be ours and the
        // earlier position must itself have been a repetition.
        if (color_of(piece_on(empty(s1) ? s2 : s1)) != side_to_move())
          continue;

        if (stp->repetition)
          return true;
      }
    }
  }
  return false;
}

// Returns an empty string for an acceptable FEN, otherwise the reason for refusal. The text's
// shape is checked first, then a scratch Position is set up so that the remaining rules can be
// tested on bitboards and counts.
std::string validate_fen(const std::string& fen, bool isChess960) {
  std::istringstream ss(fen);
  std::string placement, color, castling, ep, halfmove, fullmove;
  ss >> placement >> color >> castling >> ep >> halfmove >> fullmove;

  if (placement.empty())
    return "empty FEN";

  // Placement: eight ranks of eight squares each.
  int rank = 0, file = 0;
  for (char c : placement) {
    // A rank is judged when its slash arrives; the last rank has none and is covered by the test
    // after the loop.
    if (c == '/') {
      if (file != 8)
        return "rank " + std::to_string(8 - rank) + " does not have 8 squares";
      if (++rank > 7)
        return "more than 8 ranks";
      file = 0;
    }
    else if (c >= '1' && c <= '8')
      file += c - '0';
    else if (PieceToChar.find(c) != std::string::npos)
      file++;
    else
      return std::string("unexpected character '") + c + "' in the piece placement";

    if (file > 8)
      return "rank " + std::to_string(8 - rank) + " has more than 8 squares";
  }
  if (rank != 7 || file != 8)
    return "the piece placement does not cover 8 ranks of 8 squares";

  if (color != "w" && color != "b")
    return "the side to move must be w or b";

  for (const std::string* counter : { &halfmove, &fullmove })
    if (!counter->empty()) {
      // Seven digits fit an int, so reading the counters cannot overflow. Absent counters are
      // accepted.
      if (counter->size() > 7 || counter->find_first_not_of("0123456789") != std::string::npos)
        return "move counters must be non-negative numbers";
    }

  StateInfo si;
  Position pos;
  pos.set(fen, isChess960, &si, nullptr);

  for (Color c : { WHITE, BLACK }) {
    const char* side = c == WHITE ? "white" : "black";
    // Must precede the check test at the end, which needs a king to look at.
    if (pos.count<KING>(c) != 1)
      return std::string(side) + " must have exactly one king";
    if (pos.count(c, ALL_PIECES) > 16)
      return std::string(side) + " has more than 16 pieces";
    if (pos.count<PAWN>(c) > 8)
      return std::string(side) + " has more than 8 pawns";

    // Every piece beyond the initial set must come from a promoted pawn.
    int promoted =  std::max(pos.count<QUEEN>(c) - 1, 0) + std::max(pos.count<ROOK>(c) - 2, 0)
                  + std::max(pos.count<BISHOP>(c) - 2, 0) + std::max(pos.count<KNIGHT>(c) - 2, 0);
    // Three knights mean one promotion, so at most seven pawns may be left.
    if (promoted > 8 - pos.count<PAWN>(c))
      return std::string(side) + " has more promoted pieces than missing pawns";
  }

  if (pos.pieces(PAWN) & (Rank1BB | Rank8BB))
    return "pawns on the first or last rank";

  Color them = ~pos.side_to_move();
  // The side to move could otherwise capture the king.
  if (pos.attackers_to(pos.king_square(them)) & pos.pieces(pos.side_to_move()))
    return "the side not to move is in check";

  return "";
}

// Mirrors the board top to bottom and swaps the colours, by rewriting the FEN and setting it up
// again. The current StateInfo is reused and cleared, so moves made before cannot be undone
// afterwards.
void Position::flip() {
  std::string f, token;
  std::stringstream ss(fen());

  for (Rank r = RANK_8; r >= RANK_1; --r) {
    std::getline(ss, token, r > RANK_1 ? '/' : ' ');
    // Putting each rank in front reverses their order; the first one read, rank 8, ends up last
    // and gets the blank that closes the field.
    f.insert(0, token + (f.empty() ? " " : "/"));
  }

  ss >> token; // Active color
  // Written in capitals because the case swap below turns them into the small letters a FEN needs.
  // The en-passant square is added after the swap and so keeps its small letter.
  f += (token == "w" ? "B " : "W ");

  ss >> token; // Castling availability
  f += token + " ";

  std::transform(f.begin(), f.end(), f.begin(),
                 [](char c) { return char(islower(c) ? toupper(c) : tolower(c)); });

  ss >> token; // En passant square
  f += (token == "-" ? token : token.replace(1, 1, token[1] == '3' ? "6" : "3"));

  std::getline(ss, token); // Half and full moves
  f += token;

  set(f, is_chess960(), state, thread);
}

} // namespace Zelkor
