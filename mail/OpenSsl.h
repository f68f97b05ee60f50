// The part of the system's OpenSSL the line channel uses, opened only when a check needs TLS.
#pragma once

#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

// The functions are taken from libssl (and the libcrypto it depends on) by dlopen, so that a
// notifier that never checks over TLS never maps OpenSSL's 2 MiB. The types come from the
// headers the library was built with, so a wrong signature does not compile.
struct COpenSsl
{
#define PELMORA_OPENSSL_FUNCTION(name) decltype(&::name) name = nullptr;
    PELMORA_OPENSSL_FUNCTION(TLS_client_method)
    PELMORA_OPENSSL_FUNCTION(SSL_CTX_new)
    PELMORA_OPENSSL_FUNCTION(SSL_CTX_free)
    PELMORA_OPENSSL_FUNCTION(SSL_CTX_ctrl)
    PELMORA_OPENSSL_FUNCTION(SSL_CTX_set_options)
    PELMORA_OPENSSL_FUNCTION(SSL_CTX_set_default_verify_paths)
    PELMORA_OPENSSL_FUNCTION(SSL_CTX_get_cert_store)
    PELMORA_OPENSSL_FUNCTION(SSL_CTX_set_verify)
    PELMORA_OPENSSL_FUNCTION(SSL_new)
    PELMORA_OPENSSL_FUNCTION(SSL_free)
    PELMORA_OPENSSL_FUNCTION(SSL_ctrl)
    PELMORA_OPENSSL_FUNCTION(SSL_set_bio)
    PELMORA_OPENSSL_FUNCTION(SSL_set1_host)
    PELMORA_OPENSSL_FUNCTION(SSL_get0_param)
    PELMORA_OPENSSL_FUNCTION(SSL_connect)
    PELMORA_OPENSSL_FUNCTION(SSL_read)
    PELMORA_OPENSSL_FUNCTION(SSL_write)
    PELMORA_OPENSSL_FUNCTION(SSL_get_error)
    PELMORA_OPENSSL_FUNCTION(SSL_get_verify_result)
    PELMORA_OPENSSL_FUNCTION(BIO_s_mem)
    PELMORA_OPENSSL_FUNCTION(BIO_new)
    PELMORA_OPENSSL_FUNCTION(BIO_new_mem_buf)
    PELMORA_OPENSSL_FUNCTION(BIO_free)
    PELMORA_OPENSSL_FUNCTION(BIO_read)
    PELMORA_OPENSSL_FUNCTION(BIO_write)
    PELMORA_OPENSSL_FUNCTION(BIO_ctrl)
    PELMORA_OPENSSL_FUNCTION(BIO_ctrl_pending)
    PELMORA_OPENSSL_FUNCTION(PEM_read_bio_X509)
    PELMORA_OPENSSL_FUNCTION(X509_free)
    PELMORA_OPENSSL_FUNCTION(X509_STORE_add_cert)
    PELMORA_OPENSSL_FUNCTION(X509_VERIFY_PARAM_set1_ip_asc)
    PELMORA_OPENSSL_FUNCTION(X509_verify_cert_error_string)
    PELMORA_OPENSSL_FUNCTION(ERR_peek_last_error)
    PELMORA_OPENSSL_FUNCTION(ERR_reason_error_string)
    PELMORA_OPENSSL_FUNCTION(ERR_clear_error)
#undef PELMORA_OPENSSL_FUNCTION
};

// The functions, loaded at the first call and kept for the life of the process; null when the
// library or one of them is missing, with the reason in `failure`. Safe from any thread.
[[nodiscard]] const COpenSsl* OpenSsl(std::string& failure);
