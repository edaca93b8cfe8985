/*
 * Parses a Pascal-style routine declaration into a TScriptDeclaration, using a reader that keeps
 * one position in the text. Read takes the keyword, the name, optional parameter groups and the
 * result type. It then checks that the whole text was used and that parameters with defaults come
 * last. Peek and Expect skip blanks before they look at a character. Any mismatch throws through
 * Fail, which names the whole text and the 1-based character position.
 */
#include "core/script/ScriptDeclaration.h"

#include "core/base/Lists.h"
#include "core/script/ScriptError.h"

#include <cctype>

namespace Zavora {

namespace {

class TDeclReader {
public:
  explicit TDeclReader(const std::string& AText) : FText(AText) {}

  TScriptDeclaration Read() {
    TScriptDeclaration D;
    D.Text = FText;
    // The keyword is matched case-insensitively.
    std::string Kind = LowerCase(Identifier("procedure or function"));
    if (Kind == "function")
      D.IsFunction = true;
    else if (Kind != "procedure")
      Fail("expected procedure or function");
    D.Name = Identifier("routine name");
    // Empty parentheses are accepted; groups are separated by ';', and a ';' right before ')'
    // fails because another parameter name is expected.
    if (Peek() == '(') {
      ++FPos;
      if (Peek() != ')') {
        for (;;) {
          ReadGroup(D.Params);
          if (Peek() == ';') {
            ++FPos;
            continue;
          }
          break;
        }
      }
      Expect(')');
    }
    if (Peek() == ':') {
      ++FPos;
      D.ResultType = Identifier("result type");
    }
    if (D.IsFunction && D.ResultType.empty()) Fail("a function needs a result type");
    // One trailing ';' is accepted; anything after it fails, e.g. "procedure P; begin".
    if (Peek() == ';') ++FPos;
    if (Peek() != 0) Fail("unexpected text");
    // Defaults must form a tail: in "(A: Integer = 1; B: Integer)" B is refused, so the mandatory
    // parameters always come first.
    bool SeenDefault = false;
    for (const auto& P : D.Params) {
      if (SeenDefault && !P.HasDefault) Fail("parameter " + P.Name + " needs a default, as the ones before it have");
      SeenDefault = SeenDefault || P.HasDefault;
    }
    return D;
  }

private:
  // Reads "[const|var|out] A, B: Type [= default]"; the modifier, matched in any case, is dropped,
  // and every name of the group gets its own copy of the type and default.
  void ReadGroup(std::vector<TScriptParam>& AParams) {
    std::vector<std::string> Names;
    std::string First = Identifier("parameter name");
    std::string L = LowerCase(First);
    if (L == "const" || L == "var" || L == "out") First = Identifier("parameter name");
    Names.push_back(First);
    while (Peek() == ',') {
      ++FPos;
      Names.push_back(Identifier("parameter name"));
    }
    Expect(':');
    std::string Type = Identifier("parameter type");
    TScriptParam Proto;
    Proto.TypeName = Type;
    if (Peek() == '=') {
      ++FPos;
      Proto.HasDefault = true;
      ReadDefault(Proto);
    }
    for (auto& N : Names) {
      TScriptParam P = Proto;
      P.Name = N;
      AParams.push_back(std::move(P));
    }
  }

  void ReadDefault(TScriptParam& AParam) {
    char C = Peek();
    // A quote inside a string literal is written twice: 'it''s' yields it's.
    if (C == '\'') {
      std::string S;
      ++FPos;
      for (;;) {
        if (FPos >= FText.size()) Fail("unterminated string");
        char X = FText[FPos++];
        if (X == '\'') {
          if (FPos < FText.size() && FText[FPos] == '\'') {
            S += '\'';
            ++FPos;
            continue;
          }
          break;
        }
        S += X;
      }
      AParam.DefaultValue = S;
      return;
    }
    // A number may carry a sign, a fraction and a sign right after e or E; Int64 is tried first,
    // so "42" stays integral while "1.5e-3" becomes a float.
    if (C == '-' || C == '+' || std::isdigit(static_cast<unsigned char>(C))) {
      size_t Start = FPos++;
      while (FPos < FText.size() && (std::isalnum(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '.' ||
                                     ((FText[FPos] == '-' || FText[FPos] == '+') && (FText[FPos - 1] == 'e' || FText[FPos - 1] == 'E'))))
        ++FPos;
      std::string Num = FText.substr(Start, FPos - Start);
      std::int64_t I = 0;
      double D = 0;
      if (TryStrToInt64(Num, I))
        AParam.DefaultValue = I;
      else if (TryStrToFloat(Num, D))
        AParam.DefaultValue = D;
      else
        Fail("invalid number " + Num);
      return;
    }
    // Any other word is true, false, nil or null in any case, or else the name of a constant that
    // FillArgs in the engine resolves at call time.
    std::string Id = Identifier("default value");
    std::string L = LowerCase(Id);
    if (L == "true")
      AParam.DefaultValue = true;
    else if (L == "false")
      AParam.DefaultValue = false;
    else if (L == "nil" || L == "null")
      AParam.DefaultValue = TVariant();
    else
      AParam.DefaultConstant = Id;
  }

  // Dots are allowed after the first character, so a dotted name reads as one identifier; an empty
  // token or one starting with a digit fails.
  std::string Identifier(const char* AWhat) {
    SkipBlanks();
    size_t Start = FPos;
    while (FPos < FText.size() && (std::isalnum(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '_' ||
                                   (FPos > Start && FText[FPos] == '.')))
      ++FPos;
    if (FPos == Start || std::isdigit(static_cast<unsigned char>(FText[Start]))) Fail(std::string("expected ") + AWhat);
    return FText.substr(Start, FPos - Start);
  }

  void SkipBlanks() {
    while (FPos < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPos]))) ++FPos;
  }
  char Peek() {
    SkipBlanks();
    return FPos < FText.size() ? FText[FPos] : 0;
  }
  void Expect(char C) {
    if (Peek() != C) Fail(std::string("expected '") + C + "'");
    ++FPos;
  }
  [[noreturn]] void Fail(const std::string& AWhy) {
    throw EScriptError("invalid declaration \"" + FText + "\" at character " + std::to_string(FPos + 1) + ": " + AWhy);
  }

  // Held by reference, so the reader must not outlive the text; ParseScriptDeclaration uses it
  // only as a temporary.
  const std::string& FText;
  size_t FPos = 0;
};

} // namespace

// For declarations from ParseScriptDeclaration, whose defaults trail, this is also the index of
// the first optional parameter.
int TScriptDeclaration::RequiredCount() const {
  int N = 0;
  for (const auto& P : Params)
    if (!P.HasDefault) ++N;
  return N;
}

TScriptDeclaration ParseScriptDeclaration(const std::string& AText) { return TDeclReader(AText).Read(); }

} // namespace Zavora
