/*
 * Splits an import file into events without holding all of it in memory. Ensure reads the stream
 * in chunks into a buffer, turning line ends into "\n". Find, MarkupEnd and Advance move a
 * position through that buffer and count lines, and Next scans the root and part tags by hand.
 * Each part's start tag and each record's whole text go to a TPiece, which checks for zero bytes
 * and bad UTF-8, parses the text with pugixml and keeps where its lines start so LineOf can map a
 * node back to its line in the file. FOpen holds the open root and part, and every error throws
 * through Fail with a line.
 */
#include "areas/registrations/XMLImportReader.h"

#include "areas/registrations/XMLImport.h"
#include "areas/registrations/XMLImportTexts.h"
#include "core/base/Lists.h"

#include <algorithm>
#include <istream>

namespace Zavora {

namespace {
// Bytes asked of the stream per read. It is also how far Find reads ahead, and how far the
// position must pass before Next drops the front of the buffer.
constexpr std::size_t ChunkSize = 1 << 20;

bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }

// Reads a tag name from AFrom up to white space, '>' or '/': for "<br/>" from 1 that is "br", for
// "</a>" from 2 it is "a".
std::string NameOf(const std::string& ATag, std::size_t AFrom) {
  std::size_t E = AFrom;
  while (E < ATag.size() && !IsSpace(ATag[E]) && ATag[E] != '>' && ATag[E] != '/') ++E;
  return ATag.substr(AFrom, E - AFrom);
}

// The offset of the first byte that is not part of a UTF-8 character, or npos.
std::size_t InvalidUTF8(const std::string& AText) {
  const auto* P = reinterpret_cast<const unsigned char*>(AText.data());
  const std::size_t N = AText.size();
  for (std::size_t I = 0; I < N;) {
    const unsigned char C = P[I];
    if (C < 0x80) {
      ++I;
      continue;
    }
    std::size_t Len = C >= 0xC2 && C <= 0xDF ? 2 : C >= 0xE0 && C <= 0xEF ? 3 : C >= 0xF0 && C <= 0xF4 ? 4 : 0;
    // A sequence cut off by the end of the text counts as invalid too.
    if (Len == 0 || I + Len > N) return I;
    for (std::size_t K = 1; K < Len; ++K)
      if ((P[I + K] & 0xC0) != 0x80) return I;
    // No overlong forms, surrogates or values above U+10FFFF.
    if ((C == 0xE0 && P[I + 1] < 0xA0) || (C == 0xED && P[I + 1] > 0x9F) || (C == 0xF0 && P[I + 1] < 0x90) || (C == 0xF4 && P[I + 1] > 0x8F)) return I;
    I += Len;
  }
  return std::string::npos;
}
} // namespace

TXMLImportReader::TXMLImportReader(std::istream& AIn, std::string ASourceName, std::string ARootElement)
    : FIn(AIn), FSourceName(std::move(ASourceName)), FRootElement(std::move(ARootElement)) {
  // Four bytes are enough to see any byte order mark; a shorter file just fails the compares
  // below.
  Ensure(4);
  const auto Starts = [&](const char* ABytes, std::size_t ALen) { return FBuffer.size() >= ALen && FBuffer.compare(0, ALen, ABytes, ALen) == 0; };
  if (Starts("\xFF\xFE", 2) || Starts("\xFE\xFF", 2)) Fail(1, XMLImportText("IDS_XMLUTF16"));
  // A UTF-8 mark is skipped. Because FPos starts past it, GetBytesDone counts it as taken.
  if (Starts("\xEF\xBB\xBF", 3)) FPos = 3;
}

TXMLImportReader::~TXMLImportReader() = default;

void TXMLImportReader::Fail(int ALine, const std::string& AReason) const { throw EXMLImportError(FSourceName, ALine, AReason); }

bool TXMLImportReader::Ensure(std::size_t ACount) {
  // Reads whole chunks until enough bytes lie past FPos. A read of zero bytes sets FEof, and after
  // that the loop never reads again.
  while (FBuffer.size() - FPos < ACount && !FEof) {
    if (FChunk.empty()) FChunk.resize(ChunkSize);
    auto& Chunk = FChunk;
    FIn.read(Chunk.data(), static_cast<std::streamsize>(Chunk.size()));
    const auto Got = static_cast<std::size_t>(FIn.gcount());
    if (Got == 0) {
      FEof = true;
      break;
    }
    FBytesRead += Got;
    // Line ends become "\n", also when "\r\n" is split between two reads.
    FBuffer.reserve(FBuffer.size() + Got);
    for (std::size_t I = 0; I < Got; ++I) {
      const char C = Chunk[I];
      // FPendingCR lasts across calls, so an "\r" ending one chunk and an "\n" opening the next
      // give a single "\n"; a lone "\r" also becomes "\n".
      if (FPendingCR) {
        FPendingCR = false;
        if (C == '\n') continue;
      }
      if (C == '\r') {
        FBuffer += '\n';
        FPendingCR = true;
      } else {
        FBuffer += C;
      }
    }
  }
  return FBuffer.size() - FPos >= ACount;
}

