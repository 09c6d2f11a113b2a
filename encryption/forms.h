/*
 * Each form asks its questions and leaves the finished command in cmdLine.
 */
#pragma once
namespace cd {
struct Shell;
void EncryptToOneForm(Shell& s);
void EncryptToSeveralForm(Shell& s);
void SignForm(Shell& s);
void SignAndEncryptForm(Shell& s);
void SingleKeyForm(Shell& s);
void DetachedSignatureForm(Shell& s);
}  // namespace cd
