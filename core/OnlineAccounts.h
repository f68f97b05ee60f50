// The user's GNOME Online Accounts: the mail accounts the desktop already signed in to
// (Google, Microsoft, a plain IMAP server), read through libgoa, which is opened at run time by
// the first call, so that a mailbox without an online account never loads it.
#pragma once

#include <string>
#include <vector>

// One account as the desktop describes it. The server fields come from its Mail interface.
struct COnlineAccount
{
    std::string m_strId;
    // What the user calls it in Settings ("someone@gmail.com") and who provides it ("Google").
    std::string m_strPresentation;
    std::string m_strProvider;
    bool m_bAttentionNeeded = false;
    // The account has a Mail interface that offers IMAP and mail is not switched off for it.
    bool m_bMail = false;
    // OAuth2-based (an access token logs in); otherwise password-based.
    bool m_bOAuth2 = false;
    bool m_bPasswordBased = false;
    std::string m_strServer;
    int m_nPort = 143;
    // "none", "starttls" or "tls", as the settings spell it.
    std::string m_strSecurity = "none";
    std::string m_strUserName;
};

// The text the sheet shows for an account: "someone@gmail.com (Google)".
[[nodiscard]] std::string OnlineAccountLabel(const COnlineAccount& account);

// Every account of the desktop's online accounts, mail or not. False with `error` set when
// libgoa cannot be loaded or the accounts service cannot be reached.
[[nodiscard]] bool ListOnlineAccounts(std::vector<COnlineAccount>& accounts, std::string& error);

// The account `id` for a mail login: false with a message for the user when it is missing,
// needs attention, has mail switched off or offers no IMAP, or when the service is out of
// reach. Never a fallback to anything else.
[[nodiscard]] bool FindMailAccount(const std::string& id, COnlineAccount& account,
                                   std::string& error);

// What the account logs in with: an OAuth2 access token, or the IMAP password of a
// password-based account. `bFresh` has the service check the credentials first, so that a
// token the server refused is replaced. Empty with `error` set when it cannot be had. The
// caller wipes the secret once it is sent.
[[nodiscard]] std::string OnlineAccountSecret(const std::string& id, bool bFresh,
                                              std::string& error);
