#pragma once
// Pure helpers of the command processor: splitting a command line into arguments the way the
// tool's runtime split its own, the search path and environment a command gets, and wrapping a
// message into rows. Finding a program on the path is edit/search_path.h.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cd {

// Blanks (space, tab) separate arguments. A double quotation mark starts or ends a quoted
// stretch, in which blanks are kept, and is itself removed; a quoted stretch left open runs to
// the end of the line. Quotes with nothing between them still make an argument (an empty one).
// No other character is special.
std::vector<std::string> SplitCommandLine(std::string_view line);

// A one-line message cut into rows of at most `width` characters (as CountUtf8 counts them), each
// break at a blank (which is dropped); only a word longer than a row is cut inside.
std::vector<std::string> WrapAtBlanks(std::string_view text, size_t width);

// The folder of our own tools for the program at `exePath`: <exe dir>/../libexec/cipherdesk,
// canonical, or nullopt when it does not exist.
std::optional<std::string> ToolFolder(const std::string& exePath);

// The search path a command gets: the user's (or the system default when there is none) with
// our tool folder appended, so a program of the user's with the same name comes first.
std::string ChildSearchPath(const char* userPath, const std::optional<std::string>& toolFolder);

// The strings as execve takes them, ending in a null pointer; they point into `strings`.
std::vector<char*> ExecStrings(std::vector<std::string>& strings);

// ChildSearchPath for this process: its PATH and the tool folder of its own executable.
std::string ToolSearchPath();

// A command's environment: this process's without PATH and the variables named in `dropped`
// (each as "NAME="), and with PATH set to `searchPath`.
std::vector<std::string> ChildEnvironment(const std::string& searchPath,
                                          std::initializer_list<std::string_view> dropped = {});

}  // namespace cd
