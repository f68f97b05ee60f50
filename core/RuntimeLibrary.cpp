// A shared library opened at run time, when it is first needed, and its functions.
#include "core/RuntimeLibrary.h"

#include "core/Translate.h"

#include <dlfcn.h>

#include <utility>

CRuntimeLibrary::CRuntimeLibrary(const char* fileName, std::string notLoaded, std::string lacks)
    : m_pHandle(::dlopen(fileName, RTLD_NOW | RTLD_LOCAL)), m_strLacks(std::move(lacks))
{
    if (!m_pHandle) {
        const char* reason = ::dlerror();
        m_strFailure = FormatText(notLoaded, {reason ? reason : fileName});
    }
}

void* CRuntimeLibrary::Symbol(const char* name)
{
    void* symbol = m_pHandle ? ::dlsym(m_pHandle, name) : nullptr;
    if (!symbol && m_strFailure.empty())
        m_strFailure = FormatText(m_strLacks, {name});
    return symbol;
}
