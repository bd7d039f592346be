#pragma once
// The one place where the runtime's output is brought to the command-list
// text form. gSOAP cannot be configured to write it: it writes an empty
// element as "<Data/>", a line feed in content as a raw line feed, the bytes
// 0x01-0x1F (but tab, line feed, carriage return) and 0x7F as "&#xN;", and the
// bytes 0x80-0x9F as "&#xN;" instead of their two-byte UTF-8 form.

#include <string>
#include <string_view>

namespace zelvsc {

// Which form of the text to make: the text itself (clipboard), or its file
// form, where each line feed left in the text is a carriage return plus line
// feed.
enum class TextForm { kText, kFile };

// Rewrites the runtime's text: a self-closing tag becomes a start and an end
// tag; every line feed after the declaration's becomes "&#xA;"; a character
// reference "&#xN;" other than "&#xD;" becomes the byte N when N < 0x80 and
// the two-byte UTF-8 form when 0x80 <= N <= 0xFF. The runtime escapes '&' and
// '<' in content, so a '<' always starts a tag and "&#x" a reference it wrote.
// With TextForm::kFile the result is the file form of that text, made in the
// same pass.
std::string ListTextFromRuntimeOutput(std::string_view raw, TextForm form = TextForm::kText);

// The part of text before its first NUL (all of it when it has none).
std::string_view UpToFirstNul(std::string_view text);

}  // namespace zelvsc
