// The envelope's view, the menu's commands that add and remove a mailbox.
#include "app/PelmoraView.h"

#include "core/Translate.h"
#include "settings/MailboxList.h"
#include "settings/Settings.h"

#include <QFile>

void CPelmoraView::OnMailAdd()
{
    if (!m_services.askText || m_bExitPending)
        return;
    const std::optional<QString> typed =
        m_services.askText(window(), QString::fromUtf8(Tr("Name of the new mailbox:")));
    if (!typed || IsEnding())
        return;
    // The name becomes a file name, in the file system's encoding.
    const std::string name = QFile::encodeName(*typed).toStdString();
    const std::string problem = MailboxNameProblem(name, GetSettingsFilePath());
    if (!problem.empty()) {
        m_services.showMessage(QByteArray::fromStdString(problem), false, {});
        return;
    }
    const CMailboxFileChange created = CreateMailboxFile(name);
    if (!created.m_bDone) {
        m_services.showMessage(
            QByteArray::fromStdString(
                FormatText(Tr("The mailbox %s could not be made: %s"), {name, created.m_strError})),
            false, {});
        return;
    }
    Q_EMIT OpenRequested(QFile::decodeName(created.m_strPath.c_str()));
}

void CPelmoraView::OnMailRemove()
{
    if (!m_services.askYesNo || m_bExitPending || !IsInMailboxFolder(m_mailbox.SettingsPath()))
        return;
    const QString question = QString::fromUtf8(FormatText(
        Tr("Remove the mailbox %s? Its settings file is kept in the folder \"removed\"."),
        {m_mailbox.Name()}));
    if (!m_services.askYesNo(window(), question) || IsEnding())
        return;
    Q_EMIT RemoveRequested();
}
