// The files a run creates and must not leave behind if a signal ends it.
#pragma once

#include <string>

namespace pgp {

// Remembers a file, or a folder of plain files, to remove if the run is interrupted.
void RegisterTemp(const std::string& path);
void UnregisterTemp(const std::string& path);
// Removes every registered file and folder; async-signal-safe.
void RemoveTempsFromSignal();

// TMPDIR, or /tmp when it is unset or empty.
std::string TempDir();

// A new folder only we can enter, in TempDir(), named from prefix (which starts with "pgp-")
// and registered to be removed on an interrupt; "" (errno set) when it cannot be made. A run killed
// outright leaves it, so the first folder a run makes first removes those that killed runs left
// there.
std::string MakeTempFolder(const std::string& prefix);

}  // namespace pgp
