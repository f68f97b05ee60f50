// The settings pages without a real display: validation with its messages, focus and
// selection, the Other page's enabling rules and file choosers, the POP3 page's security
// choice, and texts that fit their boxes without overlapping in every language.
#include "tests/app/ViewFixture.h"
#include "core/Translate.h"
#include "desktop/Autostart.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QScopeGuard>
#include <QLabel>
#include <QTemporaryDir>
#include <QFile>
#include <QFileDialog>
#include <QTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTest>

#include <clocale>

using namespace TestSupport;

// Drives the settings sheet through its own controls and checks what reaches the pages, the view's
// settings and the settings file. Most tests build a fixture from the text of a settings file,
// open a sheet on its view, make a page active, change controls and press OK or Cancel. Values go
// from a control to the page's members, then to the view's settings and the file, and the tests
// look at several of these stops. The fixture's world object records messages, saves and chooser
// calls, and supplies the chooser's answers. Two tests also change the process environment, for
// the autostart directory and the language.
class TestSettingPages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void Validation_data();
    void Validation();
    void OtherPageEnablingRules_data();
    void OtherPageEnablingRules();
    void StartAtLogin();
    void NotifyBox();
    void FileChooser();
    void ChooserStartsWithItsPattern_data();
    void ChooserStartsWithItsPattern();
    void SecurityChoiceMovesThePort_data();
    void SecurityChoiceMovesThePort();
    void UnknownSecurityIsKept();
    void ProtocolChoiceMovesThePort_data();
    void ProtocolChoiceMovesThePort();
    void TextsFitAndControlsDoNotOverlap_data();
    void TextsFitAndControlsDoNotOverlap();
};

// The first row holds two bad values, a port of letters and the interval 0, yet expects only the
// port's message: checking runs from the top of the page and stops at the first refused field. The
// other rows have an acceptable port, so the interval is the field that fails.
void TestSettingPages::Validation_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("update");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("failing");
    QTest::newRow("port of letters")
        << "abc"
        << "0" << QByteArray(kIntegerMessage) << CPop3Page::IDC_PORT_NUMBER;
    QTest::newRow("interval 0") << "110"
                                << "0" << RangeMessage(1, 999) << CPop3Page::IDC_UPDATE_TIME;
    QTest::newRow("interval 1000") << "110"
                                   << "1000" << RangeMessage(1, 999) << CPop3Page::IDC_UPDATE_TIME;
    QTest::newRow("empty interval")
        << "110"
        << "" << QByteArray(kIntegerMessage) << CPop3Page::IDC_UPDATE_TIME;
    // Here -1 is read as a number and then refused for its range, unlike the empty interval, which
    // gets the integer message. The port 99999 is not refused, and Validation checks that the page
    // took it.
    QTest::newRow("port 99999 and -1 pass")
        << "99999"
        << "-1" << RangeMessage(1, 999) << CPop3Page::IDC_UPDATE_TIME;
}

