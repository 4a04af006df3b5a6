// The board: piece placement, incremental state, keys, FEN, move making.
#ifndef QUIVRA_POSITION_H
#define QUIVRA_POSITION_H

#include <cassert>
#include <deque>
#include <memory>
#include <string>

#include "bitboard.h"
#include "network/nnue_architecture.h"
#include "psqt.h"
#include "types.h"

namespace Zelkor {

class Thread;

// Pieces changed by the move that led to a state; a `from` of SQ_NONE marks a
// piece put on the board, a `to` of SQ_NONE one taken off it.
struct ChangedPieces {
  int changeCount;
  Piece piece[3];
  Square from[3];
  Square to[3];
};

// Everything about a ply that a move cannot cheaply restore. The fields up to
// epSquare are copied forward by do_move; everything before the accumulator
// by do_null_move.
struct StateInfo {
  Key    pawnKey;
  Key    materialKey;
  Value  nonPawnMaterial[COLOR_NB];
  int    castlingRights;
  int    halfmoveClock;
  int    pliesSinceNull;
  Square epSquare;

  Key        key;
  Bitboard   checkers;
  StateInfo* previous;
  Bitboard   kingBlockers[COLOR_NB];
  Bitboard   pinners[COLOR_NB];
  Bitboard   checkSquares[PIECE_TYPE_NB];
  Piece      capturedPiece;
  int        repetition;

  Eval::NNUE::Accumulator accumulator;
  ChangedPieces           changedPieces;
};

// The game history: appending never moves earlier records, so the chain of
// `previous` pointers stays valid.
using StateListPtr = std::unique_ptr<std::deque<StateInfo>>;
using StateHistoryPtr = StateListPtr;

class Position {
public:
  static void init();

  Position() = default;
  Position(const Position&) = delete;
  Position& operator=(const Position&) = delete;

  // FEN string input/output
  Position& set(const std::string& fenStr, bool isChess960, StateInfo* si, Thread* th);
  Position& set(const std::string& code, Color c, StateInfo* si);
  std::string fen() const;
  void flip();

  // Position representation
  Bitboard pieces(PieceType pt = ALL_PIECES) const { return piecesByType[pt]; }
  Bitboard pieces(PieceType pt1, PieceType pt2) const { return piecesByType[pt1] | piecesByType[pt2]; }
  Bitboard pieces(Color c) const { return piecesByColor[c]; }
  Bitboard pieces(Color c, PieceType pt) const { return piecesByColor[c] & piecesByType[pt]; }
  Bitboard pieces(Color c, PieceType pt1, PieceType pt2) const { return piecesByColor[c] & (piecesByType[pt1] | piecesByType[pt2]); }
  Piece piece_on(Square s) const { assert(is_ok(s)); return board[s]; }
  Square ep_square() const { return state->epSquare; }
  bool empty(Square s) const { return piece_on(s) == NO_PIECE; }
  template<PieceType Pt> int count(Color c) const { return pieceCount[make_piece(c, Pt)]; }
  template<PieceType Pt> int count() const { return count<Pt>(WHITE) + count<Pt>(BLACK); }
  int count(Color c, PieceType pt) const { return pieceCount[make_piece(c, pt)]; }
  template<PieceType Pt> Square square(Color c) const {
    assert(pieceCount[make_piece(c, Pt)] == 1);
    return lsb(pieces(c, Pt));
  }
  Square king_square(Color c) const { return lsb(pieces(c, KING)); }

  // Castling
  int castling_rights(Color c) const { return state->castlingRights & (c == WHITE ? WHITE_CASTLING : BLACK_CASTLING); }
  bool can_castle(CastlingRights cr) const { return state->castlingRights & cr; }
  bool castling_impeded(CastlingRights cr) const { return pieces() & castlingPath[cr]; }
  Square castling_rook_square(CastlingRights cr) const { return castlingRookSquare[cr]; }

  // Checking
  Bitboard checkers() const { return state->checkers; }
  Bitboard blockers_for_king(Color c) const { return state->kingBlockers[c]; }
  Bitboard pinners(Color c) const { return state->pinners[c]; }
  Bitboard check_squares(PieceType pt) const { return state->checkSquares[pt]; }

  // Attacks to/from a given square
  Bitboard attackers_to(Square s) const { return attackers_to(s, pieces()); }
  Bitboard attackers_to(Square s, Bitboard occupied) const;
  Bitboard slider_blockers(Bitboard sliders, Square s, Bitboard& pinners) const;

  // Properties of moves
  bool legal(Move m) const;
  bool pseudo_legal(const Move m) const;
  bool capture(Move m) const {
    return (!empty(to_sq(m)) && type_of(m) != CASTLING) || type_of(m) == EN_PASSANT;
  }
  bool capture_or_promotion(Move m) const {
    return type_of(m) != NORMAL ? type_of(m) != CASTLING : !empty(to_sq(m));
  }
  bool gives_check(Move m) const;
  Piece moved_piece(Move m) const { return piece_on(from_sq(m)); }
  Piece captured_piece() const { return state->capturedPiece; }

  // Piece specific
  bool pawn_passed(Color c, Square s) const;
  bool opposite_bishops() const;

  // Doing and undoing moves
  void do_move(Move m, StateInfo& newSt);
  void do_move(Move m, StateInfo& newSt, bool givesCheck);
  void undo_move(Move m);
  void do_null_move(StateInfo& newSt);
  void undo_null_move();

