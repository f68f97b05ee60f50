// The settings sheet: Style, POP3, Other and About, each page working on its own copy.
#include "sheet/SettingSheet.h"

#include "core/Translate.h"

#include <utility>

// Copies the mailbox's settings into the pages' members and adds the pages as tabs. Edits stay in
// those copies, so a cancelled sheet leaves the settings alone; a page reaches the mailbox through
// its pointer to m_context, which lives as long as the sheet. The context's mailbox must not be
// null.
CSettingSheet::CSettingSheet(CSheetContext context, QWidget* pOwner)
    : CPropertySheet(QString::fromUtf8(Tr("Setting")), pOwner), m_context(std::move(context))
{
    // With several mailboxes the title says whose settings these are.
    if (!m_context.m_strName.isEmpty())
        setWindowTitle(windowTitle() + QStringLiteral(" \u2014 ") + m_context.m_strName);
    const CSettings& settings = m_context.m_pMailbox->m_settings;
    m_pop3Page.m_pContext = &m_context;
    m_pop3Page.m_strServer = QByteArray::fromStdString(settings.m_strServer);
    m_pop3Page.m_nPort = settings.m_nPort;
    m_pop3Page.m_strUserName = QByteArray::fromStdString(settings.m_strUserName);
    m_pop3Page.m_strPassword = QByteArray::fromStdString(settings.m_strPassword);
    m_pop3Page.m_nUpdateMinutes = settings.m_nUpdateMinutes;
    m_pop3Page.m_strSecurity = QByteArray::fromStdString(settings.m_strSecurity);
    m_pop3Page.m_strProtocol = QByteArray::fromStdString(settings.m_strProtocol);
    m_pop3Page.m_strTokenCommand = QByteArray::fromStdString(settings.m_strTokenCommand);
    m_pop3Page.m_strOnlineAccount = QByteArray::fromStdString(settings.m_strOnlineAccount);

    m_stylePage.m_pContext = &m_context;
    // Both sets start out equal, so applying without having picked a colour writes back the same
    // values.
    m_stylePage.m_crNormalApplied = m_stylePage.m_crNormalWorking = settings.m_crNormal;
    m_stylePage.m_crMailApplied = m_stylePage.m_crMailWorking = settings.m_crMail;
    m_stylePage.m_crPetApplied = m_stylePage.m_crPetWorking = settings.m_crPet;

    m_otherPage.m_pContext = &m_context;
    m_otherPage.m_bLaunchOnDoubleClick = settings.m_bLaunchOnDoubleClick;
    m_otherPage.m_strApplication = QByteArray::fromStdString(settings.m_strApplication);
    m_otherPage.m_bPetCheck = settings.m_bPetCheck;
    m_otherPage.m_bPlaySound = settings.m_bPlaySound;
    m_otherPage.m_strSoundFile = QByteArray::fromStdString(settings.m_strSoundFile);
    m_otherPage.m_bNotify = settings.m_bNotify;

    // The order here fixes the tab indexes, and kPop3Page = 1 depends on it. The casts give the
    // braced list a single element type, which the loop needs.
    for (CPropertyPage* pPage :
         {static_cast<CPropertyPage*>(&m_stylePage), static_cast<CPropertyPage*>(&m_pop3Page),
          static_cast<CPropertyPage*>(&m_otherPage), static_cast<CPropertyPage*>(&m_aboutPage)}) {
        // A refused value is told like every other message of the program.
        if (m_context.m_showMessage)
            pPage->m_showMessage = m_context.m_showMessage;
        // Adding a page makes the stack widget its parent. As members, the pages are destroyed
        // before the base class deletes its child widgets, and they leave that parent as they go,
        // so none is deleted twice.
        AddPage(pPage);
    }
}
