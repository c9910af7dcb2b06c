// How the report shows bytes that came from a program: whatever they are, what reaches the
// reader's terminal or a TAP consumer is valid UTF-8 with no control in it.
#pragma once

#include <string>
#include <vector>

// Printable ASCII and well-formed UTF-8 as they are but for the C1 controls, every other byte as
// \xNN (a C1 control as its two bytes), and the backslash (and `quote`, where one is given)
// escaped with a backslash.
std::string escaped(const std::string& text, char quote = '\0');

// A YAML double-quoted scalar of `text`, escaped.
std::string yaml_quoted(const std::string& text);

// The lines of `text`, without their ends; a last line without one is marked " (no line end)".
std::vector<std::string> lines_of(const std::string& text);
