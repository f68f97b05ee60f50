// Reading GNOME Online Accounts through libgoa, opened with dlopen on first use.
#define GOA_API_IS_SUBJECT_TO_CHANGE
#include "core/OnlineAccounts.h"

#include "core/RuntimeLibrary.h"
#include "core/Translate.h"

#include <goa/goa.h>

#include <cstring>
#include <memory>

namespace {

// libgoa's functions with the GLib and GObject ones used beside them; the types come from the
// headers, so a wrong signature does not compile.
struct CLibGoa
{
#define PELMORA_GOA_FUNCTION(name) decltype(&::name) name = nullptr;
    PELMORA_GOA_FUNCTION(goa_client_new_sync)
    PELMORA_GOA_FUNCTION(goa_client_get_accounts)
    PELMORA_GOA_FUNCTION(goa_client_lookup_by_id)
    PELMORA_GOA_FUNCTION(goa_object_get_account)
    PELMORA_GOA_FUNCTION(goa_object_get_mail)
    PELMORA_GOA_FUNCTION(goa_object_get_oauth2_based)
    PELMORA_GOA_FUNCTION(goa_object_get_password_based)
    PELMORA_GOA_FUNCTION(goa_account_get_id)
    PELMORA_GOA_FUNCTION(goa_account_get_presentation_identity)
    PELMORA_GOA_FUNCTION(goa_account_get_provider_name)
    PELMORA_GOA_FUNCTION(goa_account_get_attention_needed)
    PELMORA_GOA_FUNCTION(goa_account_get_mail_disabled)
    PELMORA_GOA_FUNCTION(goa_account_call_ensure_credentials_sync)
    PELMORA_GOA_FUNCTION(goa_mail_get_imap_supported)
    PELMORA_GOA_FUNCTION(goa_mail_get_imap_host)
    PELMORA_GOA_FUNCTION(goa_mail_get_imap_user_name)
    PELMORA_GOA_FUNCTION(goa_mail_get_imap_use_ssl)
    PELMORA_GOA_FUNCTION(goa_mail_get_imap_use_tls)
    PELMORA_GOA_FUNCTION(goa_oauth2_based_call_get_access_token_sync)
    PELMORA_GOA_FUNCTION(goa_password_based_call_get_password_sync)
    PELMORA_GOA_FUNCTION(g_main_context_new)
    PELMORA_GOA_FUNCTION(g_main_context_push_thread_default)
    PELMORA_GOA_FUNCTION(g_main_context_pop_thread_default)
    PELMORA_GOA_FUNCTION(g_main_context_iteration)
    PELMORA_GOA_FUNCTION(g_main_context_unref)
    PELMORA_GOA_FUNCTION(g_dbus_error_strip_remote_error)
    PELMORA_GOA_FUNCTION(g_error_free)
    PELMORA_GOA_FUNCTION(g_object_unref)
    PELMORA_GOA_FUNCTION(g_list_free_full)
    PELMORA_GOA_FUNCTION(g_free)
#undef PELMORA_GOA_FUNCTION
    bool m_bComplete = false;
    std::string m_strFailure;
};

CLibGoa LoadLibGoa()
{
    // Never closed: GObject's types cannot be unloaded.
    CRuntimeLibrary library("libgoa-1.0.so.0", Tr("GNOME Online Accounts could not be loaded: %s"),
                            Tr("GNOME Online Accounts has no %s"));
    CLibGoa f;
#define PELMORA_RESOLVE(name) library.Resolve(#name, f.name);
    PELMORA_RESOLVE(goa_client_new_sync)
    PELMORA_RESOLVE(goa_client_get_accounts)
    PELMORA_RESOLVE(goa_client_lookup_by_id)
    PELMORA_RESOLVE(goa_object_get_account)
    PELMORA_RESOLVE(goa_object_get_mail)
    PELMORA_RESOLVE(goa_object_get_oauth2_based)
    PELMORA_RESOLVE(goa_object_get_password_based)
    PELMORA_RESOLVE(goa_account_get_id)
    PELMORA_RESOLVE(goa_account_get_presentation_identity)
    PELMORA_RESOLVE(goa_account_get_provider_name)
    PELMORA_RESOLVE(goa_account_get_attention_needed)
    PELMORA_RESOLVE(goa_account_get_mail_disabled)
    PELMORA_RESOLVE(goa_account_call_ensure_credentials_sync)
    PELMORA_RESOLVE(goa_mail_get_imap_supported)
    PELMORA_RESOLVE(goa_mail_get_imap_host)
    PELMORA_RESOLVE(goa_mail_get_imap_user_name)
    PELMORA_RESOLVE(goa_mail_get_imap_use_ssl)
    PELMORA_RESOLVE(goa_mail_get_imap_use_tls)
    PELMORA_RESOLVE(goa_oauth2_based_call_get_access_token_sync)
    PELMORA_RESOLVE(goa_password_based_call_get_password_sync)
    PELMORA_RESOLVE(g_main_context_new)
    PELMORA_RESOLVE(g_main_context_push_thread_default)
    PELMORA_RESOLVE(g_main_context_pop_thread_default)
    PELMORA_RESOLVE(g_main_context_iteration)
    PELMORA_RESOLVE(g_main_context_unref)
    PELMORA_RESOLVE(g_dbus_error_strip_remote_error)
    PELMORA_RESOLVE(g_error_free)
    PELMORA_RESOLVE(g_object_unref)
    PELMORA_RESOLVE(g_list_free_full)
    PELMORA_RESOLVE(g_free)
#undef PELMORA_RESOLVE
    f.m_bComplete = library.Complete();
    f.m_strFailure = library.Failure();
    return f;
}

const CLibGoa* LibGoa(std::string& error)
{
    static const CLibGoa loaded = LoadLibGoa();
    if (!loaded.m_bComplete) {
        error = loaded.m_strFailure;
        return nullptr;
    }
    return &loaded;
}

std::string Text(const char* psz)
{
    return psz ? psz : "";
}

// The error's own words, without D-Bus's remote-error prefix; frees it.
std::string TakeErrorText(const CLibGoa& goa, GError* pError)
{
    if (!pError)
        return {};
    goa.g_dbus_error_strip_remote_error(pError);
    std::string text = Text(pError->message);
    goa.g_error_free(pError);
    return text;
}

// An object reference released at scope end.
template <typename T> using CObjectRef = std::unique_ptr<T, void (*)(gpointer)>;

template <typename T> CObjectRef<T> Hold(const CLibGoa& goa, T* pObject)
{
    return CObjectRef<T>(pObject, goa.g_object_unref);
}

// A client of the accounts service, its objects and their signals on a main context of its
// own for as long as it lives, so that nothing of it is ever dispatched on another thread's
// loop (a check runs this on a worker thread; the sheet on the event loop's).
class CGoaSession
{
public:
    explicit CGoaSession(const CLibGoa& goa) : m_goa(goa), m_pContext(goa.g_main_context_new())
    {
        m_goa.g_main_context_push_thread_default(m_pContext);
    }
    ~CGoaSession()
    {
        if (m_pClient)
            m_goa.g_object_unref(m_pClient);
        // What the client left queued on its context is dropped with it.
        while (m_goa.g_main_context_iteration(m_pContext, FALSE)) {
        }
        m_goa.g_main_context_pop_thread_default(m_pContext);
        m_goa.g_main_context_unref(m_pContext);
    }
    CGoaSession(const CGoaSession&) = delete;
    CGoaSession& operator=(const CGoaSession&) = delete;