// Enters the row's texts on the POP3 page, tries three ways past them and then cancels. The checks
// inside the lambda look at the open sheet and its page; those after RunSheet look at what is left
// in the view.
void TestSettingPages::Validation()
{
    QFETCH(QString, port);
    QFETCH(QString, update);
    QFETCH(QByteArray, message);
    QFETCH(int, failing);
    CViewFixture fixture;
    CPelmoraView& view = fixture.View();
    RunSheet(view, [&](CSettingSheet& sheet) {
        QVERIFY(sheet.SetActivePage(1));
        Pop3Edit(sheet, CPop3Page::IDC_POP3_SERVER)->setText(QStringLiteral("taken.example"));
        Pop3Edit(sheet, CPop3Page::IDC_PORT_NUMBER)->setText(port);
        Pop3Edit(sheet, CPop3Page::IDC_UPDATE_TIME)->setText(update);
        // Neither another tab, nor Apply, nor OK gets past the refused field.
        QVERIFY(!sheet.SetActivePage(2));
        QCOMPARE(sheet.GetActiveIndex(), 1);
        // The tab bar is checked as well as the sheet's index, because a refused change must leave
        // the visible tab and the active page in step.
        QCOMPARE(sheet.findChild<QTabBar*>()->currentIndex(), 1);
        QVERIFY(!sheet.OnApplyNow());
        sheet.OkButton()->click();
        QVERIFY(sheet.isVisible());
        // One message for each attempt: the tab change, OnApplyNow and the click on OK. An attempt
        // that told the user twice, or refused silently, would change the count.
        QCOMPARE(fixture.m_world.m_messages.size(), 3);
        for (const auto& told : fixture.m_world.m_messages)
            QCOMPARE(told, qMakePair(message, false));
        // The refused field has the focus with its whole text selected, so that the next key typed
        // replaces it. For the empty interval both texts are empty.
        QLineEdit* pFailing = Pop3Edit(sheet, failing);
        QCOMPARE(sheet.m_pop3Page.focusWidget(), pFailing);
        QCOMPARE(pFailing->selectedText(), pFailing->text());
        // What came before the refused field is taken by the page, not by the view.
        QCOMPARE(sheet.m_pop3Page.m_strServer, QByteArray("taken.example"));
        // The port stands before the interval, so it has already been taken when the interval is
        // refused: "99999" must come back from m_nPort as the same text. When the port itself is
        // refused there is no new number to compare.
        if (failing == CPop3Page::IDC_UPDATE_TIME)
            QCOMPARE(FormatIntegerText(sheet.m_pop3Page.m_nPort), port);
        sheet.CancelButton()->click();
    });
    // The page had already taken "taken.example", but Cancel must keep it from the view: the
    // server stays empty, the port stays 110, and nothing is saved or queried.
    QVERIFY(view.Mailbox().m_settings.m_strServer.empty());
    QCOMPARE(view.Mailbox().m_settings.m_nPort, 110);
    QVERIFY(fixture.m_world.m_saves.isEmpty());
    QCOMPARE(fixture.m_world.m_nQueries, 0);
}

void TestSettingPages::OtherPageEnablingRules_data()
{
    // The two flags as the file holds them, the boxes as they show them, the enabling rules,
    // and the flags after one click on each box and OK.
    QTest::addColumn<QByteArray>("launch");
    QTest::addColumn<QByteArray>("sound");
    QTest::addColumn<int>("launchShown");
    QTest::addColumn<int>("soundShown");
    QTest::addColumn<int>("launchAfter");
    QTest::addColumn<int>("soundAfter");
    // Two numberings meet in these columns. The shown states are Qt's, where PartiallyChecked is 1
    // and Checked is 2; in the file 1 is checked and 2 is the third state. One click turns 0 into
    // 1 and 1 into 0.
    QTest::newRow("off and on") << QByteArray("0") << QByteArray("1") << int(Qt::Unchecked)
                                << int(Qt::Checked) << 1 << 0;
    QTest::newRow("5 and -1 are shown as 0")
        << QByteArray("5") << QByteArray("-1") << int(Qt::Unchecked) << int(Qt::Unchecked) << 1
        << 1;
    // One click on the third state gives a checked box, so both flags are stored as 1 afterwards.
    QTest::newRow("2 is the third state") << QByteArray("2") << QByteArray("2")
                                          << int(Qt::PartiallyChecked)
                                          << int(Qt::PartiallyChecked) << 1 << 1;
}

