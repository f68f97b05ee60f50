// The settings page of the POP3 account and the update interval.
#include "sheet/Pop3Page.h"

#include "core/Translate.h"
#include "sheet/SheetContext.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>

namespace {

// The usual ports of a protocol: plain or STARTTLS, and TLS from the first byte.
struct CUsualPorts
{
    qint32 m_nPlain;
    qint32 m_nTls;
};
// The pickers compare the port edit with these to tell a usual port, which they may replace, from
// one of the user's own, which they leave.
constexpr CUsualPorts kPop3Ports{110, 995};
constexpr CUsualPorts kImapPorts{143, 993};

// Rows 15 dialog units apart; the protocol row sits under the server, the security row under
// the port, and they move the rest down.
constexpr int kServerTop = 3;
constexpr int kProtocolTop = 18;
constexpr int kPortTop = 33;
constexpr int kSecurityTop = 48;
constexpr int kUserTop = 63;
constexpr int kSignInTop = 78;
constexpr int kSecretTop = 93;
// The last row: its 15-unit label ends at 123, just inside the page height of 124 given to the
// constructor. Another row needs a taller page.
constexpr int kUpdateTop = 108;

} // namespace

CPop3Page::CPop3Page() : CPropertyPage(QString::fromUtf8(Tr("POP3")), 213, 124)
{
}

// With `pParent` given, the position and width are ignored, because the stacked widget lays out
// its own pages. The edit is returned so that the caller can set what is special to it.
QLineEdit* CPop3Page::AddEdit(int nID, int x, int y, int cx, QWidget* pParent)
{
    auto* pEdit = new QLineEdit(pParent ? pParent : this);
    pEdit->setObjectName(QString::number(nID));
    if (!pParent)
        Place(pEdit, x, y, cx, 13);
    connect(pEdit, &QLineEdit::textChanged, this, [this] { SetModified(true); });
    return pEdit;
}

