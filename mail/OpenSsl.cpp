// Opens the system's libssl on first use and looks up the functions the line channel calls.
#include "mail/OpenSsl.h"

#include "core/Translate.h"

#include <dlfcn.h>

#define PELMORA_STRINGIZE2(x) #x
#define PELMORA_STRINGIZE(x) PELMORA_STRINGIZE2(x)

namespace {

struct CLoaded
{
    COpenSsl m_functions;
    bool m_bComplete = false;
    std::string m_strFailure;
};

template <typename Function>
bool Resolve(void* library, const char* name, Function& function, std::string& failure)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function && failure.empty())
        failure = FormatText(Tr("the TLS library has no %s"), {name});
    return function != nullptr;
}

CLoaded Load()
{
    CLoaded loaded;
    // The library the headers belong to; it pulls in its libcrypto, whose functions dlsym
    // finds through it. Never closed: OpenSSL keeps state for the whole process.
    const char* const library = "libssl.so." PELMORA_STRINGIZE(OPENSSL_SHLIB_VERSION);
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        loaded.m_strFailure =
            FormatText(Tr("the TLS library could not be loaded: %s"), {reason ? reason : library});
        return loaded;
    }
    COpenSsl& f = loaded.m_functions;
    std::string& failure = loaded.m_strFailure;
    bool bAll = true;
#define PELMORA_RESOLVE(name) bAll = Resolve(handle, #name, f.name, failure) && bAll;
    PELMORA_RESOLVE(TLS_client_method)
    PELMORA_RESOLVE(SSL_CTX_new)
    PELMORA_RESOLVE(SSL_CTX_free)
    PELMORA_RESOLVE(SSL_CTX_ctrl)
    PELMORA_RESOLVE(SSL_CTX_set_options)
    PELMORA_RESOLVE(SSL_CTX_set_default_verify_paths)
    PELMORA_RESOLVE(SSL_CTX_get_cert_store)
    PELMORA_RESOLVE(SSL_CTX_set_verify)
    PELMORA_RESOLVE(SSL_new)
    PELMORA_RESOLVE(SSL_free)
    PELMORA_RESOLVE(SSL_ctrl)
    PELMORA_RESOLVE(SSL_set_bio)
    PELMORA_RESOLVE(SSL_set1_host)
    PELMORA_RESOLVE(SSL_get0_param)
    PELMORA_RESOLVE(SSL_connect)
    PELMORA_RESOLVE(SSL_read)
    PELMORA_RESOLVE(SSL_write)
    PELMORA_RESOLVE(SSL_get_error)
    PELMORA_RESOLVE(SSL_get_verify_result)
    PELMORA_RESOLVE(BIO_s_mem)
    PELMORA_RESOLVE(BIO_new)
    PELMORA_RESOLVE(BIO_new_mem_buf)
    PELMORA_RESOLVE(BIO_free)
    PELMORA_RESOLVE(BIO_read)
    PELMORA_RESOLVE(BIO_write)
    PELMORA_RESOLVE(BIO_ctrl)
    PELMORA_RESOLVE(BIO_ctrl_pending)
    PELMORA_RESOLVE(PEM_read_bio_X509)
    PELMORA_RESOLVE(X509_free)
    PELMORA_RESOLVE(X509_STORE_add_cert)
    PELMORA_RESOLVE(X509_VERIFY_PARAM_set1_ip_asc)
    PELMORA_RESOLVE(X509_verify_cert_error_string)
    PELMORA_RESOLVE(ERR_peek_last_error)
    PELMORA_RESOLVE(ERR_reason_error_string)
    PELMORA_RESOLVE(ERR_clear_error)
#undef PELMORA_RESOLVE
    loaded.m_bComplete = bAll;
    return loaded;
}

} // namespace

const COpenSsl* OpenSsl(std::string& failure)
{
    static const CLoaded loaded = Load();
    if (!loaded.m_bComplete) {
        failure = loaded.m_strFailure;
        return nullptr;
    }
    return &loaded.m_functions;
}
