// The settings page of the double-click program, the PostPet scan, the arrival sound, the
// desktop notification and the start at login.
#include "sheet/OtherPage.h"

#include "core/Translate.h"
#include "sheet/Choosers.h"
#include "sheet/SheetContext.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

// Edits a mailbox's launch, pet scan, sound and notification settings through the page's own
// members, and applies the start-at-login switch to the desktop instead of to those settings.
// OnInitDialog builds the controls, shows the members in them and then enables or disables the
// ones that depend on a box. A click on a box takes the controls back into the members, and
// OnApply takes them once more before it copies them to the mailbox and saves. m_pContext must be
// set before OnInitDialog runs, and the mailbox's values must already be in the members to be
// shown.
COtherPage::COtherPage() : CPropertyPage(QString::fromUtf8(Tr("Other")), 213, 84)
{
}

bool COtherPage::OnInitDialog()
{
    // The number set as the object name is what Control() searches for, so an ID may be used for
    // one control only.
    const auto name = [](QWidget* pControl, int nID) {
        pControl->setObjectName(QString::number(nID));
        return pControl;
    };
    const auto edit = [this, &name](int nID, int y) {
        auto* pEdit = new QLineEdit(this);
        name(pEdit, nID);
        Place(pEdit, 65, y, 119, 13);
        // textChanged also fires when code sets the text, so a path filled in after browsing
        // counts as a change just as typing does.
        connect(pEdit, &QLineEdit::textChanged, this, [this] { SetModified(true); });
    };
    const auto button = [this, &name](int nID, int y, void (COtherPage::*pHandler)()) {
        auto* pButton = new QPushButton(QString::fromUtf8(Tr("file...")), this);
        name(pButton, nID);
        // In a dialog a push button is auto-default unless told otherwise, and Enter could then
        // open a file chooser.
        pButton->setAutoDefault(false);
        Place(pButton, 190, y, 21, 14);
        connect(pButton, &QPushButton::clicked, this, pHandler);
    };
    const auto check = [this, &name](int nID, const char* pszText, int y, int cx,
                                     void (COtherPage::*pHandler)()) {
        auto* pBox = new QCheckBox(QString::fromUtf8(pszText), this);
        name(pBox, nID);
        Place(pBox, 2, y, cx, 10);
        // A click ticks or clears the box; the third state is only ever shown for a stored 2.
        connect(pBox, &QCheckBox::clicked, pBox, [pBox] { pBox->setTristate(false); });
        // Connected after the tristate reset, so the handler runs second. clicked is not emitted
        // when code sets the state, so showing the members does not start the handlers.
        connect(pBox, &QCheckBox::clicked, this, pHandler);
    };
    // Created in the tab order of the template.
    edit(IDC_APPLICATION, 4);
    button(IDC_BROWSE_APPLICATION, 3, &COtherPage::OnBrowseApplication);
    check(IDC_ON_DOUBLE_CLICK, Tr("On Double Click"), 6, 58, &COtherPage::OnDoubleClickCheck);
    check(IDC_PET_CHECK, Tr("PostPet Check"), 23, 54, &COtherPage::OnPetCheck);
    check(IDC_MAIL_SOUND, Tr("Mail Sound"), 40, 48, &COtherPage::OnMailSoundCheck);
    edit(IDC_SOUND_FILE, 38);
    button(IDC_BROWSE_SOUND, 37, &COtherPage::OnBrowseSound);
    check(IDC_NOTIFY, Tr("Notify me of new mail"), 56, 150, &COtherPage::OnNotifyCheck);
    check(IDC_START_AT_LOGIN, Tr("Start at login"), 72, 80, &COtherPage::OnStartAtLoginCheck);
    // The tick comes from the desktop's present state, not from the mailbox, so it has to be read
    // before UpdateData(false) shows it. Without a reader the box is empty; without a setter it is
    // disabled.
    const auto& isEnabled = m_pContext->m_isAutostartEnabled;
    m_bStartAtLogin = isEnabled && isEnabled() ? 1 : 0;
    Control(IDC_START_AT_LOGIN)->setEnabled(bool(m_pContext->m_setAutostart));
    for (QWidget* pChild : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        pChild->show();

    CPropertyPage::OnInitDialog();
    UpdateData(false);
    // Follows the showing, because a flag outside 0 to 2 is reset to 0 there: a stored 5 gives an
    // empty box and a disabled edit.
    ApplyEnablingRules();
    return true;
}

// Gives null for an ID without a control, which is the case for all of them until OnInitDialog has
// created them. The callers here use the result unchecked.
QWidget* COtherPage::Control(int nID) const
{
    return findChild<QWidget*>(QString::number(nID), Qt::FindDirectChildrenOnly);
}

// Runs in both directions, as `dx` decides. The casts need each ID to belong to the control type
// named here, or they yield null.
void COtherPage::DoDataExchange(CDataExchange& dx)
{
    dx.Text(qobject_cast<QLineEdit*>(Control(IDC_APPLICATION)), m_strApplication);
    dx.Check(qobject_cast<QCheckBox*>(Control(IDC_PET_CHECK)), m_bPetCheck);
    dx.Check(qobject_cast<QCheckBox*>(Control(IDC_ON_DOUBLE_CLICK)), m_bLaunchOnDoubleClick);
    dx.Check(qobject_cast<QCheckBox*>(Control(IDC_MAIL_SOUND)), m_bPlaySound);
    dx.Text(qobject_cast<QLineEdit*>(Control(IDC_SOUND_FILE)), m_strSoundFile);
    dx.Check(qobject_cast<QCheckBox*>(Control(IDC_NOTIFY)), m_bNotify);
    dx.Check(qobject_cast<QCheckBox*>(Control(IDC_START_AT_LOGIN)), m_bStartAtLogin);
}

// Reads the members, not the boxes, so they must be up to date. A flag of 2 counts as on. A
// disabled edit keeps its text, and that text is still taken and saved.
void COtherPage::ApplyEnablingRules()
{
    const bool bLaunch = m_bLaunchOnDoubleClick != 0;
    Control(IDC_APPLICATION)->setEnabled(bLaunch);
    Control(IDC_BROWSE_APPLICATION)->setEnabled(bLaunch);
    const bool bSound = m_bPlaySound != 0;
    Control(IDC_SOUND_FILE)->setEnabled(bSound);
    Control(IDC_BROWSE_SOUND)->setEnabled(bSound);
}

void COtherPage::OnPetCheck()
{
    UpdateData(true);
    SetModified(true);
}

void COtherPage::OnDoubleClickCheck()
{
    // Has to come first: ApplyEnablingRules would otherwise act on the flag from before the click.
    UpdateData(true);
    ApplyEnablingRules();
    SetModified(true);
}

void COtherPage::OnStartAtLoginCheck()
{
    // Only the member changes here; the login entry is left alone until OnApply.
    UpdateData(true);
    SetModified(true);
}

void COtherPage::OnNotifyCheck()
{
    UpdateData(true);
    SetModified(true);
}

void COtherPage::OnMailSoundCheck()
{
    UpdateData(true);
    ApplyEnablingRules();
    SetModified(true);
}

CFileChooser COtherPage::ApplicationChooser()
{
    return ProgramChooser();
}

CFileChooser COtherPage::SoundChooser()
{
    return {QString::fromUtf8(Tr("wavﾌｧｲﾙ(*.wav)")), QStringLiteral("wav"),
            QStringLiteral("*.wav")};
}

void COtherPage::OnBrowseApplication()
{
    Browse(ApplicationChooser(), m_strApplication);
}

void COtherPage::OnBrowseSound()
{
    Browse(SoundChooser(), m_strSoundFile);
}

void COtherPage::Browse(const CFileChooser& chooser, QByteArray& member)
{
    const auto& choose = m_pContext->m_chooseFile;
    // A context without a chooser is treated like a cancelled one: the member and the modified
    // state stay as they were.
    const std::optional<QString> chosen = choose ? choose(this, chooser) : std::nullopt;
    if (!chosen)
        return;
    member = chosen->toUtf8();
    SetModified(true);
    UpdateData(false);
}

bool COtherPage::OnApply()
{
    if (!UpdateData(true))
        return false;
    m_pContext->m_pMailbox->m_settings.m_bLaunchOnDoubleClick = m_bLaunchOnDoubleClick;
    m_pContext->m_pMailbox->m_settings.m_strApplication = m_strApplication.toStdString();
    m_pContext->m_pMailbox->m_settings.m_bPetCheck = m_bPetCheck;
    m_pContext->m_pMailbox->m_settings.m_bPlaySound = m_bPlaySound;
    m_pContext->m_pMailbox->m_settings.m_strSoundFile = m_strSoundFile.toStdString();
    m_pContext->m_pMailbox->m_settings.m_bNotify = m_bNotify;
    m_pContext->m_save();
    const CSheetContext& context = *m_pContext;
    const bool wanted = m_bStartAtLogin != 0;
    QString reason;
    // The desktop is asked again, and the setter runs only when its answer differs from the box: a
    // ticked box with the entry present writes nothing. Both callbacks must exist for this.
    if (context.m_setAutostart && context.m_isAutostartEnabled &&
        context.m_isAutostartEnabled() != wanted && !context.m_setAutostart(wanted, &reason)) {
        QByteArray text = wanted ? Tr("Pelmora could not write its start-at-login entry.")
                                 : Tr("Pelmora could not remove its start-at-login entry.");
        // The reason, when there is one the user can act on (a name the entry cannot hold).
        if (!reason.isEmpty())
            text += "\n\n" + reason.toUtf8();
        // A failure is reported but does not stop the apply, since the mailbox's settings are
        // saved by now.
        context.m_showMessage(text);
    }
    return CPropertyPage::OnApply();
}