// Runs two sheets over the same view. The first is closed with OK without visiting the Other page;
// the second visits it and clicks the boxes. The second still has to meet the odd values of the
// file, such as 5 or -1, which is why the first must not tidy them up.
void TestSettingPages::OtherPageEnablingRules()
{
    QFETCH(QByteArray, launch);
    QFETCH(QByteArray, sound);
    QFETCH(int, launchShown);
    QFETCH(int, soundShown);
    QFETCH(int, launchAfter);
    QFETCH(int, soundAfter);
    CViewFixture fixture("[OTHER]\non double click=" + launch + "\nplay sound=" + sound +
                         "\nsound file=/tmp/ding.wav\napplication=mutt\n");
    CPelmoraView& view = fixture.View();
    // A sheet that never shows the Other page saves the flags as they were read.
    RunSheet(view, [](CSettingSheet& sheet) { sheet.OkButton()->click(); });
    QVERIFY(ReadFile(fixture.m_strPath).contains("play sound=" + sound + "\n"));

    // This sheet is built directly instead of through RunSheet, so that the test can hold its page
    // and boxes and check between the clicks.
    CSettingSheet sheet(view.SheetContext(), fixture.m_pFrame.get());
    sheet.ShowFirstPage();
    QVERIFY(sheet.SetActivePage(2));
    COtherPage& page = sheet.m_otherPage;
    QCheckBox* pLaunch = OtherBox(sheet, COtherPage::IDC_ON_DOUBLE_CLICK);
    QCheckBox* pSound = OtherBox(sheet, COtherPage::IDC_MAIL_SOUND);
    QCOMPARE(int(pLaunch->checkState()), launchShown);
    QCOMPARE(int(pSound->checkState()), soundShown);
    // Compares with Unchecked rather than with Checked, because the third state must enable the
    // edit box and its Browse button too.
    const auto rulesFollow = [&] {
        const bool bLaunch = pLaunch->checkState() != Qt::Unchecked;
        QCOMPARE(page.Control(COtherPage::IDC_APPLICATION)->isEnabled(), bLaunch);
        QCOMPARE(page.Control(COtherPage::IDC_BROWSE_APPLICATION)->isEnabled(), bLaunch);
        const bool bSound = pSound->checkState() != Qt::Unchecked;
        QCOMPARE(page.Control(COtherPage::IDC_SOUND_FILE)->isEnabled(), bSound);
        QCOMPARE(page.Control(COtherPage::IDC_BROWSE_SOUND)->isEnabled(), bSound);
    };
    rulesFollow();

    pSound->click();
    pLaunch->click();
    rulesFollow();
    // In the "off and on" row the sound box is now off and its edit box disabled, but the file
    // name has to stay there; the last check of the test finds it in the saved file.
    QCOMPARE(OtherEdit(sheet, COtherPage::IDC_SOUND_FILE)->text(), QStringLiteral("/tmp/ding.wav"));
    // A click never brings the third state back.
    pSound->click();
    // Two more clicks must end where the first one did: from checked to unchecked and back to
    // checked. If the third state were still part of the cycle, the second click would land on it
    // instead.
    pSound->click();
    QCOMPARE(int(pSound->checkState()), soundAfter ? int(Qt::Checked) : int(Qt::Unchecked));

    sheet.OkButton()->click();
    QCOMPARE(view.Mailbox().m_settings.m_bLaunchOnDoubleClick, launchAfter);
    QCOMPARE(view.Mailbox().m_settings.m_bPlaySound, soundAfter);
    QVERIFY(ReadFile(fixture.m_strPath).contains("sound file=/tmp/ding.wav\n"));
}

