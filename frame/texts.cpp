/*
 * Holds the fixed heading texts and prints the two that open a menu screen. The widths are checked
 * at compile time, so an edit that changes a line's length stops the build.
 */
#include <string_view>

#include "frame/shell.h"

namespace cd {
namespace {
constexpr const char kTitle[] =
    "                         Pretty Good Privacy 2.3                                ";
constexpr const char kShort[] =
    "                    (c) The encryption tool authors                             ";
constexpr const char kTitleCopy[] =
    "   (c) Copyright the authors of the encryption tool. Distributed free of charge.";
constexpr const char kMenuCopy[] =
    "    (c) Copyright the authors of the encryption tool. All rights are theirs.    ";
constexpr const char kCredit[] =
    "    Menu shell: cipherdesk, a free front end for the encryption tool. ";

static_assert(std::string_view(kTitle).size() == 80);
static_assert(std::string_view(kShort).size() == 80);
// Pins the notice in place: 20 blanks, 31 characters of text and 29 blanks make up the 80.
static_assert(std::string_view(kShort).substr(20, 31) == "(c) The encryption tool authors");
static_assert(std::string_view(kTitleCopy).size() == 80);
static_assert(std::string_view(kMenuCopy).size() == 80);
static_assert(std::string_view(kCredit).size() == 70);
}  // namespace

// A const pointer is local to its file by default; the extern declarations in frame/shell.h let
// other files link to these.
const char* const kTitleLine = kTitle;
const char* const kCopyrightShort = kShort;
const char* const kCopyrightTitle = kTitleCopy;
const char* const kCopyrightMenu = kMenuCopy;
const char* const kCreditLine = kCredit;

void PrintHeading(Shell& s) {
  s.m.PrintText(kTitleLine, true);
  s.m.PrintText(kCopyrightShort, true);
}

}  // namespace cd
