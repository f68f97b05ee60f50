// Wiping secrets from memory once they are no longer needed.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include <string.h>

// Overwrites every byte the text holds, in a way the compiler may not leave out, and empties
// it. The allocation stays for reuse.
inline void WipeSecret(std::string& text)
{
    ::explicit_bzero(text.data(), text.size());
    text.clear();
}

// Wipes the texts it was given when the scope ends, whichever way it is left. A text that grows
// meanwhile leaves its old buffer unwiped: reserve its full size first.
class CWipeAtScopeEnd
{
public:
    CWipeAtScopeEnd(std::initializer_list<std::string*> texts) : m_texts(texts) {}
    ~CWipeAtScopeEnd()
    {
        for (std::string* pText : m_texts)
            WipeSecret(*pText);
    }
    CWipeAtScopeEnd(const CWipeAtScopeEnd&) = delete;
    CWipeAtScopeEnd& operator=(const CWipeAtScopeEnd&) = delete;

private:
    std::vector<std::string*> m_texts;
};
