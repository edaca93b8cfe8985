#include "core/text/RichText.h"

#include "core/base/Lists.h"

#include <cctype>
#include <cstdint>
#include <vector>

namespace Zavora {

namespace {
// Decodes one UTF-8 sequence at AText[I]; malformed bytes count as themselves.
std::uint32_t NextCodePoint(const std::string& AText, size_t& I) {
  auto B = static_cast<unsigned char>(AText[I]);
  // The lead byte gives the length: 0xC0-0xDF two bytes, 0xE0-0xEF three, 0xF0-0xF7 four; any
  // other byte counts as length 1.
  int Len = B < 0x80 ? 1 : (B >> 5) == 6 ? 2 : (B >> 4) == 14 ? 3 : (B >> 3) == 30 ? 4 : 1;
  // A sequence cut off at the end returns only its lead byte and moves one byte on, as a bad
  // continuation byte does below.
  if (Len == 1 || I + static_cast<size_t>(Len) > AText.size()) {
    ++I;
    return B;
  }
  std::uint32_t CP = B & (0x7F >> Len);
  for (int K = 1; K < Len; ++K) {
    auto C = static_cast<unsigned char>(AText[I + static_cast<size_t>(K)]);
    if ((C >> 6) != 2) {
      ++I;
      return B;
    }
    CP = (CP << 6) | (C & 0x3F);
  }
  I += static_cast<size_t>(Len);
  return CP;
}

void AppendUnicode(std::string& AOut, std::uint32_t ACP) {
  auto Unit = [&](std::uint32_t U) {
    int Signed = U > 32767 ? static_cast<int>(U) - 65536 : static_cast<int>(U);
    AOut += "\\u" + std::to_string(Signed) + "?";
  };
  if (ACP > 0xFFFF) {
    ACP -= 0x10000;
    Unit(0xD800 + (ACP >> 10));
    Unit(0xDC00 + (ACP & 0x3FF));
  } else {
    Unit(ACP);
  }
}

// Text escaped for RTF; "\n" is not handled here.
void AppendEscaped(std::string& AOut, const std::string& AText) {
  size_t I = 0;
  while (I < AText.size()) {
    char C = AText[I];
    // Backslash and braces are RTF syntax and get a backslash. Below, '\r' is dropped, so CRLF
    // input leaves no stray character.
    if (C == '\\' || C == '{' || C == '}') {
      AOut += '\\';
      AOut += C;
      ++I;
    } else if (C == '\t') {
      AOut += "\\tab ";
      ++I;
    } else if (static_cast<unsigned char>(C) < 0x80) {
      if (C != '\r') AOut += C;
      ++I;
    } else {
      AppendUnicode(AOut, NextCodePoint(AText, I));
    }
  }
}

// \fs counts half-points, so the default size 10 writes \fs20; the font name is escaped like text.
std::string Header(const std::string& AFontName, int AFontSize) {
  std::string H = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil ";
  AppendEscaped(H, AFontName);
  return H + ";}}\\uc1\\pard\\f0\\fs" + std::to_string(AFontSize * 2) + " ";
}

void AppendUTF8(std::string& AOut, std::uint32_t ACP) {
  if (ACP < 0x80) {
    AOut += static_cast<char>(ACP);
  } else if (ACP < 0x800) {
    AOut += static_cast<char>(0xC0 | (ACP >> 6));
    AOut += static_cast<char>(0x80 | (ACP & 0x3F));
  } else if (ACP < 0x10000) {
    AOut += static_cast<char>(0xE0 | (ACP >> 12));
    AOut += static_cast<char>(0x80 | ((ACP >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACP & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (ACP >> 18));
    AOut += static_cast<char>(0x80 | ((ACP >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((ACP >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACP & 0x3F));
  }
}

// "&amp;" and friends; an unknown or broken entity stays as written.
std::string DecodeEntities(const std::string& AText) {
  std::string R;
  size_t I = 0;
  while (I < AText.size()) {
    if (AText[I] != '&') {
      R += AText[I++];
      continue;
    }
    size_t Semi = AText.find(';', I);
    // A ';' more than ten characters away is not taken as the end of an entity.
    if (Semi == std::string::npos || Semi - I > 10) {
      R += AText[I++];
      continue;
    }
    std::string Name = AText.substr(I + 1, Semi - I - 1);
    std::uint32_t CP = 0;
    if (Name == "amp") CP = '&';
    else if (Name == "lt") CP = '<';
    else if (Name == "gt") CP = '>';
    else if (Name == "quot") CP = '"';
    else if (Name == "apos") CP = '\'';
    else if (Name == "nbsp") CP = 0xA0;
    else if (Name == "euro") CP = 0x20AC;
    else if (Name.size() > 1 && Name[0] == '#') {
      bool Hex = Name[1] == 'x' || Name[1] == 'X';
      std::string Digits = Name.substr(Hex ? 2 : 1);
      if (!Digits.empty() && Digits.find_first_not_of(Hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos && Digits.size() <= 7) {
        unsigned long V = std::stoul(Digits, nullptr, Hex ? 16 : 10);
        if (V > 0 && V <= 0x10FFFF) CP = static_cast<std::uint32_t>(V);
      }
    }
    if (CP == 0) {
      R += AText[I++];
      continue;
    }
    AppendUTF8(R, CP);
    I = Semi + 1;
  }
  return R;
}
} // namespace

// Only text that begins with "{\rtf" counts; a leading blank makes it plain text.
bool IsRTFText(const std::string& AText) { return AText.rfind("{\\rtf", 0) == 0; }

// Each '\n' ends a paragraph with "\par" and CRLF; an empty text still gives the header and the
// closing brace.
std::string ConvertTextToRTF(const std::string& AText, const std::string& AFontName, int AFontSize) {
  std::string R = Header(AFontName, AFontSize);
  size_t Start = 0;
  while (true) {
    size_t End = AText.find('\n', Start);
    AppendEscaped(R, AText.substr(Start, End == std::string::npos ? std::string::npos : End - Start));
    if (End == std::string::npos) break;
    R += "\\par\r\n";
    Start = End + 1;
  }
  return R + "}";
}

std::string ConvertHTMLToRTF(const std::string& AHTML, const std::string& ALineBreak, const std::string& AFontName, int AFontSize) {
  std::string R = Header(AFontName, AFontSize);
  std::string Pending; // text not yet written, whitespace collapsed
  // LastSpace starts true, so leading whitespace is dropped. AtParagraphStart starts true, so a
  // first block tag writes no empty paragraph.
  bool LastSpace = true, AtParagraphStart = true;
  int Skip = 0; // inside <script>, <style>, <head>
  auto Flush = [&] {
    if (Pending.empty()) return;
    // Entities are decoded before escaping, so "&lt;" ends up as '<' and a decoded '{' is still
    // escaped.
    AppendEscaped(R, DecodeEntities(Pending));
    Pending.clear();
    AtParagraphStart = false;
  };
  auto Paragraph = [&] {
    Flush();
    // Consecutive block tags such as "</p><p>" write one \par, not two.
    if (AtParagraphStart) return;
    R += "\\par" + ALineBreak;
    AtParagraphStart = LastSpace = true;
  };
  size_t I = 0;
  const size_t N = AHTML.size();
  while (I < N) {
    char C = AHTML[I];
    if (C == '<') {
      size_t End = AHTML.find('>', I + 1);
      // Comments are skipped whole; an unclosed comment drops the rest of the input.
      if (AHTML.compare(I, 4, "<!--") == 0) {
        size_t CE = AHTML.find("-->", I + 4);
        I = CE == std::string::npos ? N : CE + 3;
        continue;
      }
      // A "<" that opens no tag (a stray one, or one without its ">") is text.
      bool IsTag = End != std::string::npos && I + 1 < N &&
                   (std::isalpha(static_cast<unsigned char>(AHTML[I + 1])) || AHTML[I + 1] == '/' || AHTML[I + 1] == '!');
      if (!IsTag) {
        if (!Skip) {
          // A stray '<' is queued as "&lt;", so the decoding in Flush turns it back into '<'.
          Pending += "&lt;";
          LastSpace = false;
        }
        ++I;
        continue;
      }
      std::string Tag = AHTML.substr(I + 1, End - I - 1);
      I = End + 1;
      bool Closing = !Tag.empty() && Tag[0] == '/';
      if (Closing) Tag.erase(0, 1);
      size_t NameEnd = 0;
      while (NameEnd < Tag.size() && std::isalnum(static_cast<unsigned char>(Tag[NameEnd]))) ++NameEnd;
      std::string Name = LowerCase(Tag.substr(0, NameEnd));
      if (Name == "script" || Name == "style" || Name == "head") {
        // Skip counts nested skipped elements; an unmatched closing tag cannot push it below zero.
        Skip += Closing ? (Skip > 0 ? -1 : 0) : 1;
        continue;
      }
      if (Skip) continue;
      if (Name == "br") {
        Flush();
        R += "\\line ";
        AtParagraphStart = false;
        LastSpace = true;
      } else if (Name == "p" || Name == "div" || Name == "tr" || Name == "ul" || Name == "ol" || Name == "table") {
        Paragraph();
      } else if (Name.size() == 2 && Name[0] == 'h' && Name[1] >= '1' && Name[1] <= '6') {
        Paragraph();
        Flush();
        // Headings are bold between their opening and closing tags.
        R += Closing ? "\\b0 " : "\\b ";
      } else if (Name == "li") {
        Paragraph();
        if (!Closing) {
          R += "\\bullet\\tab ";
          AtParagraphStart = false;
        }
      } else if (Name == "b" || Name == "strong") {
        Flush();
        R += Closing ? "\\b0 " : "\\b ";
      } else if (Name == "i" || Name == "em") {
        Flush();
        R += Closing ? "\\i0 " : "\\i ";
      } else if (Name == "u") {
        Flush();
        R += Closing ? "\\ulnone " : "\\ul ";
      } else if (Name == "td" || Name == "th") {
        // A closing cell tag writes a tab, which separates the cells of a row; the row's paragraph
        // ends at its tr tag.
        if (Closing) {
          Flush();
          R += "\\tab ";
        }
      }
      continue;
    }
    ++I;
    if (Skip) continue;
    // Runs of whitespace collapse to one space; line ends in HTML are whitespace, and only tags
    // make breaks.
    if (C == ' ' || C == '\n' || C == '\r' || C == '\t') {
      if (!LastSpace) Pending += ' ';
      LastSpace = true;
      continue;
    }
    Pending += C;
    LastSpace = false;
  }
  Flush();
  return R + "}";
}

} // namespace Zavora
