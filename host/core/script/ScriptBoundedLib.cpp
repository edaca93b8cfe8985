// Library functions whose work inside C would escape the instruction budget (the
// count hook sees only Lua instructions): the pattern functions of the string
// library, string.rep and table.move run here under the script's budget, and
// print writes to the program's log.
//
// The matcher follows the pattern language of Lua 5.4 and counts one instruction per
// step. Like every C function of the engine it keeps no object with a destructor in a
// frame a Lua error may cross.
#include "core/script/ScriptEngine.h"

#include "core/tools/Log.h"

#include <lua.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace Zavora {

namespace {

// MaxCaptures bounds Capture[]; MaxMatchDepth bounds how deep Match may recurse before the pattern
// is refused as too complex.
constexpr int MaxCaptures = 32;
constexpr int MaxMatchDepth = 200;
// Len values below zero mark a capture as still open or as a position capture '()'; real lengths
// are zero or more.
constexpr std::ptrdiff_t CapUnfinished = -1;
constexpr std::ptrdiff_t CapPosition = -2;
// Settle compares by pointer with this constant to tell the budget's end from pattern errors.
constexpr const char* BudgetMessage = "instruction budget exceeded";

// State of one matching run over one subject: Level is the number of captures opened, Depth the
// recursion still allowed, and Error the first reason to stop. ErrorText holds messages that need
// a number formatted in.
struct TMatchState {
  const char* SrcInit;
  const char* SrcEnd;
  const char* PatEnd;
  int Level;
  int Depth;
  std::int64_t Left;   // steps before the budget ends; INT64_MAX without budget
  const char* Error;   // set: the match is abandoned
  char ErrorText[64];
  struct {
    const char* Init;
    std::ptrdiff_t Len;
  } Capture[MaxCaptures];
};

// Keeps only the first error, so the budget message is not overwritten on the way out. It returns
// false so callers can write 'return Abandon(...)'.
bool Abandon(TMatchState& M, const char* AError) {
  if (!M.Error) M.Error = AError;
  return false;
}

// One step of work; false once the budget is used up.
inline bool Step(TMatchState& M) {
  // Left is decremented before the test, so a Left of N allows N-1 steps: with Left 1 the first
  // step already fails.
  if (--M.Left > 0) return true;
  return Abandon(M, BudgetMessage);
}

// The classes of every byte, read once from the C library (the locale the program runs in).
enum : std::uint16_t { cbAlpha = 1, cbCntrl = 2, cbDigit = 4, cbGraph = 8, cbLower = 16, cbPunct = 32, cbSpace = 64, cbUpper = 128, cbAlnum = 256, cbXDigit = 512 };
struct TClassTable {
  std::uint16_t Bits[256];
  TClassTable() {
    for (int C = 0; C < 256; ++C)
      Bits[C] = static_cast<std::uint16_t>((std::isalpha(C) ? cbAlpha : 0) | (std::iscntrl(C) ? cbCntrl : 0) | (std::isdigit(C) ? cbDigit : 0) |
                                           (std::isgraph(C) ? cbGraph : 0) | (std::islower(C) ? cbLower : 0) | (std::ispunct(C) ? cbPunct : 0) |
                                           (std::isspace(C) ? cbSpace : 0) | (std::isupper(C) ? cbUpper : 0) | (std::isalnum(C) ? cbAlnum : 0) |
                                           (std::isxdigit(C) ? cbXDigit : 0));
  }
};
const TClassTable GClasses;

// A lower-case letter selects a class and its upper case the complement, through the 0x20 bit, so
// '%D' matches what '%d' does not. Any other character after '%' matches itself, so '%.' is a
// literal dot. '%z' matches byte 0 and '%Z' any other byte.
bool ClassMatches(int C, int Cl) {
  std::uint16_t Mask;
  switch (Cl | 0x20) {
    case 'a': Mask = cbAlpha; break;
    case 'c': Mask = cbCntrl; break;
    case 'd': Mask = cbDigit; break;
    case 'g': Mask = cbGraph; break;
    case 'l': Mask = cbLower; break;
    case 'p': Mask = cbPunct; break;
    case 's': Mask = cbSpace; break;
    case 'u': Mask = cbUpper; break;
    case 'w': Mask = cbAlnum; break;
    case 'x': Mask = cbXDigit; break;
    case 'z': return (C == 0) != (Cl == 'Z'); // kept by the Lua the host links
    default: return Cl == C;
  }
  bool R = (GClasses.Bits[C] & Mask) != 0;
  return Cl >= 'A' && Cl <= 'Z' ? !R : R;
}

// P at '[', EC at the closing ']'.
bool BracketMatches(int C, const char* P, const char* EC) {
  bool Sig = true;
  if (*(P + 1) == '^') {
    Sig = false;
    ++P;
  }
  while (++P < EC) {
    if (*P == '%') {
      ++P;
      if (ClassMatches(C, static_cast<unsigned char>(*P))) return Sig;
    } else if (*(P + 1) == '-' && P + 2 < EC) {
      P += 2;
      if (static_cast<unsigned char>(*(P - 2)) <= C && C <= static_cast<unsigned char>(*P)) return Sig;
    } else if (static_cast<unsigned char>(*P) == C) {
      return Sig;
    }
  }
  return !Sig;
}

// The end of the single-character class at P; null with the error set when malformed.
const char* ClassEnd(TMatchState& M, const char* P) {
  if (*P++ == '%') {
    if (P >= M.PatEnd) return Abandon(M, "malformed pattern (ends with '%')"), nullptr;
    return P + 1;
  }
  if (*(P - 1) == '[') {
    if (*P == '^') ++P;
    do {
      if (P >= M.PatEnd) return Abandon(M, "malformed pattern (missing ']')"), nullptr;
      if (*(P++) == '%' && P < M.PatEnd) ++P;
    } while (*P != ']');
    return P + 1;
  }
  return P;
}

// Tests one subject byte against one pattern item ending at EP. It answers false at the subject's
// end, so no item matches past it.
bool SingleMatch(const TMatchState& M, const char* S, const char* P, const char* EP) {
  if (S >= M.SrcEnd) return false;
  int C = static_cast<unsigned char>(*S);
  switch (*P) {
    case '.': return true;
    case '%': return ClassMatches(C, static_cast<unsigned char>(*(P + 1)));
    case '[': return BracketMatches(C, P, EP - 1);
    default: return static_cast<unsigned char>(*P) == C;
  }
}

const char* Match(TMatchState& M, const char* S, const char* P);

// Greedy repeat: counts how many bytes match, one step each, then tries the rest of the pattern
// from the longest run down to none. With 'a*' on 'aaab' and 'b' as the rest, it counts 3 and the
// rest matches at once; '+' passes S+1 to require one byte.
const char* MaxExpand(TMatchState& M, const char* S, const char* P, const char* EP) {
  std::ptrdiff_t I = 0;
  while (SingleMatch(M, S + I, P, EP)) {
    if (!Step(M)) return nullptr;
    ++I;
  }
  while (I >= 0) {
    if (const char* R = Match(M, S + I, EP + 1)) return R;
    if (M.Error || !Step(M)) return nullptr;
    --I;
  }
  return nullptr;
}

// Lazy repeat: tries the rest first and takes one more matching byte only after the rest fails.
// 'a-b' on 'aab' tries the rest at offsets 0, 1 and 2.
const char* MinExpand(TMatchState& M, const char* S, const char* P, const char* EP) {
  for (;;) {
    if (const char* R = Match(M, S, EP + 1)) return R;
    if (M.Error || !Step(M)) return nullptr;
    if (!SingleMatch(M, S, P, EP)) return nullptr;
    ++S;
  }
}

// Opens capture Level and matches the rest. On failure the level is closed again, so backtracking
// sees the captures as they were.
const char* StartCapture(TMatchState& M, const char* S, const char* P, std::ptrdiff_t AWhat) {
  if (M.Level >= MaxCaptures) return Abandon(M, "too many captures"), nullptr;
  M.Capture[M.Level].Init = S;
  M.Capture[M.Level].Len = AWhat;
  ++M.Level;
  const char* R = Match(M, S, P);
  if (!R) --M.Level;
  return R;
}

// Closes the innermost capture still open. On failure its length goes back to open, so another
// alternative can close it elsewhere.
const char* EndCapture(TMatchState& M, const char* S, const char* P) {
  int L = M.Level - 1;
  while (L >= 0 && M.Capture[L].Len != CapUnfinished) --L;
  if (L < 0) return Abandon(M, "invalid pattern capture"), nullptr;
  M.Capture[L].Len = S - M.Capture[L].Init;
  const char* R = Match(M, S, P);
  if (!R) M.Capture[L].Len = CapUnfinished;
  return R;
}

// %bxy counts the nesting of x against y, starting at an S that must hold x. It returns the
// position just past the balancing y, or null when the subject ends first; '%b()' on '(a(b))c'
// returns the position of 'c'.
const char* MatchBalance(TMatchState& M, const char* S, const char* P) {
  if (P + 1 >= M.PatEnd) return Abandon(M, "malformed pattern (missing arguments to '%b')"), nullptr;
  if (S >= M.SrcEnd || *S != *P) return nullptr;
  char B = *P, E = *(P + 1);
  int Open = 1;
  while (++S < M.SrcEnd) {
    if (!Step(M)) return nullptr;
    if (*S == E) {
      if (--Open == 0) return S + 1;
    } else if (*S == B) {
      ++Open;
    }
  }
  return nullptr;
}

// Back-reference: compares the bytes of a closed capture at S. '%0' gives index -1 and so the
// error, and an open capture is an error too.
const char* MatchCapture(TMatchState& M, const char* S, int ADigit) {
  int L = ADigit - '1';
  if (L < 0 || L >= M.Level || M.Capture[L].Len == CapUnfinished) {
    std::snprintf(M.ErrorText, sizeof(M.ErrorText), "invalid capture index %%%d", L + 1);
    return Abandon(M, M.ErrorText), nullptr;
  }
  std::ptrdiff_t Len = M.Capture[L].Len;
  if (Len < 0) return nullptr; // a position capture matches nothing
  if (M.SrcEnd - S >= Len && std::memcmp(M.Capture[L].Init, S, static_cast<size_t>(Len)) == 0) return S + Len;
  return nullptr;
}

// The recursive matcher. Each call costs one step and one level of Depth, given back at Done.
// Items that need no branching loop with continue instead of recursing, while branching items call
// Match again and jump to Done. It returns the end of the match in the subject, or null on no
// match and on any error.
const char* Match(TMatchState& M, const char* S, const char* P) {
  if (M.Error || !Step(M)) return nullptr;
  if (M.Depth-- == 0) return Abandon(M, "pattern too complex"), nullptr;
  for (;;) {
    if (P == M.PatEnd) break;
    switch (*P) {
      case '(':
        S = *(P + 1) == ')' ? StartCapture(M, S, P + 2, CapPosition) : StartCapture(M, S, P + 1, CapUnfinished);
        goto Done;
      case ')':
        S = EndCapture(M, S, P + 1);
        goto Done;
      case '$':
        // '$' anchors only as the last pattern byte; anywhere else it is a literal character.
        if (P + 1 != M.PatEnd) goto Default;
        S = S == M.SrcEnd ? S : nullptr;
        goto Done;
      case '%':
        switch (*(P + 1)) {
          case 'b':
            S = MatchBalance(M, S, P + 2);
            if (S) {
              // Skips '%', 'b' and the two delimiter bytes.
              P += 4;
              continue;
            }
            goto Done;
          case 'f': {
            P += 2;
            if (*P != '[') return Abandon(M, "missing '[' after '%f' in pattern"), nullptr;
            const char* EP = ClassEnd(M, P);
            if (!EP) return nullptr;
            // Frontier: the byte before S must be outside the set and the byte at S inside it,
            // with the subject's ends read as byte 0, so '%f[%w]' matches at the start of each
            // word.
            int Prev = S == M.SrcInit ? 0 : static_cast<unsigned char>(*(S - 1));
            int Cur = S < M.SrcEnd ? static_cast<unsigned char>(*S) : 0;
            if (!BracketMatches(Prev, P, EP - 1) && BracketMatches(Cur, P, EP - 1)) {
              P = EP;
              continue;
            }
            S = nullptr;
            goto Done;
          }
          case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
            S = MatchCapture(M, S, static_cast<unsigned char>(*(P + 1)));
            if (S) {
              P += 2;
              continue;
            }
            goto Done;
          default: goto Default;
        }
      default:
      Default: {
        const char* EP = ClassEnd(M, P);
        if (!EP) return nullptr;
        if (!SingleMatch(M, S, P, EP)) {
          // An item that fails but may occur zero times ('*', '?', '-') is skipped, and matching
          // goes on after its quantifier.
          if (*EP == '*' || *EP == '?' || *EP == '-') {
            P = EP + 1;
            continue;
          }
          S = nullptr;
        } else {
          switch (*EP) {
            case '?': {
              // '?' first tries with the byte consumed; an error stops at once instead of trying
              // without it.
              const char* R = Match(M, S + 1, EP + 1);
              if (R) {
                S = R;
              } else {
                if (M.Error) return nullptr;
                P = EP + 1;
                continue;
              }
              break;
            }
            case '+': S = MaxExpand(M, S + 1, P, EP); break;
            case '*': S = MaxExpand(M, S, P, EP); break;
            case '-': S = MinExpand(M, S, P, EP); break;
            // No quantifier: the byte is consumed and matching goes on in the same loop.
            default:
              ++S;
              P = EP;
              continue;
          }
        }
        goto Done;
      }
    }
  }
Done:
  // The early returns above skip this only with Error already set, and Reprepare restores Depth
  // before the next run.
  ++M.Depth;
  return M.Error ? nullptr : S;
}

// ---- the Lua side: everything below may raise Lua errors and holds only plain data

TScriptEngine* EngineOf(lua_State* L) { return TScriptEngine::Of(L); }

// The budget applies only inside a running call with a positive budget; otherwise steps are
// unlimited.
bool Budgeted(TScriptEngine* E) { return E->FLimits.InstructionBudget > 0 && E->FDepth > 0; }

void Prepare(lua_State* L, TMatchState& M, const char* S, size_t LS, const char* P, size_t LP) {
  M.SrcInit = S;
  M.SrcEnd = S + LS;
  M.PatEnd = P + LP;
  M.Level = 0;
  M.Depth = MaxMatchDepth;
  M.Error = nullptr;
  TScriptEngine* E = EngineOf(L);
  // Left starts from the engine's remaining instructions and is written back by Settle.
  M.Left = Budgeted(E) ? std::max<std::int64_t>(E->FInstructionsLeft, 1) : INT64_MAX;
}

// Resets captures and depth for the next start position but keeps Left, so all attempts of one
// call share the budget.
void Reprepare(TMatchState& M) {
  M.Level = 0;
  M.Depth = MaxMatchDepth;
}

// Books the steps against the budget; raises the budget's end or the pattern's error.
void Settle(lua_State* L, TMatchState& M) {
  TScriptEngine* E = EngineOf(L);
  if (Budgeted(E)) E->FInstructionsLeft = M.Left;
  if (!M.Error) return;
  if (M.Error == BudgetMessage) {
    E->FBudgetHit = true;
    luaL_where(L, 1);
    lua_pushstring(L, BudgetMessage);
    lua_concat(L, 2);
    lua_error(L);
  }
  luaL_error(L, "%s", M.Error);
}

// Charges plain work (copying, moving) against the budget.
void Charge(lua_State* L, std::uint64_t AUnits) {
  TScriptEngine* E = EngineOf(L);
  if (!Budgeted(E)) return;
  if (AUnits >= static_cast<std::uint64_t>(INT64_MAX) || E->FInstructionsLeft <= static_cast<std::int64_t>(AUnits)) {
    E->FInstructionsLeft = 0;
    E->FBudgetHit = true;
    luaL_where(L, 1);
    lua_pushstring(L, BudgetMessage);
    lua_concat(L, 2);
    lua_error(L);
  }
  E->FInstructionsLeft -= static_cast<std::int64_t>(AUnits);
}

// Lua's 1-based start, with negative values counted from the end: for length 5, -2 gives 4, 0
// gives 1 and -9 gives 1.
lua_Integer RelativeStart(lua_Integer APos, size_t ALen) {
  if (APos > 0) return APos;
  if (APos == 0) return 1;
  if (APos < -static_cast<lua_Integer>(ALen)) return 1;
  return static_cast<lua_Integer>(ALen) + APos + 1;
}

// An index beyond the opened captures is allowed only as index 0 with no captures, which yields
// the whole match S..E. A position capture is pushed as a 1-based integer.
void PushOneCapture(lua_State* L, TMatchState& M, int I, const char* S, const char* E) {
  if (I >= M.Level) {
    if (I != 0) luaL_error(L, "invalid capture index %%%d", I + 1);
    lua_pushlstring(L, S, static_cast<size_t>(E - S));
    return;
  }
  std::ptrdiff_t Len = M.Capture[I].Len;
  if (Len == CapUnfinished) luaL_error(L, "unfinished capture");
  if (Len == CapPosition)
    lua_pushinteger(L, (M.Capture[I].Init - M.SrcInit) + 1);
  else
    lua_pushlstring(L, M.Capture[I].Init, static_cast<size_t>(Len));
}

// With no captures the whole match counts as one value, unless S is null, as string.find passes
// it, which then returns only the positions.
int PushCaptures(lua_State* L, TMatchState& M, const char* S, const char* E) {
  int N = (M.Level == 0 && S) ? 1 : M.Level;
  luaL_checkstack(L, N, "too many captures");
  for (int I = 0; I < N; ++I) PushOneCapture(L, M, I, S, E);
  return N;
}

// A pattern without any special character is searched as a plain substring. The '\0' test is
// needed because strchr also finds the terminator.
bool NoSpecials(const char* P, size_t L) {
  for (size_t I = 0; I < L; ++I)
    if (std::strchr("^$*+?.([%-", P[I]) && P[I] != '\0') return false;
  return true;
}

// Shared by find and match. A start past the subject's end fails at once, while a start equal to
// the length still runs, since an empty match there is possible.
int FindAux(lua_State* L, bool AFind) {
  size_t LS, LP;
  const char* S = luaL_checklstring(L, 1, &LS);
  const char* P = luaL_checklstring(L, 2, &LP);
  lua_Integer Init = RelativeStart(luaL_optinteger(L, 3, 1), LS) - 1;
  if (Init > static_cast<lua_Integer>(LS)) {
    luaL_pushfail(L);
    return 1;
  }
  if (AFind && (lua_toboolean(L, 4) || NoSpecials(P, LP))) {
    // A plain search costs one unit per 16 bytes still to scan.
    Charge(L, (LS - static_cast<size_t>(Init)) / 16);
    auto Pos = std::string_view(S, LS).find(std::string_view(P, LP), static_cast<size_t>(Init));
    if (Pos != std::string_view::npos) {
      lua_pushinteger(L, static_cast<lua_Integer>(Pos) + 1);
      lua_pushinteger(L, static_cast<lua_Integer>(Pos + LP));
      return 2;
    }
    luaL_pushfail(L);
    return 1;
  }
  TMatchState M;
  const char* S1 = S + Init;
  // With '^' only the start position Init is tried.
  bool Anchor = LP > 0 && *P == '^';
  if (Anchor) {
    ++P;
    --LP;
  }
  Prepare(L, M, S, LS, P, LP);
  // Tries each start from Init up to and including the subject's end; an error ends the loop and
  // is raised by Settle below.
  do {
    Reprepare(M);
    const char* E = Match(M, S1, P);
    if (M.Error) break;
    if (E) {
      Settle(L, M);
      if (AFind) {
        lua_pushinteger(L, (S1 - S) + 1);
        lua_pushinteger(L, E - S);
        // find returns 1-based inclusive start and end positions, then the captures: 'b' in 'abc'
        // gives 2 and 2.
        return PushCaptures(L, M, nullptr, nullptr) + 2;
      }
      return PushCaptures(L, M, S1, E);
    }
  } while (S1++ < M.SrcEnd && !Anchor);
  Settle(L, M);
  luaL_pushfail(L);
  return 1;
}

int L_Find(lua_State* L) { return FindAux(L, true); }
int L_Match(lua_State* L) { return FindAux(L, false); }

// Kept in a userdata so it lasts between calls of the iterator.
struct TGMatchState {
  const char* Src;
  const char* Pat;
  const char* LastMatch;
  TMatchState M;
};

int L_GMatchStep(lua_State* L) {
  // Upvalues 1 and 2 are the subject and the pattern and upvalue 3 is this state, in the order
  // L_GMatch left them on the stack.
  auto* G = static_cast<TGMatchState*>(lua_touserdata(L, lua_upvalueindex(3)));
  TMatchState& M = G->M;
  // The texts are kept alive by the closure's upvalues.
  TScriptEngine* E = EngineOf(L);
  // The budget is read again on each call, since Lua code ran between iterations.
  M.Left = Budgeted(E) ? std::max<std::int64_t>(E->FInstructionsLeft, 1) : INT64_MAX;
  M.Error = nullptr;
  for (const char* Src = G->Src; Src <= M.SrcEnd; ++Src) {
    Reprepare(M);
    const char* End = Match(M, Src, G->Pat);
    if (M.Error) break;
    // A match ending where the previous one ended is skipped, so 'a*' over 'ab' yields 'a' and
    // then '' after the 'b'.
    if (End && End != G->LastMatch) {
      G->Src = G->LastMatch = End;
      Settle(L, M);
      return PushCaptures(L, M, Src, End);
    }
  }
  Settle(L, M);
  // Set past the end so any further call finds nothing at once.
  G->Src = M.SrcEnd + 1;
  return 0;
}

int L_GMatch(lua_State* L) {
  size_t LS, LP;
  const char* S = luaL_checklstring(L, 1, &LS);
  const char* P = luaL_checklstring(L, 2, &LP);
  lua_Integer Init = RelativeStart(luaL_optinteger(L, 3, 1), LS) - 1;
  // Clamped so a start beyond the subject yields no match instead of pointing far past it.
  if (Init > static_cast<lua_Integer>(LS)) Init = static_cast<lua_Integer>(LS) + 1;
  // Leaves only the subject and the pattern on the stack; together with the userdata pushed next
  // they become the three upvalues.
  lua_settop(L, 2);
  auto* G = static_cast<TGMatchState*>(lua_newuserdatauv(L, sizeof(TGMatchState), 0));
  Prepare(L, G->M, S, LS, P, LP);
  G->Src = S + Init;
  G->Pat = P;
  G->LastMatch = nullptr;
  lua_pushcclosure(L, L_GMatchStep, 3);
  return 1;
}

// Expands '%%' to '%', '%0' to the whole match and '%1' to '%9' to captures through tostring; any
// other use of '%' raises an error.
void AddReplacementText(lua_State* L, TMatchState& M, luaL_Buffer& B, const char* S, const char* E) {
  size_t L3;
  const char* News = lua_tolstring(L, 3, &L3);
  const char* End = News + L3;
  const char* P = News;
  while (P < End) {
    const char* Pct = static_cast<const char*>(std::memchr(P, '%', static_cast<size_t>(End - P)));
    if (!Pct) {
      luaL_addlstring(&B, P, static_cast<size_t>(End - P));
      break;
    }
    luaL_addlstring(&B, P, static_cast<size_t>(Pct - P));
    P = Pct + 1;
    if (P >= End || (*P != '%' && !std::isdigit(static_cast<unsigned char>(*P))))
      luaL_error(L, "invalid use of '%c' in replacement string", '%');
    if (*P == '%')
      luaL_addchar(&B, '%');
    else if (*P == '0')
      luaL_addlstring(&B, S, static_cast<size_t>(E - S));
    else {
      PushOneCapture(L, M, *P - '1', S, E);
      luaL_tolstring(L, -1, nullptr);
      lua_remove(L, -2);
      luaL_addvalue(&B);
    }
    ++P;
  }
}

// A false or nil result from a function or table keeps the matched text and reports no change; a
// string or number result is inserted.
bool AddValue(lua_State* L, TMatchState& M, luaL_Buffer& B, const char* S, const char* E, int AType) {
  switch (AType) {
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      int N = PushCaptures(L, M, S, E);
      lua_call(L, N, 1);
      break;
    }
    case LUA_TTABLE:
      PushOneCapture(L, M, 0, S, E);
      lua_gettable(L, 3);
      break;
    default:
      AddReplacementText(L, M, B, S, E);
      return true;
  }
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    luaL_addlstring(&B, S, static_cast<size_t>(E - S));
    return false;
  }
  if (!lua_isstring(L, -1)) luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  luaL_addvalue(&B);
  return true;
}

