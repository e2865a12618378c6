#pragma once

#include <string>

// A failure of the system (an errno value) for the person who reads the
// error line: what it means in the program's own words, with the system's
// text after it, so that a full disk is called that whatever language the
// C library speaks.
namespace SystemErrorText {

// "il disco è pieno (No space left on device)"
std::string of(int error);

} // namespace SystemErrorText
