#pragma once
// The program's own screens: the title, the mode choice and the main menu over the three menus.
namespace cd {
struct Shell;

// The program's entry: title screen, mode choice, main menu. Never returns normally; the program
// ends by unwinding with ProgramEnd.
void RunShell(Shell& s);
void MainMenu(Shell& s);
// Clears the screen and draws the main menu's heading, buttons and foot lines.
void DrawMainMenu(Shell& s);

}  // namespace cd
