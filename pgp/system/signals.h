// What the signals that end a run undo.
#pragma once

namespace pgp {

// On every signal that would end the run, and on an exception nothing catches: ends the
// children, restores the terminal and removes registered files, then ends the run.
void InstallSignalHandlers();

}  // namespace pgp
