// The settings page of the POP3 account and the update interval.
#pragma once

#include "sheet/PropertyPage.h"

#include "core/OnlineAccounts.h"

#include <QByteArray>

#include <vector>

struct CSheetContext;
class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;

// Template 136, "POP3", with a "Protocol" choice under the server, a "Security" choice under
// the port, and "Sign in with" under the user name: the password, a GNOME Online Accounts
// account (whose server fields then show, read-only, in place of the typed ones), or a command
// that prints an OAuth2 token.
class CPop3Page : public CPropertyPage
{
    Q_OBJECT

public:
    static constexpr int IDC_POP3_SERVER = 1000;
    static constexpr int IDC_USER_NAME = 1001;
    static constexpr int IDC_PASSWORD = 1003;
    static constexpr int IDC_PORT_NUMBER = 1004;
    static constexpr int IDC_UPDATE_TIME = 1005;
    static constexpr int IDC_SECURITY = 1006;
    static constexpr int IDC_PROTOCOL = 1007;
    static constexpr int IDC_SIGN_IN = 1008;
    static constexpr int IDC_ONLINE_ACCOUNT = 1009;
    static constexpr int IDC_TOKEN_COMMAND = 1010;
    // The entries of "Sign in with", in their order.
    enum SignIn
    {
        kPassword,
        kOnlineAccount,
        kTokenCommand,
    };
    static constexpr qint32 kMinUpdate = 1;
    static constexpr qint32 kMaxUpdate = 999;

    CPop3Page();

    const CSheetContext* m_pContext = nullptr;
    QByteArray m_strPassword;
    QByteArray m_strServer;
    qint32 m_nPort = 110;
    QByteArray m_strUserName;
    qint32 m_nUpdateMinutes = 10;
    QByteArray m_strSecurity = "none";
    QByteArray m_strProtocol = "pop3";
    QByteArray m_strTokenCommand;
    QByteArray m_strOnlineAccount;

    bool OnApply() override;

    // An edit of the page (IDC_...), once the page's window exists.
    [[nodiscard]] QLineEdit* Edit(int nID) const;
    [[nodiscard]] QComboBox* SecurityBox() const { return m_pSecurity; }
    [[nodiscard]] QComboBox* ProtocolBox() const { return m_pProtocol; }
    [[nodiscard]] QComboBox* SignInBox() const { return m_pSignIn; }
    [[nodiscard]] QComboBox* AccountBox() const { return m_pAccount; }
    // The user picked how to sign in, or an online account.
    void OnSignInPicked(int nIndex);
    void OnAccountPicked(int nIndex);
    // The user picked a security entry: the port follows when it still has the other
    // mode's usual number for the protocol (POP3: 110 plain or STARTTLS, 995 SSL/TLS; IMAP:
    // 143 and 993).
    void OnSecurityPicked(int nIndex);
    // The user picked a protocol: the port follows when it still has one of the other
    // protocol's usual numbers, to the one that goes with the security entry.
    void OnProtocolPicked(int nIndex);

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;

private:
    QLineEdit* AddEdit(int nID, int x, int y, int cx, QWidget* pParent = nullptr);
    // Fills the account list from the desktop's online accounts (those with mail); one the
    // settings name that is not among them stays as an entry of its own.
    void FillAccounts();
    // The server fields show the chosen account's, read-only; back to the typed ones (as they
    // were before the account was chosen) when the password or a command is chosen again.
    void ShowSignIn();
    [[nodiscard]] const COnlineAccount* ChosenAccount() const;

    QComboBox* m_pSecurity = nullptr;
    QComboBox* m_pProtocol = nullptr;
    QComboBox* m_pSignIn = nullptr;
    QComboBox* m_pAccount = nullptr;
    QStackedWidget* m_pSignInStack = nullptr;
    QLabel* m_pSignInLabel = nullptr;
    std::vector<COnlineAccount> m_accounts;
    // What the server fields held before an account's were shown.
    struct CTypedServer
    {
        QString m_strServer, m_strPort, m_strUserName;
        int m_nSecurity = 0, m_nProtocol = 0;
    };
    CTypedServer m_typed;
    bool m_bShowingAccount = false;
};
