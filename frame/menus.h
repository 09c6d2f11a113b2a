#pragma once
namespace cd {
struct Shell;

// The program's entry: title screen, mode choice, main menu. Never returns normally; the program
// ends by unwinding with ProgramEnd.
void RunShell(Shell& s);
void MainMenu(Shell& s);
// Clears the screen and draws the main menu's heading, buttons and foot lines.
void DrawMainMenu(Shell& s);

void EncryptionMenu(Shell& s);
void DecryptionMenu(Shell& s);
void KeyManagementMenu(Shell& s);

}  // namespace cd