std::size_t TXMLImportReader::Find(const char* AText) {
  const std::size_t Len = std::char_traits<char>::length(AText);
  std::size_t From = FPos;
  for (;;) {
    auto P = FBuffer.find(AText, From, Len);
    if (P != std::string::npos) return P;
    // The next search starts Len-1 bytes before the old end, never before FPos, so a match split
    // across the old and new data is still found.
    From = FBuffer.size() >= Len ? std::max(FPos, FBuffer.size() - Len + 1) : FPos;
    // Asks for a full chunk beyond what is buffered. False means the file ended, so one last
    // search covers whatever data did arrive.
    if (!Ensure(FBuffer.size() - FPos + ChunkSize)) {
      if (FBuffer.size() - FPos == 0) return std::string::npos;
      P = FBuffer.find(AText, From, Len);
      return P;
    }
  }
}

void TXMLImportReader::Advance(std::size_t ACount) {
  // Lines are counted only over the bytes passed, so FLine stays the line of FPos as long as every
  // move goes through here.
  FLine += static_cast<int>(std::count(FBuffer.begin() + static_cast<std::ptrdiff_t>(FPos), FBuffer.begin() + static_cast<std::ptrdiff_t>(FPos + ACount), '\n'));
  FPos += ACount;
}

std::size_t TXMLImportReader::MarkupEnd() {
  // Nine bytes cover the longest opener compared below, "<![CDATA[".
  Ensure(9);
  const auto At = [&](const char* AText) { return FBuffer.compare(FPos, std::char_traits<char>::length(AText), AText) == 0; };
  const auto After = [&](const char* AClose) {
    auto P = Find(AClose);
    return P == std::string::npos ? P : P + std::char_traits<char>::length(AClose);
  };
  // Comments, CDATA and processing instructions end at their fixed closers, whatever quotes or
  // brackets they contain.
  if (At("<!--")) return After("-->");
  if (At("<![CDATA[")) return After("]]>");
  if (At("<?")) return After("?>");
  // A tag, or a declaration with an internal subset in brackets; '>' in quotes does not end it.
  char Quote = 0;
  int Brackets = 0;
  // Scans from after '<', reading more as the index passes the end of the buffer; if the file ends
  // first the result is npos. E.g. <!DOCTYPE a [<!ENTITY b "x>">]> ends only at its last '>',
  // since the first lies in quotes and the second inside brackets.
  for (std::size_t I = FPos + 1;; ++I) {
    if (I >= FBuffer.size() && !Ensure(I - FPos + 1)) return std::string::npos;
    const char C = FBuffer[I];
    if (Quote) {
      if (C == Quote) Quote = 0;
    } else if (C == '"' || C == '\'') {
      Quote = C;
    } else if (C == '[') {
      ++Brackets;
    } else if (C == ']') {
      --Brackets;
    } else if (C == '>' && Brackets <= 0) {
      return I + 1;
    }
  }
}

void TXMLImportReader::CheckDeclaration(const std::string& AText, int ALine) const {
  // Only the value of encoding is checked: from the first quote after the word to the same quote
  // closing it. A declaration without it, or with it unquoted, passes. Case is ignored, so "UTF-8"
  // passes, while "ISO-8859-1" fails with the value as written.
  auto P = AText.find("encoding");
  if (P == std::string::npos) return;
  P = AText.find_first_of("\"'", P);
  if (P == std::string::npos) return;
  auto E = AText.find(AText[P], P + 1);
  if (E == std::string::npos) return;
  const std::string Encoding = LowerCase(AText.substr(P + 1, E - P - 1));
  if (Encoding != "utf-8" && Encoding != "utf8")
    Fail(ALine, XMLImportText("IDS_XMLEncoding", {AText.substr(P + 1, E - P - 1)}));
}

