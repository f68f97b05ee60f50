// Wiping secrets from memory once they are no longer needed.
#pragma once

#include <string>

#include <string.h>

// Overwrites every byte the text holds, in a way the compiler may not leave out, and empties
// it. The allocation stays for reuse.
inline void WipeSecret(std::string& text)
{
    ::explicit_bzero(text.data(), text.size());
    text.clear();
}
