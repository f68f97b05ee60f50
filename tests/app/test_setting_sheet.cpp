// The settings sheet without a real display: pages and their texts, Apply and OK with the
// order of the applies and the writes of the file, Cancel after Apply, the check after OK, the
// timers, the secret store's message and the end of the program while the sheet is open.
#include "desktop/Autostart.h"
#include "sheet/SettingSheet.h"
#include "tests/app/RunCheck.h"
#include "tests/app/ViewFixture.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace TestSupport;

namespace {

const COLORREF kNormal = MakeColor(220, 220, 255);
const COLORREF kMail = MakeColor(128, 128, 255);

} // namespace

class TestSettingSheet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void PagesInTabOrderWithTheirTexts();
    void OkAtOnceAppliesStyleChecksOnce();
    void ApplyOrderAndWritesPerOpenedPage();
    void ApplyEnabling();
    void CancelKeepsWhatApplyApplied();
    void CloseBoxAndCancelRunNoCheck();
    void TimersGoOnAndPop3ApplyRestartsTheCheckTimer();
    void NoSecretStoreIsToldOnce_data();
    void NoSecretStoreIsToldOnce();
    void StartAtLoginRefusalIsTold_data();
    void StartAtLoginRefusalIsTold();
    void ExitWhileTheSheetIsOpen();
    void FirstStartAsksForTheServer_data();
    void FirstStartAsksForTheServer();
    void TypedPasswordServesCheck();
};

void TestSettingSheet::PagesInTabOrderWithTheirTexts()
{
    CViewFixture fixture;
    CSettingSheet sheet(fixture.View().SheetContext(), fixture.m_pFrame.get());
    sheet.ShowFirstPage();
    QCOMPARE(sheet.windowTitle(), QStringLiteral("Setting"));
    const QTabBar* pTabs = sheet.findChild<QTabBar*>();
    QStringList captions;
    for (int i = 0; i < pTabs->count(); ++i)
        captions << pTabs->tabText(i);
    QCOMPARE(captions, (QStringList{"Style", "POP3", "Other", "About"}));
    QCOMPARE(sheet.GetActivePage(), &sheet.m_stylePage);
    QVERIFY(!sheet.m_pop3Page.HasWindow());

    for (int i = 1; i < 4; ++i)
        QVERIFY(sheet.SetActivePage(i));
    const auto texts = [](QWidget& page) {
        QStringList list;
        for (const QLabel* pLabel : page.findChildren<QLabel*>())
            if (!pLabel->text().isEmpty())
                list << pLabel->text();
        for (const QAbstractButton* pButton : page.findChildren<QAbstractButton*>())
            list << pButton->text();
        return list;
    };
    QCOMPARE(texts(sheet.m_stylePage), (QStringList{"Normal Color", "Mail Color", "PostPet Color",
                                                    "setting...", "setting...", "setting..."}));
    QCOMPARE(texts(sheet.m_pop3Page),
             (QStringList{"POP3 Server Name", "User Name", "Sign in with", "Port Number",
                          "Update Time", "Security", "Protocol", "Password", "minute(s)"}));
    QCOMPARE(texts(sheet.m_otherPage),
             (QStringList{"file...", "On Double Click", "PostPet Check", "Mail Sound", "file...",
                          "Notify me of new mail", "Start at login"}));
    QCOMPARE(texts(sheet.m_aboutPage),
             (QStringList{"Pelmora Version 0.71",
                          "Release " PELMORA_VERSION ", built with Qt for Linux", "2001/10/05"}));
    for (const QLabel* pLabel : sheet.m_aboutPage.findChildren<QLabel*>())
        QVERIFY2(pLabel->fontMetrics().horizontalAdvance(pLabel->text()) <= pLabel->width(),
                 qPrintable(pLabel->text() + " does not fit its box"));
    QVERIFY(!sheet.m_aboutPage.findChild<QLabel*>()->pixmap().isNull());
    QCOMPARE(Pop3Edit(sheet, CPop3Page::IDC_PASSWORD)->echoMode(), QLineEdit::Password);

    // Tab moves through the POP3 page's fields from top to bottom (those that take it and show).
    QList<QWidget*> chain;
    QWidget* pNext = Pop3Edit(sheet, CPop3Page::IDC_POP3_SERVER);
    for (int i = 0; i < 100 && chain.size() < 8; ++i, pNext = pNext->nextInFocusChain())
        if ((pNext->focusPolicy() & Qt::TabFocus) && pNext->isVisibleTo(&sheet.m_pop3Page))
            chain << pNext;
    QCOMPARE(chain, (QList<QWidget*>{
                        Pop3Edit(sheet, CPop3Page::IDC_POP3_SERVER), sheet.m_pop3Page.ProtocolBox(),
                        Pop3Edit(sheet, CPop3Page::IDC_PORT_NUMBER), sheet.m_pop3Page.SecurityBox(),
                        Pop3Edit(sheet, CPop3Page::IDC_USER_NAME), sheet.m_pop3Page.SignInBox(),
                        Pop3Edit(sheet, CPop3Page::IDC_PASSWORD),
                        Pop3Edit(sheet, CPop3Page::IDC_UPDATE_TIME)}));
}

