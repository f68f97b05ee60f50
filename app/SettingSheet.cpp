// The settings sheet: Style, POP3, Other and About, each page working on its own copy.
#include "app/SettingSheet.h"

#include "app/PelmoraView.h"
#include "core/Translate.h"

CSettingSheet::CSettingSheet(CPelmoraView* pView, QWidget* pOwner)
    : CPropertySheet(QString::fromUtf8(Tr("Setting")), pOwner)
{
    // With several mailboxes the title says whose settings these are.
    if (const QString name = pView->ShownName(); !name.isEmpty())
        setWindowTitle(windowTitle() + QStringLiteral(" \u2014 ") + name);
    m_pop3Page.m_pView = pView;
    m_pop3Page.m_strServer = QByteArray::fromStdString(pView->Mailbox().m_settings.m_strServer);
    m_pop3Page.m_nPort = pView->Mailbox().m_settings.m_nPort;
    m_pop3Page.m_strUserName = QByteArray::fromStdString(pView->Mailbox().m_settings.m_strUserName);
    m_pop3Page.m_strPassword = QByteArray::fromStdString(pView->Mailbox().m_settings.m_strPassword);
    m_pop3Page.m_nUpdateMinutes = pView->Mailbox().m_settings.m_nUpdateMinutes;
    m_pop3Page.m_strSecurity = QByteArray::fromStdString(pView->Mailbox().m_settings.m_strSecurity);
    m_pop3Page.m_strProtocol = QByteArray::fromStdString(pView->Mailbox().m_settings.m_strProtocol);

    m_stylePage.m_pView = pView;
    m_stylePage.m_crNormalApplied = m_stylePage.m_crNormalWorking = pView->Mailbox().m_settings.m_crNormal;
    m_stylePage.m_crMailApplied = m_stylePage.m_crMailWorking = pView->Mailbox().m_settings.m_crMail;
    m_stylePage.m_crPetApplied = m_stylePage.m_crPetWorking = pView->Mailbox().m_settings.m_crPet;

    m_otherPage.m_pView = pView;
    m_otherPage.m_bLaunchOnDoubleClick = pView->Mailbox().m_settings.m_bLaunchOnDoubleClick;
    m_otherPage.m_strApplication = QByteArray::fromStdString(pView->Mailbox().m_settings.m_strApplication);
    m_otherPage.m_bPetCheck = pView->Mailbox().m_settings.m_bPetCheck;
    m_otherPage.m_bPlaySound = pView->Mailbox().m_settings.m_bPlaySound;
    m_otherPage.m_strSoundFile = QByteArray::fromStdString(pView->Mailbox().m_settings.m_strSoundFile);
    m_otherPage.m_bNotify = pView->Mailbox().m_settings.m_bNotify;

    for (CPropertyPage* pPage :
         {static_cast<CPropertyPage*>(&m_stylePage), static_cast<CPropertyPage*>(&m_pop3Page),
          static_cast<CPropertyPage*>(&m_otherPage), static_cast<CPropertyPage*>(&m_aboutPage)}) {
        // A refused value is told like every other message of the program.
        pPage->m_showMessage = [pView](const QByteArray& text) {
            pView->Services().showMessage(text, false);
        };
        AddPage(pPage);
    }
}
