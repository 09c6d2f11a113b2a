/*
 * Two forms that each leave a pgp command line in the Shell.
 */
#pragma once
namespace cd {
struct Shell;
void DecryptForm(Shell& s);
void DetachForm(Shell& s);
}  // namespace cd