// The box stands for a file in the autostart directory, not for a value in the settings file. The
// first pass creates the entry and the second removes it, so the order true, false matters: the
// second pass needs the entry that the first one left.
void TestSettingPages::StartAtLogin()
{
    QTemporaryDir config;
    // Must come before AutostartEntryPath is asked, so that the entry lands in the temporary
    // directory and the user's real autostart directory is left alone.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString entry = AutostartEntryPath();
    QVERIFY(entry.startsWith(config.path() + "/autostart/"));
    CViewFixture fixture;
    for (const bool on : {true, false}) {
        // A new sheet for each pass, so that the box's state is read again from the entry and not
        // carried over from the last click.
        CSettingSheet sheet(fixture.View().SheetContext(), fixture.m_pFrame.get());
        sheet.ShowFirstPage();
        QVERIFY(sheet.SetActivePage(2));
        QCheckBox* pBox = OtherBox(sheet, COtherPage::IDC_START_AT_LOGIN);
        QCOMPARE(pBox->isChecked(), !on);  // read from the entry's presence
        pBox->click();
        QVERIFY(sheet.ApplyButton()->isEnabled());
        sheet.OkButton()->click();
        QCOMPARE(QFile::exists(entry), on);
    }
    // Both paths contain a space, so each has to be quoted in the Exec line or it would fall apart
    // into several arguments.
    QVERIFY(SetAutostart(true, "/opt/pelmora test/pelmora", "/tmp/My Pelmora.ini"));
    QVERIFY(ReadFile(entry).contains(
        "Exec=\"/opt/pelmora test/pelmora\" --config \"/tmp/My Pelmora.ini\"\n"));
    QVERIFY(!ReadFile(fixture.m_strPath).contains("login"));  // not a setting of the file
}

// The box is read from "notify" (absent: off), sits in the tab order after the sound row and
// before "Start at login", and is written back like the other flags of the page.
void TestSettingPages::NotifyBox()
{
    for (const QByteArray& stored : {QByteArray(), QByteArray("notify=1\n")}) {
        CViewFixture fixture("[OTHER]\nplay sound=1\n" + stored);
        const bool on = !stored.isEmpty();
        QCOMPARE(fixture.View().Mailbox().m_settings.m_bNotify, on ? 1 : 0);
        RunSheet(fixture.View(), [&](CSettingSheet& sheet) {
            QVERIFY(sheet.SetActivePage(2));
            QCheckBox* pBox = OtherBox(sheet, COtherPage::IDC_NOTIFY);
            QCOMPARE(pBox->isChecked(), on);
            // nextInFocusChain gives the direct neighbour, so a control inserted between these
            // three, or created in another order, fails here.
            QCOMPARE(sheet.m_otherPage.Control(COtherPage::IDC_BROWSE_SOUND)->nextInFocusChain(),
                     pBox);
            QCOMPARE(pBox->nextInFocusChain(),
                     sheet.m_otherPage.Control(COtherPage::IDC_START_AT_LOGIN));
            pBox->click();
            QVERIFY(sheet.ApplyButton()->isEnabled());
            sheet.OkButton()->click();
        });
        // The click inverted the box: a file without the key ends with notify=1, and one with
        // notify=1 ends with notify=0 rather than with the key removed.
        QCOMPARE(fixture.View().Mailbox().m_settings.m_bNotify, on ? 0 : 1);
        QVERIFY(ReadFile(fixture.m_strPath).contains(on ? "notify=0\n" : "notify=1\n"));
    }
}

// The world object stands in for the desktop's chooser: while m_nextFile is unset a click on
// Browse counts as cancelled, afterwards it returns that path. The filter and suffix of each call
// are recorded.
void TestSettingPages::FileChooser()
{
    // The sound flag must be on, since click() does nothing on a disabled button and the sound
    // row's Browse button follows that flag.
    CViewFixture fixture("[OTHER]\nplay sound=1\n");
    CSettingSheet sheet(fixture.View().SheetContext(), fixture.m_pFrame.get());
    sheet.ShowFirstPage();
    QVERIFY(sheet.SetActivePage(2));
    QVERIFY(!sheet.ApplyButton()->isEnabled());
    CWorld& world = fixture.m_world;
    qobject_cast<QPushButton*>(sheet.m_otherPage.Control(COtherPage::IDC_BROWSE_SOUND))->click();
    QVERIFY(!sheet.ApplyButton()->isEnabled()); // cancelled: nothing changes
    world.m_nextFile = QStringLiteral("/home/me/new mail");
    qobject_cast<QPushButton*>(sheet.m_otherPage.Control(COtherPage::IDC_BROWSE_SOUND))->click();
    QCOMPARE(world.m_fileFilters.last(), QStringLiteral("wavﾌｧｲﾙ(*.wav)"));
    QCOMPARE(world.m_fileSuffixes.last(), QStringLiteral("wav"));
    // The chosen path must reach both the page's member and the edit box. It has no ".wav" ending
    // and is taken as it is, because a suffix would be the chooser's work.
    QCOMPARE(sheet.m_otherPage.m_strSoundFile, QByteArray("/home/me/new mail"));
    QCOMPARE(OtherEdit(sheet, COtherPage::IDC_SOUND_FILE)->text(),
             QStringLiteral("/home/me/new mail"));
    QVERIFY(sheet.ApplyButton()->isEnabled());
    // On Linux a program has no ending of its own: every file, no suffix added.
    qobject_cast<QPushButton*>(sheet.m_otherPage.Control(COtherPage::IDC_BROWSE_APPLICATION))
        ->click();
    QCOMPARE(world.m_fileFilters.last(), QStringLiteral("All files (*)"));
    QCOMPARE(world.m_fileSuffixes.last(), QString());
}