void TXMLImportReader::SkipRecordBody(const std::string& AName) {
  // Moves past a record's content by tag depth alone, starting at depth 1 inside its element. End
  // tags close a level, and start tags not ending in "/>" open one. Comments, CDATA, declarations
  // and instructions leave the depth alone, and text between tags is skipped by the search for
  // '<'.
  for (int Depth = 1; Depth > 0;) {
    auto P = Find("<");
    if (P == std::string::npos) Fail(FLine, XMLImportText("IDS_XMLEndsInside", {AName}));
    Advance(P - FPos);
    auto End = MarkupEnd();
    if (End == std::string::npos) Fail(FLine, XMLImportText("IDS_XMLEndsInside", {AName}));
    const char Second = FBuffer[FPos + 1];
    if (Second == '/')
      --Depth;
    else if (Second != '!' && Second != '?' && FBuffer[End - 2] != '/')
      ++Depth;
    Advance(End - FPos);
  }
}

TXMLImportReader::TEvent TXMLImportReader::Next() {
  // Set when an empty part element was reported as PartBegin; the part is popped here so that its
  // end comes as an event of its own.
  if (FPendingEmptyPart) {
    FPendingEmptyPart = false;
    FOpen.pop_back();
    return TEvent::PartEnd;
  }
  // Between pieces nothing points into the buffer: what was read before goes.
  if (FPos > ChunkSize) {
    FBuffer.erase(0, FPos);
    FPos = 0;
  }
  for (;;) {
    // Text up to the next markup: only white space belongs outside records.
    std::size_t I = FPos;
    bool Text = false;
    for (;; ++I) {
      // The text scan stops at the next '<' or at the end of the file.
      if (I >= FBuffer.size() && !Ensure(I - FPos + 1)) break;
      if (FBuffer[I] == '<') break;
      if (!IsSpace(FBuffer[I])) Text = true;
    }
    // The message names the innermost element the text lies in (none, the root, or the part at
    // FOpen[1]) with the line where that element began.
    if (Text) {
      if (FOpen.empty()) Fail(FLine, XMLImportText("IDS_XMLTextOutsideRoot"));
      if (FOpen.size() == 1) Fail(FOpen[0].second, XMLImportText("IDS_XMLRootHoldsText", {FRootElement}));
      Fail(FOpen[1].second, XMLImportText("IDS_XMLPartHoldsText", {FOpen[1].first}));
    }
    Advance(I - FPos);
    // Only white space remained, so every element must be closed and a root must have been seen.
    if (FPos >= FBuffer.size()) {
      if (!FOpen.empty()) Fail(FLine, XMLImportText("IDS_XMLEndsInside", {FOpen.back().first}));
      if (!FRootSeen) Fail(1, XMLImportText("IDS_XMLNoElement"));
      return TEvent::End;
    }
    const auto End = MarkupEnd();
    if (End == std::string::npos) Fail(FLine, XMLImportText("IDS_XMLEndsInMarkup"));
    const std::string Tag = FBuffer.substr(FPos, End - FPos);
    if (Tag.rfind("<!--", 0) == 0) {
      Advance(Tag.size());
      continue;
    }
    if (Tag.rfind("<?", 0) == 0) {
      if (Tag.rfind("<?xml", 0) == 0 && Tag.size() > 5 && IsSpace(Tag[5])) {
        if (FRootSeen || FLine != 1) Fail(FLine, XMLImportText("IDS_XMLDeclNotFirst"));
        CheckDeclaration(Tag, FLine);
      }
      Advance(Tag.size());
      continue;
    }
    // CDATA counts as text and is refused wherever the scanner meets it. Inside records it never
    // reaches here, because records are passed over whole by SkipRecordBody.
    if (Tag.rfind("<![CDATA[", 0) == 0) {
      if (FOpen.empty()) Fail(FLine, XMLImportText("IDS_XMLTextOutsideRoot"));
      if (FOpen.size() == 1) Fail(FOpen[0].second, XMLImportText("IDS_XMLRootHoldsText", {FRootElement}));
      Fail(FOpen[1].second, XMLImportText("IDS_XMLPartHoldsText", {FOpen[1].first}));
    }
    // Other "<!" markup, such as a DOCTYPE, is allowed only before the root.
    if (Tag.rfind("<!", 0) == 0) {
      if (FRootSeen) Fail(FLine, XMLImportText("IDS_XMLDeclInside"));
      Advance(Tag.size());
      continue;
    }
    // An end tag must match the innermost open element. Closing a part leaves only the root open
    // and gives PartEnd. Closing the root empties FOpen, so any later element is refused as a
    // second root.
    if (Tag[1] == '/') {
      const std::string Name = NameOf(Tag, 2);
      if (FOpen.empty() || Name != FOpen.back().first)
        Fail(FLine, FOpen.empty() ? XMLImportText("IDS_XMLEndTagNoOpen", {Name}) : XMLImportText("IDS_XMLEndTagMismatch", {Name, FOpen.back().first}));
      Advance(Tag.size());
      FOpen.pop_back();
      if (FOpen.size() == 1) return TEvent::PartEnd;
      continue;
    }
    const std::string Name = NameOf(Tag, 1);
    if (Name.empty()) Fail(FLine, XMLImportText("IDS_XMLTagNoName"));
    // A start tag ending in "/>" has no content.
    const bool Empty = Tag.size() >= 2 && Tag[Tag.size() - 2] == '/';
    if (FOpen.empty()) {
      if (FRootSeen) Fail(FLine, XMLImportText("IDS_XMLSecondRoot", {Name}));
      FRootSeen = true;
      FRootLine = FLine;
      if (Name != FRootElement) Fail(FLine, XMLImportText("IDS_XMLWrongRoot", {Name, FRootElement}));
      Advance(Tag.size());
      // An empty root opens nothing, so any element after it counts as a second root.
      if (!Empty) FOpen.emplace_back(Name, FRootLine);
      continue;
    }
    const int Line = FLine;
    // A start tag directly under the root opens a part. A non-empty one gets an end tag added, so
    // pugixml parses a whole element without its records, numbered from the part's line.
    if (FOpen.size() == 1) {
      // The part's own element without its records, for the item's handlers.
      FPart.Parse(Empty ? Tag : Tag + "</" + Name + ">", Line, *this);
      Advance(Tag.size());
      FOpen.emplace_back(Name, Line);
      // An empty part ends at once: the next call reports its end.
      FPendingEmptyPart = Empty;
      return TEvent::PartBegin;
    }
    // Anything deeper is a record. Its start tag through its end tag, nested elements included, is
    // cut out as one piece and parsed with the line of its start tag.
    const std::size_t Start = FPos;
    Advance(Tag.size());
    if (!Empty) SkipRecordBody(Name);
    FRecord.Parse(FBuffer.substr(Start, FPos - Start), Line, *this);
    return TEvent::Record;
  }
}

