// What the signals that end or stop a run undo.
#pragma once

namespace pgp {

// On every signal that would end the run, and on an exception nothing catches: ends the
// children, restores the terminal and removes registered files, then ends the run. Ctrl+Z
// (SIGTSTP) gives the terminal back before the run stops; going on (SIGCONT), a question takes it
// again and is shown anew.
void InstallSignalHandlers();

}  // namespace pgp
