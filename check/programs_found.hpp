// The six programs as the checker finds them on the host, before any case: where each is, which
// may not run (a link out of the folder under test), and what their sandboxes show and hide.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "check/cases/cases.hpp"

// Where PATH finds `name`, or "".
std::string on_path(const char* name);

// Each of the six in `folder`, or where PATH finds it when `folder` is empty, by name.
std::map<std::string, std::string> located(const std::string& folder);

// The folders a sandbox shows: the folder under test as given and as it resolves; without one, the
// folder of each program as PATH found it. Never a folder that a program's link leads to: a link
// would then choose what of the host its sandboxes see (its /run, its /tmp).
std::vector<std::string> folders_shown(const std::string& folder,
                                       const std::map<std::string, std::string>& paths);

// Each of the six in `folder` that leads out of it, a link to elsewhere, refused with where it
// leads: it would run what the folder does not hold.
std::map<std::string, difference> links_out(const std::string& folder,
                                            const std::map<std::string, std::string>& paths);

// The project's own programs where this checker is installed (or built), hidden from the sandboxes
// unless they are what is checked: a wrapper that runs them would borrow their verdict.
std::vector<std::string> own_programs_hidden(const std::string& folder);

// In a class, where one of `paths` is one of the checker's own six (the same file, reached
// through a link to their folder or a hard link): why the folder is not checked; else "". Its
// verdict would be this project's, not the student's.
std::string checkers_own_program(const std::map<std::string, std::string>& paths);
