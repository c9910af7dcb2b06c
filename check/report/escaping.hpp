// How the report shows bytes that came from a program: whatever they are, what reaches the
// reader's terminal, a TAP consumer or an XML reader is valid UTF-8 with no control in it and no
// character any of them refuses.
#pragma once

#include <string>
#include <vector>

// Printable ASCII and well-formed UTF-8 as they are but for the C1 controls, U+FFFE, U+FFFF and
// the bidirectional controls, every other byte as \xNN (each of those as its bytes), and the
// backslash (and `quote`, where one is given) escaped with a backslash.
std::string escaped(const std::string& text, char quote = '\0');

// A YAML double-quoted scalar of `text`, escaped.
std::string yaml_quoted(const std::string& text);

// The lines of `text`, without their ends; a last line without one is marked " (no line end)".
std::vector<std::string> lines_of(const std::string& text);
