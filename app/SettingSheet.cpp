// The settings sheet: Style, POP3, Other and About, each page working on its own copy.
#include "app/SettingSheet.h"

#include "app/PelmoraView.h"
#include "core/Translate.h"

CSettingSheet::CSettingSheet(CPelmoraView* pView, QWidget* pOwner)
    : CPropertySheet(QString::fromUtf8(Tr("Setting")), pOwner)
{
    m_pop3Page.m_pView = pView;
    m_pop3Page.m_strServer = QByteArray::fromStdString(pView->m_settings.m_strServer);
    m_pop3Page.m_nPort = pView->m_settings.m_nPort;
    m_pop3Page.m_strUserName = QByteArray::fromStdString(pView->m_settings.m_strUserName);
    m_pop3Page.m_strPassword = QByteArray::fromStdString(pView->m_settings.m_strPassword);
    m_pop3Page.m_nUpdateMinutes = pView->m_settings.m_nUpdateMinutes;
    m_pop3Page.m_strSecurity = QByteArray::fromStdString(pView->m_settings.m_strSecurity);
    m_pop3Page.m_strProtocol = QByteArray::fromStdString(pView->m_settings.m_strProtocol);

    m_stylePage.m_pView = pView;
    m_stylePage.m_crNormalApplied = m_stylePage.m_crNormalWorking = pView->m_settings.m_crNormal;
    m_stylePage.m_crMailApplied = m_stylePage.m_crMailWorking = pView->m_settings.m_crMail;
    m_stylePage.m_crPetApplied = m_stylePage.m_crPetWorking = pView->m_settings.m_crPet;

    m_otherPage.m_pView = pView;
    m_otherPage.m_bLaunchOnDoubleClick = pView->m_settings.m_bLaunchOnDoubleClick;
    m_otherPage.m_strApplication = QByteArray::fromStdString(pView->m_settings.m_strApplication);
    m_otherPage.m_bPetCheck = pView->m_settings.m_bPetCheck;
    m_otherPage.m_bPlaySound = pView->m_settings.m_bPlaySound;
    m_otherPage.m_strSoundFile = QByteArray::fromStdString(pView->m_settings.m_strSoundFile);
    m_otherPage.m_bNotify = pView->m_settings.m_bNotify;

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
