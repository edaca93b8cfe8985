#pragma once
#include <pugixml.hpp>

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace Zavora {

// Reads an import file piece by piece, so that memory holds one record and a read buffer,
// not the file: the root and part elements by a small scanner of their tags, each record
// (an element inside a part) parsed as a document of its own. Line ends count as in the file.
// Malformed XML, text that is not UTF-8 and a declared encoding other than UTF-8 throw
// EXMLImportError with the line.
class TXMLImportReader {
public:
  enum class TEvent { PartBegin, Record, PartEnd, End };

  TXMLImportReader(std::istream& AIn, std::string ASourceName, std::string ARootElement);
  ~TXMLImportReader();

  // Moves to the next part start, record, part end or the end of the file.
  TEvent Next();
  // The element of the last PartBegin (without its records) and of the last Record.
  pugi::xml_node GetPart() const;
  pugi::xml_node GetRecord() const;
  // Where the root element starts.
  int GetRootLine() const { return FRootLine; }
  // The line of a node of the current part or record; 0 for others.
  int LineOf(const pugi::xml_node& ANode) const;
  // Bytes of the file taken in so far (what is read ahead is not counted).
  std::size_t GetBytesDone() const { return FBytesRead - (FBuffer.size() - FPos); }

private:
  struct TPiece {
    std::string Text;
    pugi::xml_document Doc;
    int BaseLine = 0;
    std::vector<std::size_t> LineStarts; // offsets of the lines after the first in the piece's text
    void Parse(std::string AText, int ABaseLine, const TXMLImportReader& AReader);
    int LineAt(std::ptrdiff_t AOffset) const;
  };

  [[noreturn]] void Fail(int ALine, const std::string& AReason) const;
  // Makes at least ACount bytes from the position available; false at the end of the file.
  bool Ensure(std::size_t ACount);
  // The position of AText at or after the position, reading on as needed; npos at the end.
  std::size_t Find(const char* AText);
  // Moves the position on by ACount bytes, counting lines.
  void Advance(std::size_t ACount);
  // The end of the markup starting at the position ('<' there): the index after it.
  std::size_t MarkupEnd();
  void SkipRecordBody(const std::string& AName);
  void CheckDeclaration(const std::string& AText, int ALine) const;

  std::istream& FIn;
  std::string FSourceName, FRootElement;
  std::string FBuffer;
  std::vector<char> FChunk;
  std::size_t FPos = 0, FBytesRead = 0;
  int FLine = 1, FRootLine = 0;
  bool FEof = false, FPendingCR = false, FRootSeen = false, FRootDone = false;
  std::vector<std::pair<std::string, int>> FOpen; // root and part with their lines
  TPiece FPart, FRecord;
  bool FPendingEmptyPart = false;
};

} // namespace Zavora
