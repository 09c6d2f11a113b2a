#pragma once
// The Key Management menu, opened from the main menu; it opens the three key submenus.
namespace cd {
struct Shell;

void KeyManagementMenu(Shell& s);

}  // namespace cd