void TestSettingSheet::OkAtOnceAppliesStyleChecksOnce()
{
    CViewFixture fixture;
    CPelmoraView& view = fixture.View();
    fixture.m_world.m_nNextCount = 2;
    RunCheck(view);
    QCOMPARE(view.Mailbox().State().m_crCurrent, kMail);
    fixture.m_world.m_saves.clear();
    QFile::remove(fixture.m_strPath);

    int queriesWhileOpen = -1;
    RunSheet(view, [&](CSettingSheet& sheet) {
        queriesWhileOpen = fixture.m_world.m_nQueries;
        sheet.OkButton()->click();
        // The envelope shows the normal colour although mail waits, until the next check.
        QCOMPARE(view.Mailbox().State().m_crCurrent, kNormal);
        QCOMPARE(view.Picture().pixel(30, 30), qRgb(220, 220, 255));
    });
    QCOMPARE(queriesWhileOpen, 1);
    QCOMPARE(fixture.m_world.m_saves.size(), 1); // only the Style page has a window
    QVERIFY(QFile::exists(fixture.m_strPath));
    QTRY_VERIFY(!view.IsCycleRunning());
    QCOMPARE(fixture.m_world.m_nQueries, 2); // exactly one check after OK
    QCOMPARE(view.Mailbox().State().m_crCurrent, kMail);
    QVERIFY(!view.OpenSheet());
}

void TestSettingSheet::ApplyOrderAndWritesPerOpenedPage()
{
    CViewFixture fixture;
    CPelmoraView& view = fixture.View();
    fixture.m_world.m_saves.clear();
    fixture.m_world.m_storeWrites.clear();
    const COLORREF crChosen = MakeColor(1, 2, 3);
    RunSheet(view, [&](CSettingSheet& sheet) {
        fixture.m_world.m_nextColor = crChosen;
        sheet.m_stylePage.Button(CStylePage::IDC_NORMAL_COLOR)->click();
        QVERIFY(sheet.SetActivePage(2)); // Other before POP3: the apply order is the tabs'
        OtherBox(sheet, COtherPage::IDC_MAIL_SOUND)->click();
        QVERIFY(sheet.SetActivePage(1));
        Pop3Edit(sheet, CPop3Page::IDC_PORT_NUMBER)->setText(QStringLiteral("2110"));
        QVERIFY(sheet.OnApplyNow());
        QVERIFY(sheet.isVisible());
        QVERIFY(!sheet.ApplyButton()->isEnabled());
        QCOMPARE(fixture.m_world.m_saves.size(), 3); // one save per opened page
        // OK after Apply applies every opened page once more.
        sheet.OkButton()->click();
    });
    // Each page saves as it applies, in the tabs' order: Style (the new colour, the old port
    // and sound), POP3 (the new port), Other (the sound); OK saves each page once more.
    const QList<CSavedSnapshot>& saves = fixture.m_world.m_saves;
    QCOMPARE(saves.size(), 6);
    const QList<QPair<qint32, qint32>> portAndSound = {{110, 0},  {2110, 0}, {2110, 1},
                                                       {2110, 1}, {2110, 1}, {2110, 1}};
    for (qsizetype i = 0; i < saves.size(); ++i) {
        QCOMPARE(saves[i].m_crNormal, crChosen);
        QCOMPARE(saves[i].m_nPort, portAndSound[i].first);
        QCOMPARE(saves[i].m_bPlaySound, portAndSound[i].second);
    }
    // The store is asked once, by the first save (after that the password is no news), and
    // only once that save has written the file.
    const QList<CStoreWrite>& writes = fixture.m_world.m_storeWrites;
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes[0].m_nSave, 0);
    QVERIFY(writes[0].m_file.contains("normal color R=1\nnormal color G=2\nnormal color B=3\n"));
    QVERIFY(writes[0].m_file.contains("port number=110\n"));
    const QByteArray file = ReadFile(fixture.m_strPath);
    QVERIFY(file.contains("port number=2110\n"));
    QVERIFY(file.contains("normal color R=1\nnormal color G=2\nnormal color B=3\n"));
    QVERIFY(file.contains("play sound=1\n"));
}

