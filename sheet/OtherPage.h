// The settings page of the double-click program, the PostPet scan, the arrival sound, the
// desktop notification and the start at login.
#pragma once

#include "sheet/PropertyPage.h"

#include <QByteArray>

struct CSheetContext;
class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QPushButton;
struct CFileChooser;

// Template 139, "Other".
class COtherPage : public CPropertyPage
{
    Q_OBJECT

public:
    static constexpr int IDC_BROWSE_APPLICATION = 1010;
    static constexpr int IDC_APPLICATION = 1011;
    static constexpr int IDC_SOUND_FILE = 1012;
    static constexpr int IDC_BROWSE_SOUND = 1013;
    static constexpr int IDC_ON_DOUBLE_CLICK = 1015;
    static constexpr int IDC_PET_CHECK = 1016;
    static constexpr int IDC_MAIL_SOUND = 1017;
    static constexpr int IDC_START_AT_LOGIN = 1018;
    static constexpr int IDC_NOTIFY = 1019;

    COtherPage();

    const CSheetContext* m_pContext = nullptr;
    QByteArray m_strApplication;
    qint32 m_bPetCheck = 0;
    qint32 m_bLaunchOnDoubleClick = 0;
    qint32 m_bPlaySound = 0;
    QByteArray m_strSoundFile;
    qint32 m_bNotify = 0;
    // Whether the desktop starts Pelmora at login: read from the autostart entry's presence.
    qint32 m_bStartAtLogin = 0;

    bool OnApply() override;

    void OnBrowseApplication();
    void OnBrowseSound();
    void OnPetCheck();
    void OnDoubleClickCheck();
    void OnMailSoundCheck();
    void OnStartAtLoginCheck();
    void OnNotifyCheck();

    // A control of the page (IDC_...), once the page's window exists.
    [[nodiscard]] QWidget* Control(int nID) const;

    // What the two file choosers ask for. The mail program's chooser keeps an "exe" filter
    // only where programs end in .exe; elsewhere it shows all files and adds no extension.
    [[nodiscard]] static CFileChooser ApplicationChooser();
    [[nodiscard]] static CFileChooser SoundChooser();

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;

private:
    void ApplyEnablingRules();
    void Browse(const CFileChooser& chooser, QByteArray& member);
};
