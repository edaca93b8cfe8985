/*
 * Registers the base script library: the root class hierarchy and the date, time and value helpers
 * scripts call as functions. Each helper is a lambda over TScriptArgs; date arguments pass
 * CheckedDate and computed dates pass CheckedResult, so day numbers handed in or out stay within
 * the years 1 to 9999, and failures surface as EScriptError or through the argument's BadArgument.
 * FormatDateTimeText implements the token language of FormatDateTime. RegisterScriptBaseLibrary
 * registers the classes first, then the helpers.
 */
#include "core/script/ScriptLibrary.h"

#include "core/base/DateTime.h"
#include "core/script/ScriptRegistry.h"

#include <cmath>
#include <cstdio>

namespace Zavora {

namespace {

constexpr double FirstDay = -693593.0;  // 0001-01-01
constexpr double LastDay = 2958466.0;   // the day after 9999-12-31

// Written as a negated range test so a NaN day number, for which every comparison is false, is
// rejected too.
TDateTime CheckedDate(const TScriptArgs& A, int AIndex) {
  TDateTime D = A.AsDateTime(AIndex);
  if (!(D >= FirstDay && D < LastDay)) A.BadArgument(AIndex, "the day number " + FloatToStr(D) + " is outside the years 1 to 9999");
  return D;
}

// The routine name prefixes the message; the double turns into a TScriptValue on return.
TScriptValue CheckedResult(double AValue, const char* ARoutine) {
  if (!(AValue >= FirstDay && AValue < LastDay)) throw EScriptError(std::string(ARoutine) + ": the result lies outside the years 1 to 9999");
  return AValue;
}

// "%0*d" takes the width from AWidth: Pad(7, 2) gives "07" and Pad(2024, 4) gives "2024"; a wider
// value is not cut.
std::string Pad(int AValue, int AWidth) {
  char Buf[16];
  std::snprintf(Buf, sizeof(Buf), "%0*d", AWidth, AValue);
  return Buf;
}

// Tokens: yyyy yy mm m dd d hh h nn n ss s zzz; text in '...' or "..." is copied.
std::string FormatDateTimeText(const std::string& AFormat, TDateTime AValue) {
  // Decoded once; every token below reads from these parts.
  int Y, Mo, D, H, Mi, S, Ms;
  DecodeDate(AValue, Y, Mo, D);
  DecodeTime(AValue, H, Mi, S, Ms);
  std::string Out;
  size_t I = 0;
  // Counts how many of the same letter follow from I, ignoring case because | 0x20 lowers ASCII
  // letters: for "YYYY-mm" at I = 0 it returns 4.
  auto Run = [&](char C) {
    size_t N = 0;
    while (I + N < AFormat.size() && (AFormat[I + N] | 0x20) == C) ++N;
    return N;
  };
  while (I < AFormat.size()) {
    char C = AFormat[I];
    char L = static_cast<char>(C | 0x20);
    if (C == '\'' || C == '"') {
      size_t End = AFormat.find(C, I + 1);
      if (End == std::string::npos) End = AFormat.size();
      Out += AFormat.substr(I + 1, End - I - 1);
      I = End + 1;
      continue;
    }
    // Only the token letters start a run; any other character gets N = 0 and falls to the default
    // case.
    size_t N = (L == 'y' || L == 'm' || L == 'd' || L == 'h' || L == 'n' || L == 's' || L == 'z') ? Run(L) : 0;
    switch (N ? L : 0) {
      // A whole run is one token: three or more y give four digits, one or two give the last two,
      // so 2024 with "yy" gives "24".
      case 'y': Out += N >= 3 ? Pad(Y, 4) : Pad(Y % 100, 2); break;
      // "m" is always the month here, minutes use "n"; month 3 gives "3" with "m" and "03" with
      // "mm" or longer.
      case 'm': Out += N >= 2 ? Pad(Mo, 2) : std::to_string(Mo); break;
      case 'd': Out += N >= 2 ? Pad(D, 2) : std::to_string(D); break;
      case 'h': Out += N >= 2 ? Pad(H, 2) : std::to_string(H); break;
      case 'n': Out += N >= 2 ? Pad(Mi, 2) : std::to_string(Mi); break;
      case 's': Out += N >= 2 ? Pad(S, 2) : std::to_string(S); break;
      // Three or more z pad to three digits, so 5 ms gives "005"; one or two z give "5".
      case 'z': Out += N >= 3 ? Pad(Ms, 3) : std::to_string(Ms); break;
      // Any other character is copied as it is and N is set to 1 so the loop advances past it.
      default: Out += C; N = 1; break;
    }
    I += N;
  }
  return Out;
}

// Each class is registered after the class it names as its base.
void RegisterBaseClasses(TScriptRegistrar& R) {
  R.NewClass("TObject", "", nullptr, nullptr, nullptr, "Base of every host object. Every object answers ClassName.");
  // Count reads GetCount; no setter is passed.
  R.AddClass<IScriptObjectList>("TObjectList", "TObject", "A list of host objects; Items is 0-based, up to Count - 1.")
      .AddProperty("Count", "Integer", [](IScriptObjectList& L) { return TScriptValue(L.GetCount()); }, nullptr,
                   "Number of items in the list.");
  R.NewClass("DIInterface", "TObject", nullptr, nullptr, nullptr, "Base of the classes that stand for host interfaces.");
  R.NewClass("DIExtFuncPlugin", "DIInterface", nullptr, nullptr, nullptr, "Base of the script interfaces of the modules.");
}

void RegisterDateHelpers(TScriptRegistrar& R) {
  const std::string Cat = "Date and time";
  R.AddConst("MinDateTime", "TDateTime", MinDateTime, "The empty date: day number -657434 (1 January 100).");
  R.AddFunction("function Now: TDateTime;", [](const TScriptArgs&) { return TScriptValue(TClock::Now()); },
                "The current date and time as a day number with fraction.", Cat);
  R.AddFunction("function Date: TDateTime;", [](const TScriptArgs&) { return TScriptValue(TClock::Today()); },
                "Today as a day number (no time).", Cat);
  R.AddFunction("function Today: TDateTime;", [](const TScriptArgs&) { return TScriptValue(TClock::Today()); },
                "Today as a day number (no time); the same as Date.", Cat);
  R.AddFunction(
      "function EncodeDate(AYear, AMonth, ADay: Integer): TDateTime;",
      [](const TScriptArgs& A) {
        int Y = A.AsInteger(0), M = A.AsInteger(1), D = A.AsInteger(2);
        // Checked before encoding so a bad date gives a script error, e.g. 2023, 2, 29 gives
        // "EncodeDate: 2023-2-29 is not a valid date".
        if (!IsValidDate(Y, M, D))
          throw EScriptError("EncodeDate: " + std::to_string(Y) + "-" + std::to_string(M) + "-" + std::to_string(D) + " is not a valid date");
        return TScriptValue(EncodeDate(Y, M, D));
      },
      "The day number of a date.", Cat);
  R.AddFunction(
      "function EncodeDateTime(AYear, AMonth, ADay, AHour, AMinute, ASecond: Integer; AMilliSecond: Integer = 0): TDateTime;",
      [](const TScriptArgs& A) {
        int Y = A.AsInteger(0), M = A.AsInteger(1), D = A.AsInteger(2);
        int H = A.AsInteger(3), Mi = A.AsInteger(4), S = A.AsInteger(5), Ms = A.AsInteger(6);
        // Time parts must be hour 0 to 23, minute and second 0 to 59 and millisecond 0 to 999;
        // argument 6 defaults to 0 by the declaration.
        if (!IsValidDate(Y, M, D) || H < 0 || H > 23 || Mi < 0 || Mi > 59 || S < 0 || S > 59 || Ms < 0 || Ms > 999)
          throw EScriptError("EncodeDateTime: not a valid date and time");
        return TScriptValue(EncodeDateTime(Y, M, D, H, Mi, S, Ms));
      },
      "The day number with fraction of a date and time.", Cat);
  // Results go into Out as several values, though the declaration names one Integer result.
  R.AddFunctionResults(
      "function DecodeDate(ADate: TDateTime): Integer;",
      [](const TScriptArgs& A, std::vector<TScriptValue>& Out) {
        int Y, M, D;
        DecodeDate(CheckedDate(A, 0), Y, M, D);
        Out.insert(Out.end(), {Y, M, D});
      },
      "Year, month and day of a date: local y, m, d = DecodeDate(x).", Cat);
  R.AddFunctionResults(
      "function DecodeTime(ADate: TDateTime): Integer;",
      [](const TScriptArgs& A, std::vector<TScriptValue>& Out) {
        int H, Mi, S, Ms;
        DecodeTime(CheckedDate(A, 0), H, Mi, S, Ms);
        Out.insert(Out.end(), {H, Mi, S, Ms});
      },
      "Hour, minute, second and millisecond: local h, n, s, z = DecodeTime(x).", Cat);
  // Registers a one-date function; AWhich, captured by value, picks year 0, month 1, day 2 or any
  // other value for the weekday. R is captured by reference and used only while this function
  // runs.
  auto Part = [&](const char* ADecl, int AWhich, const char* ADescr) {
    R.AddFunction(
        ADecl,
        [AWhich](const TScriptArgs& A) {
          int Y, M, D;
          TDateTime X = CheckedDate(A, 0);
          DecodeDate(X, Y, M, D);
          switch (AWhich) {
            case 0: return TScriptValue(Y);
            case 1: return TScriptValue(M);
            case 2: return TScriptValue(D);
            default: return TScriptValue(DayOfTheWeek(X));
          }
        },
        ADescr, Cat);
  };
  Part("function YearOf(ADate: TDateTime): Integer;", 0, "The year of a date.");
  Part("function MonthOf(ADate: TDateTime): Integer;", 1, "The month of a date, 1 to 12.");
  Part("function DayOf(ADate: TDateTime): Integer;", 2, "The day of the month, 1 to 31.");
  Part("function DayOfTheWeek(ADate: TDateTime): Integer;", 3, "The weekday: 1 = Monday ... 7 = Sunday.");
  R.AddFunction("function DateOf(ADate: TDateTime): TDateTime;", [](const TScriptArgs& A) { return TScriptValue(DateOf(CheckedDate(A, 0))); },
                "The date without its time.", Cat);
  R.AddFunction(
      "function IncDay(ADate: TDateTime; ANumberOfDays: Integer = 1): TDateTime;",
      [](const TScriptArgs& A) { return CheckedResult(CheckedDate(A, 0) + A.AsInteger(1), "IncDay"); },
      "The date a number of days later (earlier when negative).", Cat);
  // Shared by IncMonth and IncYear. The month count is bounded first so the total cannot overflow;
  // Total counts months from year 0, and below 12 means before year 1. Example: 9999-12 plus 1
  // gives 9999 * 12 + 11 + 1 = 120000, which is rejected.
  auto AddMonths = [](const TScriptArgs& A, std::int64_t AMonths, const char* ARoutine) {
    TDateTime D = CheckedDate(A, 0);
    if (AMonths < -120000 || AMonths > 120000) throw EScriptError(std::string(ARoutine) + ": too many months");
    int Y, M, Dd;
    DecodeDate(D, Y, M, Dd);
    std::int64_t Total = Y * 12LL + (M - 1) + AMonths;
    if (Total < 12 || Total >= 120000) throw EScriptError(std::string(ARoutine) + ": the result lies outside the years 1 to 9999");
    // The cast to int holds because AMonths was bounded to plus or minus 120000 above.
    return CheckedResult(IncMonth(D, static_cast<int>(AMonths)), ARoutine);
  };
  R.AddFunction(
      "function IncMonth(ADate: TDateTime; ANumberOfMonths: Integer = 1): TDateTime;",
      [AddMonths](const TScriptArgs& A) { return AddMonths(A, A.AsInteger(1), "IncMonth"); },
      "The date a number of months later; the day is cut to the last day of a shorter month.", Cat);
  R.AddFunction(
      "function IncYear(ADate: TDateTime; ANumberOfYears: Integer = 1): TDateTime;",
      [AddMonths](const TScriptArgs& A) { return AddMonths(A, A.AsInt64(1) * 12, "IncYear"); },
      "The date a number of years later; 29 February becomes 28 February in other years.", Cat);
  R.AddFunction(
      "function StartOfTheMonth(ADate: TDateTime): TDateTime;",
      [](const TScriptArgs& A) {
        int Y, M, D;
        DecodeDate(CheckedDate(A, 0), Y, M, D);
        return TScriptValue(EncodeDate(Y, M, 1));
      },
      "The first day of the date's month.", Cat);
  R.AddFunction(
      "function EndOfTheMonth(ADate: TDateTime): TDateTime;",
      [](const TScriptArgs& A) {
        int Y, M, D;
        DecodeDate(CheckedDate(A, 0), Y, M, D);
        // DaysInMonth gives the last day, e.g. 29 for February 2024, and EndOfTheDay moves to that
        // day's last moment.
        return TScriptValue(EndOfTheDay(EncodeDate(Y, M, DaysInMonth(Y, M))));
      },
      "The last moment (23:59:59.999) of the date's month.", Cat);
  R.AddFunction(
      "function DaysBetween(ANow, AThen: TDateTime): Integer;",
      [](const TScriptArgs& A) { return TScriptValue(static_cast<std::int64_t>(std::trunc(std::fabs(CheckedDate(A, 0) - CheckedDate(A, 1)) + 1e-9))); },
      "Whole days between two dates, never negative.", Cat);
  R.AddFunction("function IsEmptyDate(ADate: TDateTime): Boolean;",
                [](const TScriptArgs& A) { return TScriptValue(IsEmptyDate(A.AsDateTime(0))); },
                "True for MinDateTime and anything before it: the empty date.", Cat);
  R.AddFunction(
      "function FormatDateTime(AFormat: String; ADate: TDateTime): String;",
      [](const TScriptArgs& A) { return TScriptValue(FormatDateTimeText(A.AsString(0), CheckedDate(A, 1))); },
      "Formats a date: yyyy, yy, mm, m, dd, d, hh, h, nn (minutes), n, ss, s, zzz; text in quotes is copied. "
      "FormatDateTime('dd.mm.yyyy hh:nn', x).",
      Cat);
  R.AddFunction("function DateToStr(ADate: TDateTime): String;",
                [](const TScriptArgs& A) { return TScriptValue(FormatDate(CheckedDate(A, 0))); }, "The date as YYYY-MM-DD.", Cat);
  R.AddFunction("function DateTimeToStr(ADate: TDateTime): String;",
                [](const TScriptArgs& A) { return TScriptValue(FormatDateTime(CheckedDate(A, 0))); },
                "The date and time as YYYY-MM-DD hh:mm:ss.", Cat);
  R.AddFunction(
      "function StrToDate(AText: String): TDateTime;",
      [](const TScriptArgs& A) {
        TDateTime D = 0;
        // A text TryParseDateTime cannot read throws with the text quoted in the message.
        if (!TryParseDateTime(A.AsString(0), D)) throw EScriptError("StrToDate: '" + A.AsString(0) + "' is not a date (YYYY-MM-DD)");
        return TScriptValue(D);
      },
      "Reads YYYY-MM-DD with an optional time hh:mm[:ss].", Cat);

  const std::string Var = "Values";
  R.AddFunction("function VarIsNull(AValue: Variant): Boolean;", [](const TScriptArgs& A) { return TScriptValue(A[0].IsNull()); },
                "True for nil (a null value).", Var);
  R.AddFunction(
      "function VarToStr(AValue: Variant): String;",
      [](const TScriptArgs& A) { return TScriptValue(A[0].IsObject() ? A[0].GetClassName() : A.AsString(0)); },
      "A value as text; nil gives the empty text.", Var);
  R.AddFunction("function RoundTo2(AValue: Double): Double;", [](const TScriptArgs& A) { return TScriptValue(RoundTo2(A.AsFloat(0))); },
                "Rounds to two decimals, halves to the even neighbour.", Var);
}

} // namespace

void RegisterScriptBaseLibrary(TScriptRegistrar& ARegistrar) {
  RegisterBaseClasses(ARegistrar);
  RegisterDateHelpers(ARegistrar);
}

} // namespace Zavora
