#include "material.h"

#include <algorithm>
#include <cstring>

#include "thread.h"

namespace Zelkor {

namespace {

#define S(mg, eg) make_score(mg, eg)

// Piece kinds of the imbalance polynomial: 0 is the bishop pair (1 for a side
// with two or more bishops), then pawn, knight, bishop, rook, queen.

// [own kind i][own kind j], j <= i
constexpr Score ImbalanceOwn[][PIECE_TYPE_NB] = {
  //            pair pawn knight bishop rook queen
  { S(1419, 1455)                                                          },
  { S( 101,   28), S(  37,  39)                                            },
  { S(  57,   64), S( 249, 187), S(-49, -62)                               },
  { S(   0,    0), S( 118, 137), S( 10,  27), S(  0,   0)                  },
  { S( -63,  -68), S(  -5,   3), S(100,  81), S(132, 118), S(-246, -244)   },
  { S(-210, -211), S(  37,  14), S(147, 141), S(161, 105), S(-158, -174), S(-9, -31) }
};

// [own kind i][opponent's kind j], j < i
constexpr Score ImbalanceOpponent[][PIECE_TYPE_NB] = {
  //           pair pawn knight bishop rook queen
  { },
  { S(33,  30)                                                },
  { S(46,  18), S(106,  84)                                   },
  { S(75,  35), S( 59,  44), S( 60,  15)                      },
  { S(26,  35), S(  6,  22), S( 38,  39), S(-12,  -2)         },
  { S(97,  93), S(100, 163), S(-58, -91), S(112, 192), S(276, 225) }
};

#undef S

// Endgames recognised by material tests rather than by an exact key; one
// object per strong colour.
Endgame<KXK>    EvaluateKXK[] = { Endgame<KXK>(WHITE),    Endgame<KXK>(BLACK) };
Endgame<KBPsK>  ScaleKBPsK[]  = { Endgame<KBPsK>(WHITE),  Endgame<KBPsK>(BLACK) };
Endgame<KQKRPs> ScaleKQKRPs[] = { Endgame<KQKRPs>(WHITE), Endgame<KQKRPs>(BLACK) };
Endgame<KPsK>   ScaleKPsK[]   = { Endgame<KPsK>(WHITE),   Endgame<KPsK>(BLACK) };
Endgame<KPKP>   ScaleKPKP[]   = { Endgame<KPKP>(WHITE),   Endgame<KPKP>(BLACK) };

constexpr int MidgameLimit = 11901, EndgameLimit = 3053;

// Enough non-pawn material to mate a lone king
bool is_KXK(const Position& pos, Color us) {
  return  !more_than_one(pos.pieces(~us))
        && pos.non_pawn_material(us) >= RookValueMg;
}

bool is_KBPsK(const Position& pos, Color us) {
  return   pos.non_pawn_material(us) == BishopValueMg
        && pos.count<PAWN>(us) >= 1;
}

bool is_KQKRPs(const Position& pos, Color us) {
  return  !pos.count<PAWN>(us)
        && pos.non_pawn_material(us) == QueenValueMg
        && pos.count<ROOK>(~us) == 1
        && pos.count<PAWN>(~us) >= 1;
}

// The second-degree polynomial over the piece counts of both sides, summed
// in plain integers for the two halves: a packed Score could overflow with
// unusual material.
void imbalance(const int pieceCount[][PIECE_TYPE_NB], Color us, int& mg, int& eg) {
  const Color them = ~us;
  mg = eg = 0;

  for (int pt1 = NO_PIECE_TYPE; pt1 <= QUEEN; ++pt1) {
    if (!pieceCount[us][pt1])
      continue;

    int vmg = mg_value(ImbalanceOwn[pt1][pt1]) * pieceCount[us][pt1];
    int veg = eg_value(ImbalanceOwn[pt1][pt1]) * pieceCount[us][pt1];

    for (int pt2 = NO_PIECE_TYPE; pt2 < pt1; ++pt2) {
      vmg +=  mg_value(ImbalanceOwn[pt1][pt2]) * pieceCount[us][pt2]
            + mg_value(ImbalanceOpponent[pt1][pt2]) * pieceCount[them][pt2];
      veg +=  eg_value(ImbalanceOwn[pt1][pt2]) * pieceCount[us][pt2]
            + eg_value(ImbalanceOpponent[pt1][pt2]) * pieceCount[them][pt2];
    }

    mg += pieceCount[us][pt1] * vmg;
    eg += pieceCount[us][pt1] * veg;
  }
}

} // namespace

Material::Entry* Material::probe(const Position& pos) {
  Key key = pos.material_key();
  Entry* e = pos.this_thread()->materialTable[key];

  if (e->key == key)
    return e;

  std::memset(static_cast<void*>(e), 0, sizeof(Entry));
  e->key = key;
  e->factor[WHITE] = e->factor[BLACK] = uint8_t(SCALE_FACTOR_NORMAL);

  Value npm_w = pos.non_pawn_material(WHITE);
  Value npm_b = pos.non_pawn_material(BLACK);
  Value npm   = std::clamp(npm_w + npm_b, Value(EndgameLimit), Value(MidgameLimit));

  // Linear from 0 at EndgameLimit to PHASE_MIDGAME at MidgameLimit
  e->gamePhase = int16_t(((npm - EndgameLimit) * PHASE_MIDGAME) / (MidgameLimit - EndgameLimit));

  // An exact material match replaces the whole evaluation
  if ((e->evaluationFunction = Endgames::probe<Value>(key)) != nullptr)
    return e;

  for (Color c : { WHITE, BLACK })
    if (is_KXK(pos, c)) {
      e->evaluationFunction = &EvaluateKXK[c];
      return e;
    }

  // A keyed scaling function takes over completely; imbalance and default
  // factors are then not needed.
  if (const EndgameBase<ScaleFactor>* sf = Endgames::probe<ScaleFactor>(key)) {
    e->scalingFunction[sf->strongSide] = sf;
    return e;
  }

  // Generic scaling functions, which may still fall back to the factors
  for (Color c : { WHITE, BLACK }) {
    if (is_KBPsK(pos, c))
      e->scalingFunction[c] = &ScaleKBPsK[c];

    else if (is_KQKRPs(pos, c))
      e->scalingFunction[c] = &ScaleKQKRPs[c];
  }

  if (npm_w + npm_b == VALUE_ZERO && pos.pieces(PAWN)) {
    if (!pos.count<PAWN>(BLACK)) {
      assert(pos.count<PAWN>(WHITE) >= 2);
      e->scalingFunction[WHITE] = &ScaleKPsK[WHITE];
    }
    else if (!pos.count<PAWN>(WHITE)) {
      assert(pos.count<PAWN>(BLACK) >= 2);
      e->scalingFunction[BLACK] = &ScaleKPsK[BLACK];
    }
    else if (pos.count<PAWN>(WHITE) == 1 && pos.count<PAWN>(BLACK) == 1) {
      e->scalingFunction[WHITE] = &ScaleKPKP[WHITE];
      e->scalingFunction[BLACK] = &ScaleKPKP[BLACK];
    }
  }

  // Without pawns, a side that is not at least a rook ahead finds it hard
  // to win: no winning chances below a rook, few with a minor more.
  if (!pos.count<PAWN>(WHITE) && npm_w - npm_b <= BishopValueMg)
    e->factor[WHITE] = uint8_t(npm_w <  RookValueMg   ? SCALE_FACTOR_DRAW :
                               npm_b <= BishopValueMg ? 4 : 14);

  if (!pos.count<PAWN>(BLACK) && npm_b - npm_w <= BishopValueMg)
    e->factor[BLACK] = uint8_t(npm_b <  RookValueMg   ? SCALE_FACTOR_DRAW :
                               npm_w <= BishopValueMg ? 4 : 14);

  const int pieceCount[COLOR_NB][PIECE_TYPE_NB] = {
    { pos.count<BISHOP>(WHITE) > 1, pos.count<PAWN>(WHITE), pos.count<KNIGHT>(WHITE),
      pos.count<BISHOP>(WHITE)    , pos.count<ROOK>(WHITE), pos.count<QUEEN >(WHITE) },
    { pos.count<BISHOP>(BLACK) > 1, pos.count<PAWN>(BLACK), pos.count<KNIGHT>(BLACK),
      pos.count<BISHOP>(BLACK)    , pos.count<ROOK>(BLACK), pos.count<QUEEN >(BLACK) } };

  int wmg, weg, bmg, beg;
  imbalance(pieceCount, WHITE, wmg, weg);
  imbalance(pieceCount, BLACK, bmg, beg);
  e->score = make_score((wmg - bmg) / 16, (weg - beg) / 16);

  return e;
}

} // namespace Zelkor
