// Opens the system's libssl on first use and looks up the functions the line channel calls.
#include "mail/OpenSsl.h"

#include "core/RuntimeLibrary.h"
#include "core/Translate.h"

// Binds the TLS function table at run time and shares one copy of it across the process. The first
// OpenSsl call runs Load, which resolves each name into the table and keeps the verdict and the
// failure text beside it; later calls only read that result. A failed load is kept too: it is not
// tried again, and each call reports the same reason.
#define PELMORA_STRINGIZE2(x) #x
// The extra level expands the argument before # quotes it: a version of 3 gives "libssl.so.3", not
// the macro's name.
#define PELMORA_STRINGIZE(x) PELMORA_STRINGIZE2(x)

namespace {

struct CLoaded
{
    COpenSsl m_functions;
    bool m_bComplete = false;
    std::string m_strFailure;
};

CLoaded Load()
{
    // The library the headers belong to; it pulls in its libcrypto, whose functions dlsym
    // finds through it.
    CRuntimeLibrary library("libssl.so." PELMORA_STRINGIZE(OPENSSL_SHLIB_VERSION),
                            Tr("the TLS library could not be loaded: %s"),
                            Tr("the TLS library has no %s"));
    CLoaded loaded;
    COpenSsl& f = loaded.m_functions;
// One token gives both the symbol looked up and the member filled, so the two cannot differ. A
// function added to COpenSsl needs a line below as well, or its pointer stays null.
#define PELMORA_RESOLVE(name) library.Resolve(#name, f.name);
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
    loaded.m_bComplete = library.Complete();
    loaded.m_strFailure = library.Failure();
    // The pointers outlive the local `library`, so they count on its destructor leaving libssl
    // mapped.
    return loaded;
}

} // namespace

const COpenSsl* OpenSsl(std::string& failure)
{
    // Initialising a local static is thread-safe: callers arriving during the load wait for it.
    static const CLoaded loaded = Load();
    if (!loaded.m_bComplete) {
        // Written only on failure; after a success the caller's string is as it was.
        failure = loaded.m_strFailure;
        return nullptr;
    }
    return &loaded.m_functions;
}
