// The settings page of the POP3 account and the update interval.
#include "sheet/Pop3Page.h"

#include "sheet/SheetContext.h"
#include "core/Translate.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace {

// The usual ports of a protocol: plain or STARTTLS, and TLS from the first byte.
struct CUsualPorts
{
    qint32 m_nPlain;
    qint32 m_nTls;
};
constexpr CUsualPorts kPop3Ports{110, 995};
constexpr CUsualPorts kImapPorts{143, 993};

// Rows 15 dialog units apart; the protocol row sits under the server, the security row under
// the port, and they move the rest down.
constexpr int kServerTop = 3;
constexpr int kProtocolTop = 18;
constexpr int kPortTop = 33;
constexpr int kSecurityTop = 48;
constexpr int kUserTop = 63;
constexpr int kPasswordTop = 78;
constexpr int kUpdateTop = 93;

} // namespace

CPop3Page::CPop3Page() : CPropertyPage(QString::fromUtf8(Tr("POP3")), 213, 109)
{
}

QLineEdit* CPop3Page::AddEdit(int nID, int x, int y, int cx)
{
    auto* pEdit = new QLineEdit(this);
    pEdit->setObjectName(QString::number(nID));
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
    m_pProtocol->addItem(QStringLiteral("POP3"), QByteArray("pop3"));
    m_pProtocol->addItem(QStringLiteral("IMAP"), QByteArray("imap"));
    Place(m_pProtocol, 63, kProtocolTop, 59, 13);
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
    AddEdit(IDC_PASSWORD, 63, kPasswordTop, 59)->setEchoMode(QLineEdit::Password);
    AddEdit(IDC_UPDATE_TIME, 63, kUpdateTop, 32);

    const struct
    {
        const char* pszText;
        int nTop;
    } labels[] = {
        {Tr("POP3 Server Name"), kServerTop}, {Tr("User Name"), kUserTop},
        {Tr("Password"), kPasswordTop},       {Tr("Port Number"), kPortTop},
        {Tr("Update Time"), kUpdateTop},      {Tr("Security"), kSecurityTop},
        {Tr("Protocol"), kProtocolTop},
    };
    for (const auto& label : labels) {
        auto* pLabel = new QLabel(QString::fromUtf8(label.pszText), this);
        pLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        Place(pLabel, 3, label.nTop, 56, 15);
    }
    auto* pMinutes = new QLabel(QString::fromUtf8(Tr("minute(s)")), this);
    pMinutes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Place(pMinutes, 96, kUpdateTop + 4, 28, 8);

    for (QWidget* pChild : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        pChild->show();
    return CPropertyPage::OnInitDialog();
}

QLineEdit* CPop3Page::Edit(int nID) const
{
    return findChild<QLineEdit*>(QString::number(nID), Qt::FindDirectChildrenOnly);
}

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
    dx.Range(m_nUpdateMinutes, kMinUpdate, kMaxUpdate);
}

void CPop3Page::OnSecurityPicked(int nIndex)
{
    const QByteArray security = m_pSecurity->itemData(nIndex).toByteArray();
    const QByteArray protocol = m_pProtocol->currentData().toByteArray();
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
    if (protocol == "pop3" || protocol == "imap") {
        const CUsualPorts usual = protocol == "imap" ? kImapPorts : kPop3Ports;
        const CUsualPorts other = protocol == "imap" ? kPop3Ports : kImapPorts;
        QLineEdit* pPort = Edit(IDC_PORT_NUMBER);
        const CIntegerText port = ParseIntegerText(pPort->text());
        const bool bTls = m_pSecurity->currentData().toByteArray() == "tls";
        if (port.m_bOk && (port.m_nValue == other.m_nPlain || port.m_nValue == other.m_nTls))
            pPort->setText(FormatIntegerText(bTls ? usual.m_nTls : usual.m_nPlain));
    }
    SetModified(true);
}

bool CPop3Page::OnApply()
{
    if (!UpdateData(true))
        return false;
    m_pContext->m_pMailbox->m_settings.m_strServer = m_strServer.toStdString();
    m_pContext->m_pMailbox->m_settings.m_nPort = m_nPort;
    m_pContext->m_pMailbox->m_settings.m_strUserName = m_strUserName.toStdString();
    m_pContext->m_pMailbox->m_settings.m_strPassword = m_strPassword.toStdString();
    m_pContext->m_pMailbox->m_settings.m_nUpdateMinutes = m_nUpdateMinutes;
    m_pContext->m_pMailbox->m_settings.m_strSecurity = m_strSecurity.toStdString();
    m_pContext->m_pMailbox->m_settings.m_strProtocol = m_strProtocol.toStdString();
    m_pContext->m_save();
    // The next periodic check comes one full interval after the apply.
    m_pContext->m_pMailbox->Cycle().RestartCheckTimer();
    m_pContext->m_redraw();
    return CPropertyPage::OnApply();
}
