#pragma once
// The character content of the XML answers the directory and song-history readers take
// (Icecast's directory, Triton's song lists), with its references decoded here rather than
// by pugixml: it writes a reference to no character as bytes that are not UTF-8 (three
// U+FFFD once made valid) and a reference to 0 as the end of the text.

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace sm::xml_text {

// The parse options with pugixml's own decoding of references left out: every text and
// attribute value read under them goes through `decode` or `append_text`.
constexpr unsigned without_references(unsigned options) { return options & ~pugi::parse_escapes; }

// The text with the five predefined entities and the numeric character references decoded,
// once, left to right. A reference to no character (0, a surrogate, past U+10FFFF) becomes
// one U+FFFD; anything else (an unknown name, a malformed reference, bytes that are not
// UTF-8) stays as written.
std::string decode(std::string_view text);

// Appends a node's character content: a text node decoded, a CDATA section as written,
// nothing for any other node.
void append_text(std::string& out, const pugi::xml_node& node);

}  // namespace sm::xml_text