int L_GSub(lua_State* L) {
  size_t SrcL, LP;
  const char* Src = luaL_checklstring(L, 1, &SrcL);
  const char* P = luaL_checklstring(L, 2, &LP);
  const char* LastMatch = nullptr;
  int Type = lua_type(L, 3);
  // The default of length+1 allows every possible match, empty ones included.
  lua_Integer MaxN = luaL_optinteger(L, 4, static_cast<lua_Integer>(SrcL) + 1);
  luaL_argexpected(L, Type == LUA_TNUMBER || Type == LUA_TSTRING || Type == LUA_TFUNCTION || Type == LUA_TTABLE, 3, "string/function/table");
  bool Anchor = LP > 0 && *P == '^';
  if (Anchor) {
    ++P;
    --LP;
  }
  luaL_Buffer B;
  luaL_buffinit(L, &B);
  TMatchState M;
  Prepare(L, M, Src, SrcL, P, LP);
  lua_Integer N = 0;
  bool Changed = false;
  while (N < MaxN) {
    Reprepare(M);
    const char* E = Match(M, Src, P);
    if (M.Error) break;
    // As in gmatch, an empty match right where the previous one ended is not counted; the byte
    // there is copied instead and matching moves on.
    if (E && E != LastMatch) {
      ++N;
      // A replacement function runs Lua code: the budget is booked before and read after.
      Settle(L, M);
      Changed = AddValue(L, M, B, Src, E, Type) || Changed;
      TScriptEngine* En = EngineOf(L);
      M.Left = Budgeted(En) ? std::max<std::int64_t>(En->FInstructionsLeft, 1) : INT64_MAX;
      Src = LastMatch = E;
    } else if (Src < M.SrcEnd) {
      luaL_addchar(&B, *Src++);
    } else {
      break;
    }
    if (Anchor) break;
  }
  Settle(L, M);
  // When no replacement changed anything, the original string is returned as it is and the buffer
  // is not used; N still counts the matches.
  if (!Changed) {
    lua_pushvalue(L, 1);
  } else {
    // Appends the unmatched tail after the last position.
    luaL_addlstring(&B, Src, static_cast<size_t>(M.SrcEnd - Src));
    luaL_pushresult(&B);
  }
  lua_pushinteger(L, N);
  return 2;
}