void TestSettingPages::ChooserStartsWithItsPattern_data()
{
    QTest::addColumn<bool>("sound");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("sound") << true << "*.wav" << "wav";
    QTest::newRow("mail program") << false << "*" << QString();
}

// The desktop's own chooser, as the user meets it: the name box starts with the pattern.
void TestSettingPages::ChooserStartsWithItsPattern()
{
    QFETCH(bool, sound);
    QFETCH(QString, name);
    QFETCH(QString, suffix);
    QString shownName;
    QString shownSuffix;
    // Queued before ChooseFile is called, because that call blocks in the dialog's own event loop.
    // The timer fires inside that loop, reads the dialog and rejects it; without the reject the
    // test would hang.
    QTimer::singleShot(0, [&] {
        auto* pDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(pDialog);
        // "fileNameEdit" is the object name Qt gives the name box of its own widget dialog. A
        // native platform dialog has no such child, so the test depends on Qt's version being
        // used.
        auto* pNameBox = pDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(pNameBox);
        shownName = pNameBox->text();
        shownSuffix = pDialog->defaultSuffix();
        pDialog->reject();
    });
    // The dialog was rejected, so no value may come back. The texts were copied out by the timer,
    // as the dialog is gone by the time they are compared.
    const std::optional<QString> chosen =
        ChooseFile(nullptr, sound ? COtherPage::SoundChooser() : COtherPage::ApplicationChooser());
    QVERIFY(!chosen);
    QCOMPARE(shownName, name);
    QCOMPARE(shownSuffix, suffix);
}

// The picked index is 0 for None, 1 for STARTTLS and 2 for SSL/TLS. Only the two usual POP3 ports
// move: 110 becomes 995 for SSL/TLS, and 995 becomes 110 for the other two, since STARTTLS begins
// on the plain port. A port of the user's own, such as 2110, stays.
void TestSettingPages::SecurityChoiceMovesThePort_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("picked");
    QTest::addColumn<QString>("expected");
    QTest::newRow("110, SSL/TLS") << "110" << 2 << "995";
    // Spaces around the number are ignored, so this still counts as port 110.
    QTest::newRow(" 110 , SSL/TLS") << " 110 " << 2 << "995";
    QTest::newRow("995, None") << "995" << 0 << "110";
    QTest::newRow("995, STARTTLS") << "995" << 1 << "110";
    QTest::newRow("110, STARTTLS") << "110" << 1 << "110";
    QTest::newRow("995, SSL/TLS") << "995" << 2 << "995";
    QTest::newRow("2110, SSL/TLS") << "2110" << 2 << "2110";
    // The last character is the letter O, not a zero. Text that is no number is left for the user
    // to correct.
    QTest::newRow("not a number") << "11O" << 2 << "11O";
}

