#pragma once
// The three key submenus under Key Management, and the forms each of them runs.
namespace cd {
struct Shell;

void KeyringManipulationMenu(Shell& s);
void GenerateKeyForm(Shell& s);
void AddKeyForm(Shell& s);
void RemoveKeyForm(Shell& s);
void CopyKeyForm(Shell& s);

void ViewingKeysMenu(Shell& s);
void ViewKeyringForm(Shell& s);
void ViewSignaturesForm(Shell& s);

void KeyVerificationMenu(Shell& s);
void CompromiseForm(Shell& s);
void FingerprintForm(Shell& s);
void SignKeyForm(Shell& s);
void RemoveSignatureForm(Shell& s);
void EditTrustForm(Shell& s);
void EditUseridForm(Shell& s);

}  // namespace cd