// string.rep: an empty result is answered at once (Lua would loop over every copy of
// nothing), a large one is booked against the budget; the memory cap bounds its size.
int L_Rep(lua_State* L) {
  size_t LS, LSep;
  luaL_checklstring(L, 1, &LS);
  lua_Integer N = luaL_checkinteger(L, 2);
  luaL_optlstring(L, 3, "", &LSep);
  // A count of zero or less, or an empty piece with an empty separator, gives ''.
  if (N <= 0 || (LS == 0 && LSep == 0)) {
    lua_pushliteral(L, "");
    return 1;
  }
  // Over the memory that is left: the memory limit, before Lua copies anything.
  TScriptEngine* E = EngineOf(L);
  const auto Count = static_cast<std::uint64_t>(N);
  const std::uint64_t Piece = static_cast<std::uint64_t>(LS) + LSep;
  const std::uint64_t Left = E->FMemCap > E->FMemUsed ? E->FMemCap - E->FMemUsed : 0;
  // Tested with a division so that count times piece size cannot overflow; a cap of SIZE_MAX means
  // no cap. Example: with 10 bytes left and a 3-byte piece, a count of 4 fails since 10/3 is 3.
  if (E->FMemCap != SIZE_MAX && (Piece > Left || Count > Left / Piece)) {
    E->FMemLimitHit = true;
    E->FMemErrorRaised = true;
    luaL_error(L, "not enough memory");
  }
  // One unit per 8 copies; then the original string.rep in upvalue 1 does the work.
  Charge(L, Count / 8);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

// table.move walks every index in C, even over nothing; each is booked against the budget.
int L_Move(lua_State* L) {
  lua_Integer F = luaL_checkinteger(L, 2);
  lua_Integer E = luaL_checkinteger(L, 3);
  // The range F..E holds E-F+1 indices at one unit each; an empty range costs nothing and goes
  // straight to the original function.
  if (E >= F) Charge(L, static_cast<std::uint64_t>(E) - static_cast<std::uint64_t>(F) + 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

constexpr size_t MaxPrintLine = 4000;

// The catch keeps any C++ exception from crossing into Lua. The line is cut at MaxPrintLine bytes
// and marked with '...'.
void LogPrint(TScriptEngine* E, const char* AText, size_t ALen) noexcept {
  try {
    std::string Line(AText, std::min(ALen, MaxPrintLine));
    if (ALen > MaxPrintLine) Line += "...";
    TLog::Info("script '" + E->FScriptName + "': " + Line);
  } catch (...) {
    // Out of memory for a log line: the line is lost, the script goes on.
  }
}

// print(...): the values as tostring shows them, separated by tabs, as one line of the program's log.
int L_Print(lua_State* L) {
  // Each argument goes through luaL_tolstring, so __tostring metamethods apply.
  int N = lua_gettop(L);
  luaL_Buffer B;
  luaL_buffinit(L, &B);
  for (int I = 1; I <= N; ++I) {
    if (I > 1) luaL_addchar(&B, '\t');
    luaL_tolstring(L, I, nullptr);
    luaL_addvalue(&B);
  }
  luaL_pushresult(&B);
  size_t Len;
  const char* Text = lua_tolstring(L, -1, &Len);
  LogPrint(EngineOf(L), Text, Len);
  return 0;
}

// setmetatable refuses finalizers: a __gc would run when the state closes, outside every limit.
int L_SetMetatable(lua_State* L) {
  // rawget reads the field without running the table's own metamethods; the other argument checks
  // are left to the original function in upvalue 1.
  if (lua_type(L, 2) == LUA_TTABLE) {
    lua_pushliteral(L, "__gc");
    if (lua_rawget(L, 2) != LUA_TNIL) luaL_error(L, "finalizers (__gc) are not available to scripts");
    lua_pop(L, 1);
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  return 1;
}

// Replaces a library function with a closure whose only upvalue is the original, which the wrapper
// calls after its own checks.
void Wrap(lua_State* L, int ATable, const char* AName, lua_CFunction AFunction) {
  lua_getfield(L, ATable, AName);
  lua_pushcclosure(L, AFunction, 1);
  lua_setfield(L, ATable, AName);
}

} // namespace

// Replaces print and the four pattern functions of string, and wraps setmetatable, string.rep and
// table.move, in the registry's globals table. It must run after the string and table libraries
// are opened, and it restores the stack to its height on entry.
void InstallBoundedLibrary(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  const int G = lua_gettop(L);
  lua_pushcfunction(L, L_Print);
  lua_setfield(L, G, "print");
  Wrap(L, G, "setmetatable", L_SetMetatable);
  lua_getfield(L, G, "string");
  const int S = lua_gettop(L);
  const luaL_Reg Patterns[] = {{"find", L_Find}, {"match", L_Match}, {"gmatch", L_GMatch}, {"gsub", L_GSub}, {nullptr, nullptr}};
  luaL_setfuncs(L, Patterns, 0);
  Wrap(L, S, "rep", L_Rep);
  lua_getfield(L, G, "table");
  Wrap(L, lua_gettop(L), "move", L_Move);
  lua_settop(L, G - 1);
}

} // namespace Zavora
