// The desktop's file and colour choosers as the settings pages use them.
#include "app/Choosers.h"

#include "core/Translate.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QSysInfo>

#include <array>

namespace {

constexpr int kCustomColors = 16;

// The custom colours of this run. The colour dialog keeps its own set, which Qt stores for the
// user between programs; it is swapped out while one of our choosers is open and put back
// afterwards, so ours start white and nothing of them outlives the run.
class CCustomColorSwap
{
public:
    CCustomColorSwap()
    {
        for (int i = 0; i < kCustomColors; ++i) {
            m_saved[i] = QColorDialog::customColor(i);
            QColorDialog::setCustomColor(i, RunColors()[i]);
        }
    }
    ~CCustomColorSwap()
    {
        for (int i = 0; i < kCustomColors; ++i) {
            RunColors()[i] = QColorDialog::customColor(i);
            QColorDialog::setCustomColor(i, m_saved[i]);
        }
    }
    CCustomColorSwap(const CCustomColorSwap&) = delete;
    CCustomColorSwap& operator=(const CCustomColorSwap&) = delete;

private:
    static std::array<QColor, kCustomColors>& RunColors()
    {
        static std::array<QColor, kCustomColors> colors = [] {
            std::array<QColor, kCustomColors> white;
            white.fill(QColor(Qt::white));
            return white;
        }();
        return colors;
    }

    std::array<QColor, kCustomColors> m_saved;
};

} // namespace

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
    const CCustomColorSwap customColors;
    QColorDialog dialog(QColor(RedOf(initial), GreenOf(initial), BlueOf(initial)), pParent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QColor chosen = dialog.selectedColor();
    return MakeColor(chosen.red(), chosen.green(), chosen.blue());
}
