// Text made safe for an HTML page and the SVG inside it: every character that could open
// markup, end an attribute or start an entity is written as a character reference, so that
// a designation, a card's name or a file name shows as written and never becomes markup.
#pragma once

#include <string>
#include <string_view>

namespace host::html {

// For text content and for attribute values in double or single quotes alike. Control
// characters other than tab and newline, which no page text should carry, become U+FFFD;
// bytes that are not UTF-8 do too, so the page stays valid UTF-8.
std::string escape(std::string_view text);

// A file name as one segment of a relative link: every byte but letters, digits and "-._~"
// percent-encoded, so that a '#', '?', '%' or '/' in a machine's name stays part of the name.
std::string linkSegment(std::string_view name);

}  // namespace host::html
