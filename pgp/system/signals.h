// What the signals that end a run undo.
#pragma once

namespace pgp {

// Restores the terminal and removes registered files on every signal that would end the run.
void InstallSignalHandlers();

}  // namespace pgp