void TestSettingSheet::ApplyEnabling()
{
    CViewFixture fixture("[OTHER]\napplication=/usr/bin/mailer\n");
    CSettingSheet sheet(fixture.View().SheetContext(), fixture.m_pFrame.get());
    sheet.ShowFirstPage();
    QVERIFY(!sheet.ApplyButton()->isEnabled()); // Style never enables it by being shown
    QVERIFY(sheet.SetActivePage(3));
    QVERIFY(!sheet.ApplyButton()->isEnabled()); // nor does About
    QVERIFY(sheet.SetActivePage(1));
    QVERIFY(sheet.ApplyButton()->isEnabled()); // POP3 fills its port and interval
    QVERIFY(sheet.OnApplyNow());
    QVERIFY(!sheet.ApplyButton()->isEnabled());
    QVERIFY(sheet.SetActivePage(0));
    QVERIFY(sheet.SetActivePage(1)); // shown again: nothing changes
    QVERIFY(!sheet.ApplyButton()->isEnabled());
    QVERIFY(sheet.SetActivePage(2)); // a path that is not empty counts as a change
    QVERIFY(sheet.ApplyButton()->isEnabled());

    CViewFixture empty;
    CSettingSheet other(empty.View().SheetContext(), empty.m_pFrame.get());
    other.ShowFirstPage();
    QVERIFY(other.SetActivePage(2));
    QVERIFY(!other.ApplyButton()->isEnabled()); // both paths empty
    OtherBox(other, COtherPage::IDC_PET_CHECK)->click();
    QVERIFY(other.ApplyButton()->isEnabled());
}

void TestSettingSheet::CancelKeepsWhatApplyApplied()
{
    CViewFixture fixture;
    CPelmoraView& view = fixture.View();
    RunSheet(view, [&](CSettingSheet& sheet) {
        QVERIFY(sheet.SetActivePage(1));
        Pop3Edit(sheet, CPop3Page::IDC_POP3_SERVER)->setText(QStringLiteral("pop.example.org"));
        QVERIFY(sheet.OnApplyNow());
        Pop3Edit(sheet, CPop3Page::IDC_POP3_SERVER)->setText(QStringLiteral("dropped.example"));
        fixture.m_world.m_nextColor = MakeColor(9, 9, 9);
        QVERIFY(sheet.SetActivePage(0));
        sheet.m_stylePage.Button(CStylePage::IDC_MAIL_COLOR)->click();
        sheet.CancelButton()->click();
    });
    QCOMPARE(view.Mailbox().m_settings.m_strServer, QByteArray("pop.example.org"));
    QCOMPARE(view.Mailbox().m_settings.m_crMail, kMail);
    const QByteArray file = ReadFile(fixture.m_strPath);
    QVERIFY(file.contains("pop3 server=pop.example.org\n"));
    QVERIFY(file.contains("mail color R=128\n"));
    QCOMPARE(fixture.m_world.m_nQueries, 0);
}

void TestSettingSheet::CloseBoxAndCancelRunNoCheck()
{
    CViewFixture fixture;
    CPelmoraView& view = fixture.View();
    RunSheet(view, [](CSettingSheet& sheet) { sheet.close(); });
    RunSheet(view, [](CSettingSheet& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); });
    QCOMPARE(fixture.m_world.m_nQueries, 0);
    QVERIFY(fixture.m_world.m_saves.isEmpty());
}

void TestSettingSheet::TimersGoOnAndPop3ApplyRestartsTheCheckTimer()
{
    CViewFixture fixture("[POP3]\nupdate=7\n");
    CPelmoraView& view = fixture.View();
    RunSheet(view, [&](CSettingSheet& sheet) {
        QVERIFY(view.IsTimerActive(CPelmoraView::IDT_CHECK));
        // A periodic check can run while the sheet is open.
        view.OnTimer(CPelmoraView::IDT_CHECK);
        QTRY_COMPARE(fixture.m_world.m_nQueries, 1);
        QTRY_VERIFY(!view.IsCycleRunning());
        QVERIFY(sheet.isVisible());
        QVERIFY(sheet.SetActivePage(1));
        Pop3Edit(sheet, CPop3Page::IDC_UPDATE_TIME)->setText(QStringLiteral("3"));
        QVERIFY(sheet.OnApplyNow());
        QCOMPARE(view.TimerInterval(CPelmoraView::IDT_CHECK), 180000);
        QVERIFY(view.IsTimerActive(CPelmoraView::IDT_CHECK));
        sheet.CancelButton()->click();
    });
    QCOMPARE(view.Mailbox().m_settings.m_nUpdateMinutes, 3);
}