void TestSettingPages::SecurityChoiceMovesThePort()
{
    QFETCH(QString, port);
    QFETCH(int, picked);
    QFETCH(QString, expected);
    CViewFixture fixture;
    CSettingSheet sheet(fixture.View().SheetContext(), fixture.m_pFrame.get());
    sheet.ShowFirstPage();
    QVERIFY(sheet.SetActivePage(1));
    QComboBox* pSecurity = sheet.m_pop3Page.SecurityBox();
    QCOMPARE(pSecurity->currentText(), QStringLiteral("None"));
    Pop3Edit(sheet, CPop3Page::IDC_PORT_NUMBER)->setText(port);
    // setCurrentIndex alone does not send activated, so the signal is emitted by hand below. The
    // row "995, None" picks the entry that is already current and still expects 110, so the port
    // has to follow the pick itself and not a change of index.
    pSecurity->setCurrentIndex(picked);
    Q_EMIT pSecurity->activated(picked); // what a user's pick sends
    QCOMPARE(Pop3Edit(sheet, CPop3Page::IDC_PORT_NUMBER)->text(), expected);
}

// A security value the program does not know is shown under its own name and survives OK
// unchanged. The second sheet starts from the settings the first one saved and replaces the value
// by a real choice.
void TestSettingPages::UnknownSecurityIsKept()
{
    CViewFixture fixture("[POP3]\nsecurity=ssl3\nport number=995\n");
    CPelmoraView& view = fixture.View();
    RunSheet(view, [&](CSettingSheet& sheet) {
        QVERIFY(sheet.SetActivePage(1));
        QCOMPARE(sheet.m_pop3Page.SecurityBox()->currentText(), QStringLiteral("ssl3"));
        sheet.OkButton()->click();
    });
    QCOMPARE(view.Mailbox().m_settings.m_strSecurity, QByteArray("ssl3"));
    QVERIFY(ReadFile(fixture.m_strPath).contains("security=ssl3\n"));
    RunSheet(view, [&](CSettingSheet& sheet) {
        QVERIFY(sheet.SetActivePage(1));
        QComboBox* pSecurity = sheet.m_pop3Page.SecurityBox();
        // Index 2 must still mean SSL/TLS although the box also holds the unknown entry, so that
        // entry may not push the usual three down. The port is 995 already and stays.
        pSecurity->setCurrentIndex(2);
        Q_EMIT pSecurity->activated(2);
        sheet.OkButton()->click();
    });
    QCOMPARE(view.Mailbox().m_settings.m_strSecurity, QByteArray("tls"));
    QCOMPARE(view.Mailbox().m_settings.m_nPort, 995);
}

// Four ports are in play: 110 and 995 for POP3, 143 and 993 for IMAP, the second of each pair with
// SSL/TLS. A pick moves the port only when it holds a usual one; 2110 stays in every case.
void TestSettingPages::ProtocolChoiceMovesThePort_data()
{
    QTest::addColumn<QByteArray>("file"); // the settings file the sheet starts from
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("box"); // "protocol" or "security": the choice picked
    QTest::addColumn<int>("picked");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QByteArray>("protocol"); // stored after OK

    const QByteArray pop3 = "";
    const QByteArray pop3Tls = "[POP3]\nsecurity=tls\n";
    const QByteArray imap = "[POP3]\nprotocol=imap\n";
    const QByteArray imapTls = "[POP3]\nprotocol=imap\nsecurity=tls\n";
    QTest::newRow("110, IMAP") << pop3 << "110"
                               << "protocol" << 1 << "143" << QByteArray("imap");
    QTest::newRow("995 with TLS, IMAP") << pop3Tls << "995"
                                        << "protocol" << 1 << "993" << QByteArray("imap");
    // The new port follows the security setting, not the old port: 110 with TLS set goes to 993,
    // and in the row below 995 without TLS goes to 143.
    QTest::newRow("110 with TLS, IMAP") << pop3Tls << "110"
                                        << "protocol" << 1 << "993" << QByteArray("imap");
    QTest::newRow("995 without TLS, IMAP") << pop3 << "995"
                                           << "protocol" << 1 << "143" << QByteArray("imap");
    QTest::newRow("2110, IMAP") << pop3 << "2110"
                                << "protocol" << 1 << "2110" << QByteArray("imap");
    QTest::newRow("143, POP3") << imap << "143"
                               << "protocol" << 0 << "110" << QByteArray("pop3");
    QTest::newRow("993 with TLS, POP3") << imapTls << "993"
                                        << "protocol" << 0 << "995" << QByteArray("pop3");
    QTest::newRow("143, IMAP again") << imap << "143"
                                     << "protocol" << 1 << "143" << QByteArray("imap");
    QTest::newRow("IMAP 143, SSL/TLS") << imap << "143"
                                       << "security" << 2 << "993" << QByteArray("imap");
    QTest::newRow("IMAP 993, STARTTLS") << imapTls << "993"
                                        << "security" << 1 << "143" << QByteArray("imap");
    // 110 is a usual port of POP3, not of IMAP, so a security pick made under IMAP treats it as
    // the user's own and leaves it.
    QTest::newRow("IMAP 110, SSL/TLS") << imap << "110"
                                       << "security" << 2 << "110" << QByteArray("imap");
}

