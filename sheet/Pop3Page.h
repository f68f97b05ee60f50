// The settings page of the POP3 account and the update interval.
#pragma once

#include "sheet/PropertyPage.h"

#include <QByteArray>

struct CSheetContext;
class QComboBox;
class QLineEdit;

// Template 136, "POP3", with a "Protocol" choice under the server and a "Security" choice
// under the port.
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

    bool OnApply() override;

    // An edit of the page (IDC_...), once the page's window exists.
    [[nodiscard]] QLineEdit* Edit(int nID) const;
    [[nodiscard]] QComboBox* SecurityBox() const { return m_pSecurity; }
    [[nodiscard]] QComboBox* ProtocolBox() const { return m_pProtocol; }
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
    QLineEdit* AddEdit(int nID, int x, int y, int cx);

    QComboBox* m_pSecurity = nullptr;
    QComboBox* m_pProtocol = nullptr;
};