    [[nodiscard]] GoaClient* Connect(std::string& error)
    {
        GError* pError = nullptr;
        m_pClient = m_goa.goa_client_new_sync(nullptr, &pError);
        if (!m_pClient)
            error = FormatText(Tr("GNOME Online Accounts cannot be reached: %s"),
                               {TakeErrorText(m_goa, pError)});
        return m_pClient;
    }

    // The account `id`; empty, with `error` set, when the service or the account is not there.
    [[nodiscard]] CObjectRef<GoaObject> LookUp(const std::string& id, std::string& error)
    {
        if (!Connect(error))
            return Hold<GoaObject>(m_goa, nullptr);
        auto pObject = Hold(m_goa, m_goa.goa_client_lookup_by_id(m_pClient, id.c_str()));
        if (!pObject)
            error = FormatText(Tr("Online account %s is not in Settings (Online Accounts)."), {id});
        return pObject;
    }

private:
    const CLibGoa& m_goa;
    GMainContext* m_pContext;
    GoaClient* m_pClient = nullptr;
};

// The IMAP server of the account's Mail interface: "host" or "host:port", TLS from the first
// byte (993 by default), STARTTLS or plain (143).
void ReadServer(GoaMail* pMail, const CLibGoa& goa, COnlineAccount& account)
{
    std::string host = Text(goa.goa_mail_get_imap_host(pMail));
    const bool bSsl = goa.goa_mail_get_imap_use_ssl(pMail);
    const bool bStartTls = goa.goa_mail_get_imap_use_tls(pMail);
    account.m_strSecurity = bSsl ? "tls" : bStartTls ? "starttls" : "none";
    account.m_nPort = bSsl ? 993 : 143;
    // "[2001:db8::1]:993", "host:993"; a bare IPv6 address has colons of its own.
    std::string port;
    if (host.starts_with('[') && host.find(']') != std::string::npos) {
        const std::size_t close = host.find(']');
        if (host.size() > close + 1 && host[close + 1] == ':')
            port = host.substr(close + 2);
        host = host.substr(1, close - 1);
    } else if (const std::size_t colon = host.find(':');
               colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
        port = host.substr(colon + 1);
        host.resize(colon);
    }
    if (!port.empty() && port.size() <= 5 &&
        port.find_first_not_of("0123456789") == std::string::npos) {
        const int nPort = std::stoi(port);
        if (nPort > 0 && nPort < 65536)
            account.m_nPort = nPort;
    }
    account.m_strServer = host;
    account.m_strUserName = Text(goa.goa_mail_get_imap_user_name(pMail));
}

COnlineAccount Describe(const CLibGoa& goa, GoaObject* pObject)
{
    COnlineAccount account;
    const auto pAccount = Hold(goa, goa.goa_object_get_account(pObject));
    if (!pAccount)
        return account;
    account.m_strId = Text(goa.goa_account_get_id(pAccount.get()));
    account.m_strPresentation = Text(goa.goa_account_get_presentation_identity(pAccount.get()));
    account.m_strProvider = Text(goa.goa_account_get_provider_name(pAccount.get()));
    account.m_bAttentionNeeded = goa.goa_account_get_attention_needed(pAccount.get());
    const auto pMail = Hold(goa, goa.goa_object_get_mail(pObject));
    account.m_bMail = pMail && goa.goa_mail_get_imap_supported(pMail.get()) &&
                      !goa.goa_account_get_mail_disabled(pAccount.get());
    if (pMail)
        ReadServer(pMail.get(), goa, account);
    account.m_bOAuth2 = Hold(goa, goa.goa_object_get_oauth2_based(pObject)) != nullptr;
    account.m_bPasswordBased = Hold(goa, goa.goa_object_get_password_based(pObject)) != nullptr;
    return account;
}

} // namespace

