#pragma once
// The Encryption menu, opened from the main menu.
namespace cd {
struct Shell;

void EncryptionMenu(Shell& s);

}  // namespace cd