pugi::xml_node TXMLImportReader::GetPart() const { return FPart.Doc.document_element(); }
pugi::xml_node TXMLImportReader::GetRecord() const { return FRecord.Doc.document_element(); }

int TXMLImportReader::LineOf(const pugi::xml_node& ANode) const {
  if (!ANode) return 0;
  const auto Root = ANode.root();
  // A node is matched to its piece by its document root; nodes of any other document give 0.
  const TPiece* Piece = Root == FRecord.Doc ? &FRecord : Root == FPart.Doc ? &FPart : nullptr;
  // offset_debug is the node's offset in the parsed text, which is Text itself because it was
  // parsed in place.
  return Piece ? Piece->LineAt(ANode.offset_debug()) : 0;
}

void TXMLImportReader::TPiece::Parse(std::string AText, int ABaseLine, const TXMLImportReader& AReader) {
  Doc.reset(); // it points into the old text
  Text = std::move(AText);
  BaseLine = ABaseLine;
  // LineStarts holds the offset after each "\n": for "<a>\n<b/>\n</a>" that is {4, 9}.
  LineStarts.clear();
  for (std::size_t I = 0; I < Text.size(); ++I)
    if (Text[I] == '\n') LineStarts.push_back(I + 1);
  // Zero bytes and bad UTF-8 are caught before pugixml parses, so their errors name the line of
  // the offending byte.
  if (auto Zero = Text.find('\0'); Zero != std::string::npos)
    AReader.Fail(LineAt(static_cast<std::ptrdiff_t>(Zero)), XMLImportText("IDS_XMLZeroByte"));
  if (auto Bad = InvalidUTF8(Text); Bad != std::string::npos)
    AReader.Fail(LineAt(static_cast<std::ptrdiff_t>(Bad)), XMLImportText("IDS_XMLBadUTF8"));
  // Parsed in place: the text lives as long as the document.
  auto Result = Doc.load_buffer_inplace(Text.data(), Text.size(), pugi::parse_default, pugi::encoding_utf8);
  // A failed parse reports the line of pugixml's error offset, together with its description.
  if (!Result) AReader.Fail(LineAt(Result.offset), XMLImportText("IDS_XMLMalformed", {Result.description()}));
}

int TXMLImportReader::TPiece::LineAt(std::ptrdiff_t AOffset) const {
  // A negative offset, as when pugixml gives none, maps to the piece's first line.
  if (AOffset < 0) return BaseLine;
  // The number of line starts at or before the offset is the number of lines above it. With {4,
  // 9}, offset 5 gives BaseLine + 1 and offset 9 gives BaseLine + 2.
  return BaseLine + static_cast<int>(std::upper_bound(LineStarts.begin(), LineStarts.end(), static_cast<std::size_t>(AOffset)) - LineStarts.begin());
}

} // namespace Zavora