void TestSettingSheet::NoSecretStoreIsToldOnce_data()
{
    QTest::addColumn<SecretStatus>("store");
    QTest::addColumn<QByteArray>("told");
    QTest::addColumn<PasswordStorage>("kept");
    QTest::newRow("no secret store")
        << SecretStatus::Unavailable << QByteArray("No secret store") << PasswordStorage::NotStored;
    QTest::newRow("keyring stays locked (prompt dismissed)")
        << SecretStatus::Locked
        << QByteArray("The keyring stayed locked, so the POP3 password "
                      "was not saved")
        << PasswordStorage::Locked;
}

void TestSettingSheet::NoSecretStoreIsToldOnce()
{
    QFETCH(SecretStatus, store);
    QFETCH(QByteArray, told);
    QFETCH(PasswordStorage, kept);
    CViewFixture fixture(QByteArray(), store);
    CPelmoraView& view = fixture.View();
    RunSheet(view, [](CSettingSheet& sheet) {
        QVERIFY(sheet.SetActivePage(1));
        Pop3Edit(sheet, CPop3Page::IDC_PASSWORD)->setText(QStringLiteral("typed"));
        sheet.OkButton()->click(); // two writes: Style and POP3
    });
    // One message from the saves; the check after OK does not repeat it.
    const auto& messages = fixture.m_world.m_messages;
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].first.startsWith(told), messages[0].first.constData());
    QCOMPARE(view.PasswordKept(), kept);
    // The typed password serves this session; nothing reached the store or the file.
    QCOMPARE(view.Mailbox().m_settings.m_strPassword, std::string("typed"));
    QVERIFY(fixture.m_world.m_storedSecret.isEmpty());
    QVERIFY(!TestSupport::ReadFile(fixture.m_strPath).contains("typed"));
    RunSheet(view, [](CSettingSheet& sheet) { sheet.OkButton()->click(); });
    QCOMPARE(messages.size(), 1);
}

void TestSettingSheet::StartAtLoginRefusalIsTold_data()
{
    QTest::addColumn<QString>("config");   // the settings path the entry would start with
    QTest::addColumn<bool>("blockFolder"); // a file where the autostart folder should be
    QTest::addColumn<QByteArray>("message");
    const QByteArray cannotWrite = "Pelmora could not write its start-at-login entry.";
    QTest::newRow("control character in the settings path")
        << QStringLiteral("/tmp/My\x01Pelmora.ini") << false
        << cannotWrite + "\n\nThe program's or the settings file's name holds a control "
                         "character, which a start-at-login entry cannot hold.";
    QTest::newRow("autostart folder cannot be made")
        << QStringLiteral("/tmp/My Pelmora.ini") << true << cannotWrite;
}

// Ticking "Start at login" and pressing OK when the entry cannot be written: the user is told
// why (when there is a reason to tell), nothing is written, and the box reads unticked again.
void TestSettingSheet::StartAtLoginRefusalIsTold()
{
    QFETCH(QString, config);
    QFETCH(bool, blockFolder);
    QFETCH(QByteArray, message);
    QTemporaryDir home;
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    if (blockFolder)
        QVERIFY(WriteFile(home.filePath(QStringLiteral("autostart")), "not a folder\n"));
    CViewFixture fixture;
    fixture.m_world.m_strAutostartConfig = config;
    RunSheet(fixture.View(), [&](CSettingSheet& sheet) {
        QVERIFY(sheet.SetActivePage(2));
        OtherBox(sheet, COtherPage::IDC_START_AT_LOGIN)->click();
        sheet.OkButton()->click();
    });
    QCOMPARE(fixture.m_world.m_messages.size(), 1);
    QCOMPARE(fixture.m_world.m_messages[0].first, message);
    QCOMPARE(fixture.m_world.m_messages[0].second, false);
    QVERIFY(!IsAutostartEnabled());
    RunSheet(fixture.View(), [&](CSettingSheet& sheet) {
        QVERIFY(sheet.SetActivePage(2));
        QVERIFY(!OtherBox(sheet, COtherPage::IDC_START_AT_LOGIN)->isChecked());
    });
    if (before.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", before);
}

void TestSettingSheet::ExitWhileTheSheetIsOpen()
{
    CViewFixture fixture;
    CPelmoraView& view = fixture.View();
    QSignalSpy exit(&view, &CPelmoraView::ExitRequested);
    RunSheet(view, [&](CSettingSheet&) {
        view.OnMailExit(); // as on a signal to end the program
        QCOMPARE(exit.size(), 0);
    });
    QCOMPARE(exit.size(), 1);
    QCOMPARE(fixture.m_world.m_nQueries, 0);
    QVERIFY(!view.OpenSheet());
}

void TestSettingSheet::FirstStartAsksForTheServer_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("queries");
    QTest::newRow("no settings file, OK") << QByteArray() << true << 1;
    QTest::newRow("empty server, Cancel") << QByteArray("[POP3]\npop3 server=\n") << false << 0;
}

