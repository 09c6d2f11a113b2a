#pragma once
// The Decryption menu, opened from the main menu.
namespace cd {
struct Shell;

void DecryptionMenu(Shell& s);

}  // namespace cd
