// File names for Tab completion, as both programs offer them: only names an answer can hold byte
// for byte, so that what the user picks is what reaches the command.
#pragma once

#include <string_view>

#include "edit/line_editor.h"

namespace cd {

// Whether text survives as an answer exactly: valid UTF-8 without a control character.
bool AnswerHolds(std::string_view text);

// The names in the folder of `typed` that start as its last part does, whole (folder part
// included), sorted, folders with their "/"; hidden ones only when the last part starts with
// ".". Only names an answer holds are offered, and of those only the ones `offered` takes (all
// when it is not given).
Completion CompleteFileName(std::string_view typed, bool (*offered)(std::string_view) = nullptr);

}  // namespace cd