bool CPop3Page::OnInitDialog()
{
    // Created in the tab order: the rows from top to bottom.
    AddEdit(IDC_POP3_SERVER, 63, kServerTop, 106);
    m_pProtocol = new QComboBox(this);
    m_pProtocol->setObjectName(QString::number(IDC_PROTOCOL));
    // Each entry's data is the text kept in the settings and compared in the handlers; the label
    // is only what the user sees.
    m_pProtocol->addItem(QStringLiteral("POP3"), QByteArray("pop3"));
    m_pProtocol->addItem(QStringLiteral("IMAP"), QByteArray("imap"));
    Place(m_pProtocol, 63, kProtocolTop, 59, 13);
    // activated fires for the user's picks and not for setCurrentIndex. ShowSignIn can therefore
    // change this box and the security box without the handlers rewriting the port.
    connect(m_pProtocol, &QComboBox::activated, this, &CPop3Page::OnProtocolPicked);
    AddEdit(IDC_PORT_NUMBER, 63, kPortTop, 32);
    m_pSecurity = new QComboBox(this);
    m_pSecurity->setObjectName(QString::number(IDC_SECURITY));
    m_pSecurity->addItem(QString::fromUtf8(Tr("None")), QByteArray("none"));
    m_pSecurity->addItem(QStringLiteral("STARTTLS"), QByteArray("starttls"));
    m_pSecurity->addItem(QStringLiteral("SSL/TLS"), QByteArray("tls"));
    Place(m_pSecurity, 63, kSecurityTop, 59, 13);
    connect(m_pSecurity, &QComboBox::activated, this, &CPop3Page::OnSecurityPicked);
    AddEdit(IDC_USER_NAME, 63, kUserTop, 59);
    m_pSignIn = new QComboBox(this);
    m_pSignIn->setObjectName(QString::number(IDC_SIGN_IN));
    // These entries carry no data: their position is the choice. It must agree with kPassword,
    // kOnlineAccount and kTokenCommand, with the pages of the stack and with the labels in
    // ShowSignIn.
    m_pSignIn->addItem(QString::fromUtf8(Tr("Password")));
    m_pSignIn->addItem(QString::fromUtf8(Tr("Online account")));
    m_pSignIn->addItem(QString::fromUtf8(Tr("Token command")));
    Place(m_pSignIn, 63, kSignInTop, 82, 13);
    connect(m_pSignIn, &QComboBox::activated, this, &CPop3Page::OnSignInPicked);
    // One of the three shows in the row under it, in the order of the entries.
    m_pSignInStack = new QStackedWidget(this);
    Place(m_pSignInStack, 63, kSecretTop, 146, 13);
    AddEdit(IDC_PASSWORD, 0, 0, 0, m_pSignInStack)->setEchoMode(QLineEdit::Password);
    m_pAccount = new QComboBox(m_pSignInStack);
    m_pAccount->setObjectName(QString::number(IDC_ONLINE_ACCOUNT));
    connect(m_pAccount, &QComboBox::activated, this, &CPop3Page::OnAccountPicked);
    AddEdit(IDC_TOKEN_COMMAND, 0, 0, 0, m_pSignInStack)
        ->setPlaceholderText(QStringLiteral("oama access someone@gmail.com"));
    // The order of adding gives the page numbers: 0 password, 1 account, 2 command.
    for (QWidget* pRow :
         {static_cast<QWidget*>(Edit(IDC_PASSWORD)), static_cast<QWidget*>(m_pAccount),
          static_cast<QWidget*>(Edit(IDC_TOKEN_COMMAND))})
        m_pSignInStack->addWidget(pRow);
    AddEdit(IDC_UPDATE_TIME, 63, kUpdateTop, 32);

    const struct
    {
        const char* pszText;
        int nTop;
    } labels[] = {
        {Tr("POP3 Server Name"), kServerTop}, {Tr("User Name"), kUserTop},
        {Tr("Sign in with"), kSignInTop},     {Tr("Port Number"), kPortTop},
        {Tr("Update Time"), kUpdateTop},      {Tr("Security"), kSecurityTop},
        {Tr("Protocol"), kProtocolTop},
    };
    for (const auto& label : labels) {
        auto* pLabel = new QLabel(QString::fromUtf8(label.pszText), this);
        pLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        Place(pLabel, 3, label.nTop, 56, 15);
    }
    // Names what the row under "Sign in with" holds.
    m_pSignInLabel = new QLabel(QString::fromUtf8(Tr("Password")), this);
    m_pSignInLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Place(m_pSignInLabel, 3, kSecretTop, 56, 15);
    auto* pMinutes = new QLabel(QString::fromUtf8(Tr("minute(s)")), this);
    pMinutes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Place(pMinutes, 96, kUpdateTop + 4, 28, 8);

    for (QWidget* pChild : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        pChild->show();
    // Kept to the end so that an exchange started from here finds every control.
    return CPropertyPage::OnInitDialog();
}

// Searches all descendants, not just direct children, since the password and command edits sit
// inside the stack. An ID must therefore be unique in the whole page.
QLineEdit* CPop3Page::Edit(int nID) const
{
    return findChild<QLineEdit*>(QString::number(nID));
}

// Rebuilds the account list and selects the stored account. m_accounts is replaced, so a pointer
// obtained from ChosenAccount does not outlive this call.
void CPop3Page::FillAccounts()
{
    m_pAccount->clear();
    std::string error;
    // A failed listing may have left some accounts behind; they are dropped, and the error text
    // becomes the placeholder.
    if (!ListOnlineAccounts(m_accounts, error))
        m_accounts.clear();
    std::erase_if(m_accounts, [](const COnlineAccount& account) { return !account.m_bMail; });
    for (const COnlineAccount& account : m_accounts)
        m_pAccount->addItem(QString::fromStdString(OnlineAccountLabel(account)),
                            QByteArray::fromStdString(account.m_strId));
    // Why the list is empty, where it is.
    m_pAccount->setPlaceholderText(
        m_accounts.empty() ? (error.empty() ? QString::fromUtf8(Tr("No online account with mail "
                                                                   "in Settings"))
                                            : QString::fromStdString(error))
                           : QString());
    // An explicit selection, since a combo box may select its first entry by itself when filled.
    // An ID that is not found gives -1, which is no selection.
    m_pAccount->setCurrentIndex(m_pAccount->findData(m_strOnlineAccount));
    // A stored account that is no longer listed gets an entry showing its raw ID. Without it,
    // nothing would be selected and the stored ID could not survive an apply.
    if (!m_strOnlineAccount.isEmpty() && m_pAccount->currentIndex() < 0) {
        m_pAccount->addItem(QString::fromUtf8(m_strOnlineAccount), m_strOnlineAccount);
        m_pAccount->setCurrentIndex(m_pAccount->count() - 1);
    }
}

// Null when nothing is selected, and also for the raw-ID entry, which has no match in m_accounts.
const COnlineAccount* CPop3Page::ChosenAccount() const
{
    const QByteArray id = m_pAccount->currentData().toByteArray();
    for (const COnlineAccount& account : m_accounts)
        if (account.m_strId == id.toStdString())
            return &account;
    return nullptr;
}

// Brings the row, its label and the server fields in line with the sign-in choice. Something must
// be selected in m_pSignIn, because its index is used directly on the labels.
void CPop3Page::ShowSignIn()
{
    const int nChoice = m_pSignIn->currentIndex();
    m_pSignInStack->setCurrentIndex(nChoice);
    static const char* const labels[] = {Tr("Password"), Tr("Account"), Tr("Command")};
    m_pSignInLabel->setText(QString::fromUtf8(labels[nChoice]));
    QLineEdit* pServer = Edit(IDC_POP3_SERVER);
    QLineEdit* pPort = Edit(IDC_PORT_NUMBER);
    QLineEdit* pUser = Edit(IDC_USER_NAME);
    const bool bAccount = nChoice == kOnlineAccount;
    // Typed values are kept only on the way into account mode. Picking a second account must not
    // overwrite them with the first one's: with 110 typed and an account using 993, going back to
    // a password shows 110 again. The port is kept as text, so even an unfinished entry returns as
    // it was.
    if (bAccount && !m_bShowingAccount)
        m_typed = {pServer->text(), pPort->text(), pUser->text(), m_pSecurity->currentIndex(),
                   m_pProtocol->currentIndex()};
    if (!bAccount && m_bShowingAccount) {
        pServer->setText(m_typed.m_strServer);
        pPort->setText(m_typed.m_strPort);
        pUser->setText(m_typed.m_strUserName);
        m_pSecurity->setCurrentIndex(m_typed.m_nSecurity);
        m_pProtocol->setCurrentIndex(m_typed.m_nProtocol);
    }
    m_bShowingAccount = bAccount;
    // With no listed account chosen, the fields keep what they show.
    if (const COnlineAccount* pAccount = bAccount ? ChosenAccount() : nullptr) {
        pServer->setText(QString::fromStdString(pAccount->m_strServer));
        pPort->setText(FormatIntegerText(pAccount->m_nPort));
        pUser->setText(QString::fromStdString(pAccount->m_strUserName));
        m_pSecurity->setCurrentIndex(
            m_pSecurity->findData(QByteArray::fromStdString(pAccount->m_strSecurity)));
        m_pProtocol->setCurrentIndex(m_pProtocol->findData(QByteArray("imap")));
    }
    // Read-only edits still let their text be selected and copied; combo boxes have no such state,
    // so they are disabled.
    for (QLineEdit* pEdit : {pServer, pPort, pUser})
        pEdit->setReadOnly(bAccount);
    m_pSecurity->setEnabled(!bAccount);
    m_pProtocol->setEnabled(!bAccount);
}

void CPop3Page::OnSignInPicked(int nIndex)
{
    // Accounts are listed only when first needed. While the list is empty, every new pick of this
    // choice tries again.
    if (nIndex == kOnlineAccount && m_pAccount->count() == 0)
        FillAccounts();
    // Preselects the first account only where none is selected, so a stored one stays. Both steps
    // precede ShowSignIn, which reads the selected account.
    if (nIndex == kOnlineAccount && m_pAccount->currentIndex() < 0 && m_pAccount->count() > 0)
        m_pAccount->setCurrentIndex(0);
    ShowSignIn();
    SetModified(true);
}

void CPop3Page::OnAccountPicked(int)
{
    // Account mode is already on here, so the fields change to the new account while the typed
    // values in m_typed stay.
    ShowSignIn();
    SetModified(true);
}

// In account mode the server members take the account's values from the fields; OnApply leaves
// those out of the settings.
void CPop3Page::DoDataExchange(CDataExchange& dx)
{
    // The port comes before the interval, so a bad port is reported first.
    dx.Text(Edit(IDC_PASSWORD), m_strPassword);
    dx.Text(Edit(IDC_POP3_SERVER), m_strServer);
    dx.Choice(m_pProtocol, m_strProtocol);
    dx.Integer(Edit(IDC_PORT_NUMBER), m_nPort);
    dx.Choice(m_pSecurity, m_strSecurity);
    dx.Text(Edit(IDC_USER_NAME), m_strUserName);
    dx.Integer(Edit(IDC_UPDATE_TIME), m_nUpdateMinutes);
    // Must directly follow the interval's Integer call, because Range checks the value of the last
    // one.
    dx.Range(m_nUpdateMinutes, kMinUpdate, kMaxUpdate);
    if (!dx.SaveAndValidate()) {
        // An online account counts before a command, as it does for the login.
        m_pSignIn->setCurrentIndex(!m_strOnlineAccount.isEmpty()  ? kOnlineAccount
                                   : !m_strTokenCommand.isEmpty() ? kTokenCommand
                                                                  : kPassword);
        Edit(IDC_TOKEN_COMMAND)->setText(TextShown(m_strTokenCommand));
        if (!m_strOnlineAccount.isEmpty())
            FillAccounts();
        // Called by hand, as setting the index in code does not run OnSignInPicked. It comes after
        // the fields are filled, so on entering account mode it keeps the values just shown.
        ShowSignIn();
        return;
    }
    const int nChoice = m_pSignIn->currentIndex();
    // Trimming turns a command of blanks alone into an empty one, which Required then refuses.
    QByteArray command = TextTaken(Edit(IDC_TOKEN_COMMAND)->text(), m_strTokenCommand).trimmed();
    QByteArray account = m_pAccount->currentData().toByteArray();
    if (nChoice == kTokenCommand &&
        !dx.Required(Edit(IDC_TOKEN_COMMAND), command,
                     Tr("Enter the command that prints the access token.")))
        return;
    if (nChoice == kOnlineAccount &&
        !dx.Required(m_pAccount, account, Tr("Choose an online account.")))
        return;
    // At most one of the two stays non-empty, so the next showing finds the same choice. Picking
    // the password clears both.
    m_strTokenCommand = nChoice == kTokenCommand ? command : QByteArray();
    m_strOnlineAccount = nChoice == kOnlineAccount ? account : QByteArray();
}

// Swaps a usual port for its counterpart: with POP3, 110 becomes 995 on picking SSL/TLS and
// returns to 110 on picking None or STARTTLS. A port such as 2110, or text that is no number,
// stays.
void CPop3Page::OnSecurityPicked(int nIndex)
{
    const QByteArray security = m_pSecurity->itemData(nIndex).toByteArray();
    const QByteArray protocol = m_pProtocol->currentData().toByteArray();
    // Any protocol other than "imap" is given the POP3 ports.
    const CUsualPorts usual = protocol == "imap" ? kImapPorts : kPop3Ports;
    QLineEdit* pPort = Edit(IDC_PORT_NUMBER);
    const CIntegerText port = ParseIntegerText(pPort->text());
    if (security == "tls" && port.m_bOk && port.m_nValue == usual.m_nPlain)
        pPort->setText(FormatIntegerText(usual.m_nTls));
    else if ((security == "none" || security == "starttls") && port.m_bOk &&
             port.m_nValue == usual.m_nTls)
        pPort->setText(FormatIntegerText(usual.m_nPlain));
    SetModified(true);
}

void CPop3Page::OnProtocolPicked(int nIndex)
{
    const QByteArray protocol = m_pProtocol->itemData(nIndex).toByteArray();
    // A stored protocol the page does not know has no usual ports, so picking its entry leaves the
    // port alone.
    if (protocol == "pop3" || protocol == "imap") {
        const CUsualPorts usual = protocol == "imap" ? kImapPorts : kPop3Ports;
        const CUsualPorts other = protocol == "imap" ? kPop3Ports : kImapPorts;
        QLineEdit* pPort = Edit(IDC_PORT_NUMBER);
        const CIntegerText port = ParseIntegerText(pPort->text());
        const bool bTls = m_pSecurity->currentData().toByteArray() == "tls";
        // Only the other protocol's ports are replaced, and the security setting picks the new
        // one: going from IMAP to POP3 with SSL/TLS, both 993 and 143 become 995. Picking the
        // present protocol again leaves 143 or 993 under IMAP as it is.
        if (port.m_bOk && (port.m_nValue == other.m_nPlain || port.m_nValue == other.m_nTls))
            pPort->setText(FormatIntegerText(bTls ? usual.m_nTls : usual.m_nPlain));
    }
    SetModified(true);
}

bool CPop3Page::OnApply()
{
    // A refused value ends the apply before any setting is touched, and the page's base is not
    // told of an apply.
    if (!UpdateData(true))
        return false;
    CSettings& settings = m_pContext->m_pMailbox->m_settings;
    // An account's server fields are shown, not kept: the file keeps what the user typed.
    if (!m_bShowingAccount) {
        settings.m_strServer = m_strServer.toStdString();
        settings.m_nPort = m_nPort;
        settings.m_strUserName = m_strUserName.toStdString();
        settings.m_strSecurity = m_strSecurity.toStdString();
        settings.m_strProtocol = m_strProtocol.toStdString();
    }
    // Stored whatever the sign-in choice, so the password is still there when the user returns to
    // it.
    settings.m_strPassword = m_strPassword.toStdString();
    settings.m_nUpdateMinutes = m_nUpdateMinutes;
    settings.m_strTokenCommand = m_strTokenCommand.toStdString();
    settings.m_strOnlineAccount = m_strOnlineAccount.toStdString();
    m_pContext->m_save();
    // The next periodic check comes one full interval after the apply.
    m_pContext->m_pMailbox->Cycle().RestartCheckTimer();
    m_pContext->m_redraw();
    return CPropertyPage::OnApply();
}
