// The files a run creates and must not leave behind if a signal ends it.
#pragma once

#include <string>

namespace pgp {

// Remembers a file, or a folder of plain files, to remove if the run is interrupted.
void RegisterTemp(const std::string& path);
void UnregisterTemp(const std::string& path);
// Removes every registered file and folder; async-signal-safe.
void RemoveTempsFromSignal();

// A new folder only we can enter, in TMPDIR (or /tmp), named from prefix and registered to be
// removed on an interrupt; "" when it cannot be made.
std::string MakeTempFolder(const std::string& prefix);

}  // namespace pgp
