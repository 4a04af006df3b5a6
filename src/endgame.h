// Specialised endgame evaluation and scaling functions and their registry.
#ifndef QUIVRA_ENDGAME_H
#define QUIVRA_ENDGAME_H

#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "position.h"
#include "types.h"

namespace Zelkor {

// The kinds before SCALING_FUNCTIONS return a Value that replaces the whole
// evaluation; the ones after it return a ScaleFactor for the endgame half.
enum EndgameCode {
  EVALUATION_FUNCTIONS,
  KNNK,   // KNN vs K
  KNNKP,  // KNN vs KP
  KXK,    // Generic mate lone king
  KBNK,   // KBN vs K
  KPK,    // KP vs K
  KRKP,   // KR vs KP
  KRKB,   // KR vs KB
  KRKN,   // KR vs KN
  KQKP,   // KQ vs KP
  KQKR,   // KQ vs KR

  SCALING_FUNCTIONS,
  KBPsK,   // KB and pawns vs K
  KQKRPs,  // KQ vs KR and pawns
  KRPKR,   // KRP vs KR
  KRPKB,   // KRP vs KB
  KRPPKRP, // KRPP vs KRP
  KPsK,    // K and pawns vs K
  KBPKB,   // KBP vs KB
  KBPPKB,  // KBPP vs KB
  KBPKN,   // KBP vs KN
  KPKP     // KP vs KP
};

template<EndgameCode E>
using eg_type = std::conditional_t<(E < SCALING_FUNCTIONS), Value, ScaleFactor>;

template<typename T>
struct EndgameBase {
  explicit EndgameBase(Color c) : strongSide(c), weakSide(~c) {}
  virtual ~EndgameBase() = default;
  virtual T operator()(const Position&) const = 0;

  const Color strongSide, weakSide;
};

template<EndgameCode E, typename T = eg_type<E>>
struct Endgame final : public EndgameBase<T> {
  explicit Endgame(Color c) : EndgameBase<T>(c) {}
  T operator()(const Position&) const override;
};

// The registry: material key -> endgame object, one map per result type,
// filled once at start-up and read-only afterwards.
namespace Endgames {

template<typename T> using Ptr = std::unique_ptr<EndgameBase<T>>;
template<typename T> using Map = std::unordered_map<Key, Ptr<T>>;

extern std::pair<Map<Value>, Map<ScaleFactor>> maps;

void init();

template<typename T>
Map<T>& map() {
  return std::get<std::is_same<T, ScaleFactor>::value>(maps);
}

// Registers the code's material once with each colour as the strong side.
template<EndgameCode E, typename T = eg_type<E>>
void add(const std::string& code) {
  StateInfo st;
  map<T>()[Position().set(code, WHITE, &st).material_key()] = Ptr<T>(new Endgame<E>(WHITE));
  map<T>()[Position().set(code, BLACK, &st).material_key()] = Ptr<T>(new Endgame<E>(BLACK));
}

template<typename T>
const EndgameBase<T>* probe(Key key) {
  auto it = map<T>().find(key);
  return it != map<T>().end() ? it->second.get() : nullptr;
}

} // namespace Endgames

} // namespace Zelkor

#endif // QUIVRA_ENDGAME_H
