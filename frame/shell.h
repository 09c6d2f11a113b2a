#pragma once
// The program-wide state of the menu shell, shared by every menu and form routine.
#include <cstdint>
#include <string>

#include "machine/button.h"
#include "machine/machine.h"

namespace cd {

struct Shell {
  explicit Shell(Machine& machine) : m(machine) {}

  Machine& m;
  int16_t mouseOn = 0;  // 0: keyboard operation; anything else: mouse operation

  std::string cmdLine;
  // The answers of the forms. Each form sets every answer it reads, and some forms keep an
  // answer of another kind in one of these strings:
  std::string fileName;      // the message, file or key file (Remove key: its keyring)
  std::string deleteAnswer;  // delete the original after encrypting (the encrypt forms)
  std::string keyringName;   // the keyring (Copy key, both View forms, Remove signature); the
                             // screen-only answer (Decrypt, the encrypt forms' receiver's screen)
  std::string mailAnswer;    // to be sent by e-mail (encrypt, sign and encrypt, Copy key)
  std::string userId;        // the quoted recipients, the signer, or the key acted on
  std::string userId2;       // the next recipient (several people), the key being signed (Sign
                             // key), the all-certifying-signatures answer (View keyring)
  std::string outputName;    // the output file (Decrypt)

  ButtonRect button;  // buttonX1, buttonX2, buttonY1, buttonY2 of the next button
  void DrawButton() { cd::DrawButton(m, button); }

  // A mouse driver call with fixed values whose results are dropped.
  void Mouse(int16_t function, int16_t bx = 0, int16_t cx = 0, int16_t dx = 0) {
    m.MouseDriver(function, bx, cx, dx);
  }
  // Prints a text at (row, col) and ends the line.
  void PrintAt(int row, int col, std::string_view text) {
    m.Locate(row, col);
    m.PrintText(text, true);
  }
  // Colours 7 on 0, a cleared screen, the end of the program.
  [[noreturn]] void Exit() {
    m.SetColours(7, 0);
    m.ClearScreen();
    m.EndProgram();
  }
};

// The heading lines shared by the title screen, the main menu and every submenu.
extern const char* const kTitleLine;       // 80 characters
extern const char* const kCopyrightShort;  // 80 characters: 20 blanks, 31-character notice
extern const char* const kCopyrightTitle;  // 80 characters, three leading blanks
extern const char* const kCopyrightMenu;   // 80 characters, four leading blanks
extern const char* const kCreditLine;      // 70 characters, four leading blanks

void PrintHeading(Shell& s);

}  // namespace cd