  // Static exchange evaluation
  bool see_ge(Move m, Value threshold = VALUE_ZERO) const;

  // Accessing hash keys
  Key key() const { return state->key; }
  Key hash_key() const { return table_key(state->key, state->halfmoveClock); }
  Key key_after(Move m) const;
  Key pawn_key() const { return state->pawnKey; }
  Key material_key() const { return state->materialKey; }

  // Other properties of the position
  Color side_to_move() const { return sideToMove; }
  int game_ply() const { return gamePly; }
  bool is_chess960() const { return chess960; }
  Thread* this_thread() const { return thread; }
  bool is_draw(int ply) const;
  bool has_game_cycle(int ply) const;
  int halfmove_clock() const { return state->halfmoveClock; }
  Score psq_score() const { return psqScore; }
  Value non_pawn_material(Color c) const { return state->nonPawnMaterial[c]; }
  Value non_pawn_material() const { return state->nonPawnMaterial[WHITE] + state->nonPawnMaterial[BLACK]; }
  StateInfo* state_info() const { return state; }

  // Board changes, public so that tests and tools can build boards directly
  void put_piece(Piece pc, Square s);
  void remove_piece(Square s);
  void move_piece(Square from, Square to);

private:
  // The table key of a position: from 14 plies without a capture or pawn
  // move on it changes every 8 plies, so that results stored early in the
  // fifty-move count are not reused as it runs out.
  static Key table_key(Key k, int halfmoveClock) {
    return halfmoveClock < 14 ? k : k ^ make_key(uint64_t(halfmoveClock - 14) / 8);
  }
  void set_castling_right(Color c, Square rfrom);
  void set_state(StateInfo* si) const;
  void set_check_info(StateInfo* si) const;
  template<bool Do>
  void do_castling(Color us, Square from, Square& to, Square& rfrom, Square& rto);

  Piece board[SQUARE_NB];
  Bitboard piecesByType[PIECE_TYPE_NB];
  Bitboard piecesByColor[COLOR_NB];
  int pieceCount[PIECE_NB];
  int castlingMask[SQUARE_NB];
  Square castlingRookSquare[CASTLING_RIGHT_NB];
  Bitboard castlingPath[CASTLING_RIGHT_NB];
  Thread* thread;
  StateInfo* state;
  int gamePly;
  Color sideToMove;
  Score psqScore;
  bool chess960;
};

std::ostream& operator<<(std::ostream& os, const Position& pos);

// Checks a FEN string for what the board needs to be safe to play on: both
// kings, a placement that fits the board, plausible piece counts, no pawns on
// the back ranks and the side not to move not in check. Returns the empty
// string for a usable FEN, else the reason for refusing it.
std::string validate_fen(const std::string& fen, bool isChess960);

inline Bitboard Position::attackers_to(Square s, Bitboard occupied) const {
  return  (pawn_attacks_bb(BLACK, s)       & pieces(WHITE, PAWN))
        | (pawn_attacks_bb(WHITE, s)       & pieces(BLACK, PAWN))
        | (attacks_bb<KNIGHT>(s)           & pieces(KNIGHT))
        | (attacks_bb<  ROOK>(s, occupied) & pieces(  ROOK, QUEEN))
        | (attacks_bb<BISHOP>(s, occupied) & pieces(BISHOP, QUEEN))
        | (attacks_bb<KING>(s)             & pieces(KING));
}

inline bool Position::pawn_passed(Color c, Square s) const {
  return !(pieces(~c, PAWN) & passed_pawn_span(c, s));
}

inline bool Position::opposite_bishops() const {
  return   count<BISHOP>(WHITE) == 1
        && count<BISHOP>(BLACK) == 1
        && opposite_colors(square<BISHOP>(WHITE), square<BISHOP>(BLACK));
}

inline void Position::put_piece(Piece pc, Square s) {
  board[s] = pc;
  piecesByType[ALL_PIECES] |= piecesByType[type_of(pc)] |= s;
  piecesByColor[color_of(pc)] |= s;
  pieceCount[pc]++;
  pieceCount[make_piece(color_of(pc), ALL_PIECES)]++;
  psqScore += PSQT::psq[pc][s];
}

inline void Position::remove_piece(Square s) {
  Piece pc = board[s];
  piecesByType[ALL_PIECES] ^= s;
  piecesByType[type_of(pc)] ^= s;
  piecesByColor[color_of(pc)] ^= s;
  // board[s] is left to the caller, which overwrites or clears it
  pieceCount[pc]--;
  pieceCount[make_piece(color_of(pc), ALL_PIECES)]--;
  psqScore -= PSQT::psq[pc][s];
}

inline void Position::move_piece(Square from, Square to) {
  Piece pc = board[from];
  Bitboard fromTo = square_bb(from) | to;
  piecesByType[ALL_PIECES] ^= fromTo;
  piecesByType[type_of(pc)] ^= fromTo;
  piecesByColor[color_of(pc)] ^= fromTo;
  board[from] = NO_PIECE;
  board[to] = pc;
  psqScore += PSQT::psq[pc][to] - PSQT::psq[pc][from];
}

inline void Position::do_move(Move m, StateInfo& newSt) {
  do_move(m, newSt, gives_check(m));
}

} // namespace Zelkor

#endif // QUIVRA_POSITION_H