// Picks an entry in one of the two boxes, presses OK and follows the result from the edit box to
// the settings and the file.
void TestSettingPages::ProtocolChoiceMovesThePort()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, port);
    QFETCH(QString, box);
    QFETCH(int, picked);
    QFETCH(QString, expected);
    QFETCH(QByteArray, protocol);
    // With a server set, so that no first start opens a sheet of its own.
    const QByteArray server = "[POP3]\npop3 server=mail.example\n";
    // The replacement starts with the section header itself, so the server line is slipped in
    // right below it: "[POP3]\nprotocol=imap\n" becomes the header, the server line, then
    // protocol=imap. An empty text has no header to replace, so the server section is used alone.
    CViewFixture fixture(file.isEmpty() ? server : QByteArray(file).replace("[POP3]\n", server));
    CPelmoraView& view = fixture.View();
    RunSheet(view, [&](CSettingSheet& sheet) {
        QVERIFY(sheet.SetActivePage(1));
        Pop3Edit(sheet, CPop3Page::IDC_PORT_NUMBER)->setText(port);
        QComboBox* pBox = box == QLatin1String("protocol") ? sheet.m_pop3Page.ProtocolBox()
                                                           : sheet.m_pop3Page.SecurityBox();
        pBox->setCurrentIndex(picked);
        Q_EMIT pBox->activated(picked); // what a user's pick sends
        QCOMPARE(Pop3Edit(sheet, CPop3Page::IDC_PORT_NUMBER)->text(), expected);
        sheet.OkButton()->click();
    });
    QCOMPARE(view.Mailbox().m_settings.m_strProtocol, protocol);
    QCOMPARE(FormatIntegerText(view.Mailbox().m_settings.m_nPort), expected);
    QVERIFY(ReadFile(fixture.m_strPath).contains("protocol=" + protocol + "\n"));
}

// One row for the untranslated texts and one for each directory of the locale build, so a new
// language is covered without a change here.
void TestSettingPages::TextsFitAndControlsDoNotOverlap_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::newRow("C") << QByteArray("C");
    // Every catalogue the build made.
    const QStringList languages =
        QDir(QStringLiteral(PELMORA_LOCALE_BUILD)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Guards against a missing or half-built locale directory, which would otherwise leave few
    // rows or none and let the test pass without checking the translations.
    QVERIFY(languages.size() >= 20);
    for (const QString& language : languages)
        QTest::newRow(qPrintable(language)) << language.toUtf8();
}

