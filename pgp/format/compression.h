// Whether a file is worth compressing before it is encrypted or signed. gpg compresses whatever
// it is given, and most of its time on data that cannot shrink (photos, archives, random bytes)
// goes into trying; a look at a few samples of the file tells beforehand.
#pragma once

#include <string>

namespace pgp {

// False when the file is in a format that is compressed already (by its first bytes) or its
// samples do not shrink; true otherwise, and for a file that can't be read (gpg then says why).
bool WorthCompressing(const std::string& path);

// The same decision on bytes in memory (the whole file, or its head).
bool WorthCompressingBytes(const std::string& data);

}  // namespace pgp
