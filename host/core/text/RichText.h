#pragma once
#include <string>

namespace Zavora {

// Plain text as rich text (RTF) in one font; line breaks become paragraphs.
std::string ConvertTextToRTF(const std::string& AText, const std::string& AFontName = "Arial", int AFontSize = 10);

// HTML as rich text (RTF): bold, italic, underline, paragraphs, line breaks, list
// items and headings are kept, other tags dropped, entities decoded. Any input
// converts: unclosed or stray tags are taken as far as they go, never refused.
// ALineBreak is written after every paragraph of the RTF text.
std::string ConvertHTMLToRTF(const std::string& AHTML, const std::string& ALineBreak = "\r\n", const std::string& AFontName = "Arial",
                             int AFontSize = 10);

// Whether a text is rich text already.
bool IsRTFText(const std::string& AText);

} // namespace Zavora