// Without a server the first paint opens the sheet on the POP3 page instead of a check that
// can only fail; OK runs the first check, Cancel none; neither shows a message.
void TestSettingSheet::FirstStartAsksForTheServer()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, ok);
    QFETCH(int, queries);
    CViewFixture fixture(ini);
    CPelmoraView& view = fixture.View();
    int nOpened = 0;
    int nPage = -1;
    QTimer watch;
    connect(&watch, &QTimer::timeout, &view, [&] {
        CSettingSheet* pSheet = view.OpenSheet();
        if (!pSheet || !pSheet->isVisible())
            return;
        ++nOpened;
        nPage = pSheet->GetActiveIndex();
        Pop3Edit(*pSheet, CPop3Page::IDC_POP3_SERVER)->setText("mail.example");
        if (ok)
            pSheet->OkButton()->click();
        else
            pSheet->reject();
    });
    watch.start(10);
    fixture.m_pFrame->show();
    QVERIFY(QTest::qWaitForWindowExposed(fixture.m_pFrame.get()));
    QTRY_COMPARE(nOpened, 1);
    QTRY_VERIFY(!view.OpenSheet());
    QTRY_VERIFY(!view.IsCycleRunning());
    QTRY_COMPARE(fixture.m_world.m_nQueries, queries);
    watch.stop();
    QCOMPARE(nOpened, 1);
    QCOMPARE(nPage, CSettingSheet::kPop3Page);
    QVERIFY(fixture.m_world.m_messages.isEmpty());
    QCOMPARE(view.Mailbox().m_settings.m_strServer, std::string(ok ? "mail.example" : ""));
}

// A password typed into the sheet goes into the session's real keyring at OK, and the real
// `pelmora --check` finds it there and logs in to a real Dovecot with it.
void TestSettingSheet::TypedPasswordServesCheck()
{
    if (!qEnvironmentVariableIsSet("PELMORA_TEST_DESKTOP"))
        QSKIP("needs the keyring of tests/with-desktop");
    CDovecotServer server;
    QString error;
    QVERIFY2(server.Start(error), qPrintable(error));
    QVERIFY(server.AddUser("typist", "typed in the sheet"));
    const QByteArray ini =
        "[POP3]\npop3 server=127.0.0.1\nport number=" + QByteArray::number(server.Port()) +
        "\nuser name=typist\nupdate=999\n";
    CViewFixture fixture(ini, SecretStatus::NotFound, true);
    RunSheet(fixture.View(), [](CSettingSheet& sheet) {
        QVERIFY(sheet.SetActivePage(1));
        Pop3Edit(sheet, CPop3Page::IDC_PASSWORD)->setText(QStringLiteral("typed in the sheet"));
        sheet.OkButton()->click();
    });
    QCOMPARE(fixture.View().PasswordKept(), PasswordStorage::Secure);
    QVERIFY(!TestSupport::ReadFile(fixture.m_strPath).contains("password"));

    QProcess check;
    check.start(QStringLiteral(PELMORA_BINARY), {"--config", fixture.m_strPath, "--check"});
    QVERIFY(check.waitForFinished(120000));
    QCOMPARE(check.readAllStandardError(), QByteArray());
    QCOMPARE(check.readAllStandardOutput(), QByteArray("0 message\n"));
    QCOMPARE(check.exitCode(), 0);
    server.Stop();
}

QTEST_MAIN(TestSettingSheet)
#include "test_setting_sheet.moc"
