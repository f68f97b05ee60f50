// A shared library opened at run time, when it is first needed, and its functions.
#include "core/RuntimeLibrary.h"

#include <dlfcn.h>

#include <utility>

CRuntimeLibrary::CRuntimeLibrary(const char* fileName, std::string what)
    : m_pHandle(::dlopen(fileName, RTLD_NOW | RTLD_LOCAL)), m_strWhat(std::move(what))
{
    if (!m_pHandle) {
        const char* reason = ::dlerror();
        m_strFailure = m_strWhat + " could not be loaded: " + (reason ? reason : fileName);
    }
}

void* CRuntimeLibrary::Symbol(const char* name)
{
    void* symbol = m_pHandle ? ::dlsym(m_pHandle, name) : nullptr;
    if (!symbol && m_strFailure.empty())
        m_strFailure = m_strWhat + " has no " + name;
    return symbol;
}
