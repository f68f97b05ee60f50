// A shared library opened at run time, when it is first needed, and its functions.
#pragma once

#include <string>

// Opens the library once and keeps it for the whole process: the libraries opened this way
// (OpenSSL, libcanberra with its sound-server client) keep state that cannot be unloaded
// safely. Each Resolve() looks up one function; Failure() names, in plain words, the library
// that could not be opened or the first function it lacks.
class CRuntimeLibrary
{
public:
    // The failure texts, in the user's language where they are shown: `notLoaded` with the
    // loader's reason for its "%s" ("the TLS library could not be loaded: %s"), `lacks` with
    // the name of the first function missing ("the TLS library has no %s").
    CRuntimeLibrary(const char* fileName, std::string notLoaded, std::string lacks);

    template <typename Function>
    void Resolve(const char* name, Function& function)
    {
        function = reinterpret_cast<Function>(Symbol(name));
    }
    [[nodiscard]] bool Complete() const { return m_strFailure.empty(); }
    [[nodiscard]] const std::string& Failure() const { return m_strFailure; }

private:
    [[nodiscard]] void* Symbol(const char* name);

    void* m_pHandle = nullptr;
    std::string m_strLacks;
    std::string m_strFailure;
};