std::string OnlineAccountLabel(const COnlineAccount& account)
{
    if (account.m_strProvider.empty())
        return account.m_strPresentation;
    return account.m_strPresentation + " (" + account.m_strProvider + ")";
}

bool ListOnlineAccounts(std::vector<COnlineAccount>& accounts, std::string& error)
{
    accounts.clear();
    const CLibGoa* pGoa = LibGoa(error);
    if (!pGoa)
        return false;
    CGoaSession session(*pGoa);
    GoaClient* pClient = session.Connect(error);
    if (!pClient)
        return false;
    GList* pList = pGoa->goa_client_get_accounts(pClient);
    for (GList* p = pList; p; p = p->next)
        accounts.push_back(Describe(*pGoa, static_cast<GoaObject*>(p->data)));
    pGoa->g_list_free_full(pList, pGoa->g_object_unref);
    return true;
}

bool FindMailAccount(const std::string& id, COnlineAccount& account, std::string& error)
{
    const CLibGoa* pGoa = LibGoa(error);
    if (!pGoa)
        return false;
    CGoaSession session(*pGoa);
    const auto pObject = session.LookUp(id, error);
    if (!pObject)
        return false;
    account = Describe(*pGoa, pObject.get());
    const std::string name = account.m_strPresentation.empty() ? id : OnlineAccountLabel(account);
    if (account.m_bAttentionNeeded) {
        error = FormatText(Tr("Online account %s needs attention in Settings."), {name});
        return false;
    }
    if (!account.m_bMail || account.m_strServer.empty()) {
        error = FormatText(Tr("Online account %s has mail switched off in Settings."), {name});
        return false;
    }
    if (!account.m_bOAuth2 && !account.m_bPasswordBased) {
        error = FormatText(Tr("Online account %s signs in neither with OAuth2 nor with a "
                              "password."),
                           {name});
        return false;
    }
    return true;
}

std::string OnlineAccountSecret(const std::string& id, bool bFresh, std::string& error)
{
    const CLibGoa* pGoa = LibGoa(error);
    if (!pGoa)
        return {};
    CGoaSession session(*pGoa);
    const auto pObject = session.LookUp(id, error);
    if (!pObject)
        return {};
    GError* pError = nullptr;
    if (bFresh) {
        if (const auto pAccount = Hold(*pGoa, pGoa->goa_object_get_account(pObject.get()))) {
            gint nExpiresIn = 0;
            if (!pGoa->goa_account_call_ensure_credentials_sync(pAccount.get(), &nExpiresIn,
                                                                nullptr, &pError)) {
                error = FormatText(Tr("Online account %s needs attention in Settings: %s"),
                                   {id, TakeErrorText(*pGoa, pError)});
                return {};
            }
        }
    }
    gchar* pszSecret = nullptr;
    bool bGot = false;
    if (const auto pOAuth2 = Hold(*pGoa, pGoa->goa_object_get_oauth2_based(pObject.get()))) {
        gint nExpiresIn = 0;
        bGot = pGoa->goa_oauth2_based_call_get_access_token_sync(pOAuth2.get(), &pszSecret,
                                                                 &nExpiresIn, nullptr, &pError);
    } else if (const auto pPassword =
                   Hold(*pGoa, pGoa->goa_object_get_password_based(pObject.get()))) {
        bGot = pGoa->goa_password_based_call_get_password_sync(pPassword.get(), "imap-password",
                                                               &pszSecret, nullptr, &pError);
    }
    std::string secret;
    if (bGot && pszSecret && *pszSecret) {
        const std::size_t nLength = std::strlen(pszSecret);
        secret.reserve(nLength);
        secret.assign(pszSecret, nLength);
    } else {
        error = FormatText(Tr("Online account %s gave no credentials: %s"),
                           {id, pError ? TakeErrorText(*pGoa, pError) : std::string()});
        pError = nullptr;
    }
    if (pError)
        pGoa->g_error_free(pError);
    if (pszSecret) {
        ::explicit_bzero(pszSecret, std::strlen(pszSecret));
        pGoa->g_free(pszSecret);
    }
    return secret;
}