// Switches the process to the row's language, builds a sheet in it and measures the controls of
// all four pages. The language has to be in force before the fixture and the sheet are made, since
// their texts are fetched while they are built.
void TestSettingPages::TextsFitAndControlsDoNotOverlap()
{
    QFETCH(QByteArray, language);
    // LANGUAGE chooses the catalogue once the messages locale is not plain C.
    BindTranslations(PELMORA_LOCALE_BUILD);
    // Set up before the language changes, so that it also runs when a failed check leaves the
    // function early. Otherwise the next row or test would start in this language.
    const auto restore = qScopeGuard([] {
        qunsetenv("LANGUAGE");
        std::setlocale(LC_MESSAGES, "C");
    });
    qputenv("LANGUAGE", language);
    QVERIFY(std::setlocale(LC_MESSAGES, "C"));
    if (language != "C")
        QVERIFY(std::setlocale(LC_MESSAGES, "C.UTF-8"));
    // Proves that the catalogue was really found. Without it a row could fall back to the
    // untranslated texts, fit easily and pass.
    QCOMPARE(CatalogueInUse(), language != "C");
    CViewFixture fixture;
    CSettingSheet sheet(fixture.View().SheetContext(), fixture.m_pFrame.get());
    sheet.ShowFirstPage();
    // Together with ShowFirstPage this makes each of the four pages active once before any of them
    // is measured.
    for (int i = 1; i < 4; ++i)
        QVERIFY(sheet.SetActivePage(i));
    for (CPropertyPage* pPage : {static_cast<CPropertyPage*>(&sheet.m_stylePage),
                                 static_cast<CPropertyPage*>(&sheet.m_pop3Page),
                                 static_cast<CPropertyPage*>(&sheet.m_otherPage),
                                 static_cast<CPropertyPage*>(&sheet.m_aboutPage)}) {
        // Direct children only: geometry() is relative to the parent, so just siblings can be
        // compared. Inner widgets, such as those inside a combo box, lie within their control and
        // belong to it.
        const QList<QWidget*> controls = pPage->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (const QWidget* pControl : controls) {
            const QString name = pPage->Caption() + QLatin1Char('/') +
                                 pControl->metaObject()->className() + QLatin1Char(' ') +
                                 pControl->property("text").toString();
            QVERIFY2(pPage->rect().contains(pControl->geometry()), qPrintable(name));
            if (qobject_cast<const QLabel*>(pControl))
                QVERIFY2(pControl->width() >= pControl->sizeHint().width(), qPrintable(name));
            if (const auto* pBox = qobject_cast<const QCheckBox*>(pControl)) {
                // A check box has less room for text than its own width, because the indicator and
                // its gap come first. The style is asked for the contents rectangle, and the
                // text's advance must fit into that.
                QStyleOptionButton option;
                option.initFrom(pBox);
                option.rect = pBox->rect();
                const QRect text =
                    pBox->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, pBox);
                QVERIFY2(text.width() >= pBox->fontMetrics().horizontalAdvance(pBox->text()),
                         qPrintable(name));
            }
            // Each pair is visited in both orders, and the exception looks only at pOther. Two
            // labels may therefore overlap, while a label that shares pixels with another kind of
            // control fails when the label is pControl. Rectangles that merely adjoin do not
            // intersect.
            for (const QWidget* pOther : controls)
                QVERIFY2(pOther == pControl ||
                             !pOther->geometry().intersects(pControl->geometry()) ||
                             qobject_cast<const QLabel*>(pOther), // labels may touch their row
                         qPrintable(name + QStringLiteral(" overlaps %1 at %2,%3 %4x%5")
                                               .arg(pOther->property("text").toString())
                                               .arg(pOther->x())
                                               .arg(pOther->y())
                                               .arg(pOther->width())
                                               .arg(pOther->height())));
        }
    }
}

// QTEST_MAIN creates the QApplication that widgets need and runs the slots in the order of their
// declaration, calling each _data slot first to collect the rows for the test of the same name.
QTEST_MAIN(TestSettingPages)
#include "test_setting_pages.moc"
