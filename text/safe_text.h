#pragma once
// Text from sites made safe for where it goes: a terminal, where control characters are
// commands (ESC [2J clears the screen, BEL rings, a CR overwrites the line), and names, which
// are one line each.

#include <string>
#include <string_view>

namespace tovani {

/// `text` (UTF-8) fit to print on a terminal: C0 and C1 control characters and DEL become
/// U+FFFD, except line feed and tab; a CR right before a line feed stays (CR LF is a line break
/// as the sites' texts write it), a lone CR, which would overwrite the line, does not.
/// Malformed UTF-8 becomes U+FFFD. Everything else, line breaks included, is kept.
std::string terminal_text(std::string_view text);

/// `text` (UTF-8) as one line, for a name: each line break (CR LF counts as one), tab and
/// Unicode line or paragraph separator becomes a space, other control characters U+FFFD,
/// malformed UTF-8 U+FFFD.
std::string one_line_text(std::string_view text);

/// A chapter's name for a heading or a file: `name`, or "第N章" (N = `number`) when the name is
/// empty or only blanks (spaces, tabs, line breaks, the ideographic space).
std::string chapter_name_or_number(int number, std::string_view name);

} // namespace tovani
