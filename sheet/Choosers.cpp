// The desktop's file and colour choosers as the settings pages use them.
#include "sheet/Choosers.h"

#include "core/Translate.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QSettings>
#include <QSysInfo>

namespace {

// A folder that can never exist (its parent is not a folder): Qt's settings read as empty
// there and are never written.
constexpr char kNowhere[] = "/dev/null/pelmora";

} // namespace

void KeepQtSharedSettingsAside()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromLatin1(kNowhere));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(kNowhere));
}

CFileChooser ProgramChooser()
{
    if (QSysInfo::kernelType() == QLatin1String("winnt"))
        return {QString::fromUtf8(Tr("exeﾌｧｲﾙ(*.exe)")), QStringLiteral("exe"),
                QStringLiteral("*.exe")};
    return {QString::fromUtf8(Tr("All files (*)")), QString(), QStringLiteral("*")};
}

std::optional<QString> ChooseFile(QWidget* pParent, const CFileChooser& chooser)
{
    QFileDialog dialog(pParent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(chooser.m_strFilter);
    dialog.setDefaultSuffix(chooser.m_strDefaultSuffix);
    dialog.setSizeGripEnabled(true);
    if (!chooser.m_strInitialName.isEmpty())
        dialog.selectFile(chooser.m_strInitialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<COLORREF> ChooseColor(QWidget* pParent, COLORREF initial)
{
    QColorDialog dialog(QColor(RedOf(initial), GreenOf(initial), BlueOf(initial)), pParent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QColor chosen = dialog.selectedColor();
    return MakeColor(chosen.red(), chosen.green(), chosen.blue());
}
