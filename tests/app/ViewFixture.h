// A frame and its view over a settings file in a temporary folder, with the outside world
// replaced by a recording stand-in, and helpers to drive the settings sheet: shared by the
// widget tests of the view's mouse, menu and settings sheet.
#pragma once

#include "app/MainFrame.h"
#include "app/PelmoraView.h"
#include "sheet/SettingSheet.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The view's settings at the moment of one save: the order of the pages' applies shows in them.
struct CSavedSnapshot
{
    COLORREF m_crNormal = 0;
    qint32 m_nPort = 0;
    qint32 m_bPlaySound = 0;
};

// One write of the password to the store: which save asked (its index in CWorld::m_saves, the
// save that is still running) and the settings file as it stood at that moment.
struct CStoreWrite
{
    qsizetype m_nSave = 0;
    QByteArray m_file;
};

// Everything the view did to the outside world, and what the next query and choosers answer.
struct CWorld
{
    qint32 m_nNextCount = 0;
    int m_nQueries = 0;
    QList<QPair<QByteArray, bool>> m_messages;
    QByteArray m_storedSecret;
    // What the store is like: NotFound (works, empty at first), Locked or Unavailable.
    SecretStatus m_storeState = SecretStatus::NotFound;
    // The session's real keyring instead of the recording store.
    bool m_bRealKeyring = false;
    QList<CSavedSnapshot> m_saves;  // one for every save, in order
    QList<CStoreWrite> m_storeWrites;
    QString m_strSettingsPath;      // where the saves write (set by CViewFixture)
    std::optional<COLORREF> m_nextColor;
    QList<COLORREF> m_colorStarts;
    std::optional<QString> m_nextFile;
    QList<QString> m_fileFilters;
    QList<QString> m_fileSuffixes;
    QString m_strAutostartConfig = QStringLiteral("/tmp/My Pelmora.ini"); // in the entry's Exec
    // What the next query finds new (answered only when asked), what each query asked for,
    // the notices shown with their actions, and the command lines launched.
    std::int32_t m_nNextNew = -1;
    std::vector<CNewMessageHeaders> m_nextHeaders;
    QList<CMailQuery> m_queries;
    QList<CMailNotice> m_notices;
    QList<std::function<void()>> m_noticeActions;
    QList<QByteArray> m_launched;
    QList<QString> m_sounds; // the sound files played
    // What the next text box and yes-or-no question answer, and what they were asked.
    std::optional<QString> m_nextText;
    bool m_bNextYes = false;
    QStringList m_prompts;
    QStringList m_questions;
    QList<QByteArray> m_removedAccounts; // the store's accounts forgotten, in order

    CViewServices Services();
    // Checks answered from the fields above.
    CQueryFunction Query();
    // The recording store, or the session's keyring when m_bRealKeyring.
    std::unique_ptr<ISecretStore> MakeStore();
};

struct CViewFixture
{
    explicit CViewFixture(const QByteArray& ini = QByteArray(),
                          SecretStatus storeState = SecretStatus::NotFound,
                          bool bRealKeyring = false);
    CPelmoraView& View() { return *m_pFrame->View(); }

    QTemporaryDir m_dir;
    QString m_strPath;
    CWorld m_world;
    std::unique_ptr<ISecretStore> m_pStore;
    std::unique_ptr<CMailbox> m_pMailbox; // outlives the frame, as in the program
    std::unique_ptr<CMainFrame> m_pFrame;
};

// The controls of the sheet's pages, once their windows exist.
QLineEdit* Pop3Edit(CSettingSheet& sheet, int nID);
QCheckBox* OtherBox(CSettingSheet& sheet, int nID);
QLineEdit* OtherEdit(CSettingSheet& sheet, int nID);

// Runs the view's "setting..." command; `act` runs on the open sheet inside its modal loop,
// which is closed afterwards if `act` left it open.
void RunSheet(CPelmoraView& view, const std::function<void(CSettingSheet&)>& act);
