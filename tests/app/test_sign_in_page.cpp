// "Sign in with" on the POP3 page, with a stand-in for GNOME Online Accounts on a private
// session bus: the accounts with mail are listed by name (pictured on the test's X display),
// choosing one shows its server fields read-only while the file keeps the typed ones, and an
// empty token command or no account is refused like any other bad value.
#include "sheet/Pop3Page.h"
#include "sheet/SettingSheet.h"
#include "tests/app/ViewFixture.h"
#include "tests/support/FakeOnlineAccounts.h"
#include "tests/support/TestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

using namespace TestSupport;

namespace {

const QByteArray kAccounts = R"([
 {"id": "g1", "provider": "Google", "presentation": "alice@gmail.com",
  "imap_host": "imap.gmail.com", "imap_user": "alice@gmail.com", "use_ssl": true,
  "token_command": ["true"]},
 {"id": "m1", "provider": "IMAP and SMTP", "presentation": "bob@example.org",
  "imap_host": "mail.example.org:1143", "imap_user": "bob", "use_tls": true, "password": "x"},
 {"id": "c1", "provider": "Nextcloud", "presentation": "carol@cloud.example", "password": "x"}
])";

const QByteArray kTyped = "[POP3]\npop3 server=typed.example\nport number=110\nuser name=me\n";

} // namespace

class TestSignInPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void ListsTheAccountsWithMail();
    void AnAccountShowsItsServerAndTheFileKeepsTheTypedOne();
    void ATokenCommandIsKept();
    void EmptyChoicesAreRefused_data();
    void EmptyChoicesAreRefused();

private:
    CFakeOnlineAccounts m_goa;
};

void TestSignInPage::initTestCase()
{
    QString error;
    QVERIFY2(m_goa.Start(kAccounts, error), qPrintable(error));
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_goa.Address().toUtf8());
}

void TestSignInPage::ListsTheAccountsWithMail()
{
    CViewFixture fixture(kTyped);
    CSettingSheet sheet(fixture.View().SheetContext(), fixture.m_pFrame.get());
    sheet.ShowFirstPage();
    QVERIFY(sheet.SetActivePage(1));
    CPop3Page& page = sheet.m_pop3Page;
    QCOMPARE(page.SignInBox()->currentIndex(), int(CPop3Page::kPassword));
    QVERIFY(Pop3Edit(sheet, CPop3Page::IDC_PASSWORD)->isVisibleTo(&page));
    page.SignInBox()->setCurrentIndex(CPop3Page::kOnlineAccount);
    page.OnSignInPicked(CPop3Page::kOnlineAccount);
    QComboBox* pAccounts = page.AccountBox();
    QVERIFY(pAccounts->isVisibleTo(&page));
    QVERIFY(!Pop3Edit(sheet, CPop3Page::IDC_PASSWORD)->isVisibleTo(&page));
    QStringList names;
    for (int i = 0; i < pAccounts->count(); ++i)
        names << pAccounts->itemText(i);
    QCOMPARE(names, (QStringList{"alice@gmail.com (Google)", "bob@example.org (IMAP and SMTP)"}));
    // The picture, with the list open, for whoever looks at the test's output.
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    pAccounts->showPopup();
    QTest::qWait(300);
    const QImage picture = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    QVERIFY(picture.save(QDir::current().filePath(QStringLiteral("sign-in-accounts.png"))));
    pAccounts->hidePopup();
}

void TestSignInPage::AnAccountShowsItsServerAndTheFileKeepsTheTypedOne()
{
    CViewFixture fixture(kTyped);
    RunSheet(fixture.View(), [](CSettingSheet& sheet) {
        QVERIFY(sheet.SetActivePage(1));
        CPop3Page& page = sheet.m_pop3Page;
        page.SignInBox()->setCurrentIndex(CPop3Page::kOnlineAccount);
        page.OnSignInPicked(CPop3Page::kOnlineAccount);
        page.AccountBox()->setCurrentIndex(1);
        page.OnAccountPicked(1);
        QLineEdit* pServer = Pop3Edit(sheet, CPop3Page::IDC_POP3_SERVER);
        QCOMPARE(pServer->text(), QStringLiteral("mail.example.org"));
        QVERIFY(pServer->isReadOnly());
        QCOMPARE(Pop3Edit(sheet, CPop3Page::IDC_PORT_NUMBER)->text(), QStringLiteral("1143"));
        QCOMPARE(Pop3Edit(sheet, CPop3Page::IDC_USER_NAME)->text(), QStringLiteral("bob"));
        QCOMPARE(page.SecurityBox()->currentData().toByteArray(), QByteArray("starttls"));
        QCOMPARE(page.ProtocolBox()->currentData().toByteArray(), QByteArray("imap"));
        QVERIFY(!page.SecurityBox()->isEnabled());
        page.AccountBox()->setCurrentIndex(0);
        page.OnAccountPicked(0);
        QCOMPARE(pServer->text(), QStringLiteral("imap.gmail.com"));
        QCOMPARE(Pop3Edit(sheet, CPop3Page::IDC_PORT_NUMBER)->text(), QStringLiteral("993"));
        sheet.OkButton()->click();
    });
    const QByteArray file = ReadFile(fixture.m_strPath);
    QVERIFY2(file.contains("online account=g1\n"), file.constData());
    QVERIFY2(file.contains("pop3 server=typed.example\n"), file.constData());
    QVERIFY2(file.contains("port number=110\n"), file.constData());
    QCOMPARE(fixture.m_pMailbox->m_settings.m_strOnlineAccount, std::string("g1"));

    // Opened again, the account is chosen; the password again brings back the typed server.
    RunSheet(fixture.View(), [](CSettingSheet& sheet) {
        QVERIFY(sheet.SetActivePage(1));
        CPop3Page& page = sheet.m_pop3Page;
        QCOMPARE(page.SignInBox()->currentIndex(), int(CPop3Page::kOnlineAccount));
        QCOMPARE(page.AccountBox()->currentText(), QStringLiteral("alice@gmail.com (Google)"));
        QCOMPARE(Pop3Edit(sheet, CPop3Page::IDC_POP3_SERVER)->text(),
                 QStringLiteral("imap.gmail.com"));
        page.SignInBox()->setCurrentIndex(CPop3Page::kPassword);
        page.OnSignInPicked(CPop3Page::kPassword);
        QLineEdit* pServer = Pop3Edit(sheet, CPop3Page::IDC_POP3_SERVER);
        QCOMPARE(pServer->text(), QStringLiteral("typed.example"));
        QVERIFY(!pServer->isReadOnly());
        QCOMPARE(page.ProtocolBox()->currentData().toByteArray(), QByteArray("pop3"));
        sheet.OkButton()->click();
    });
    QVERIFY(ReadFile(fixture.m_strPath).contains("online account=\n"));
    QVERIFY(fixture.m_pMailbox->m_settings.m_strOnlineAccount.empty());
}

void TestSignInPage::ATokenCommandIsKept()
{
    CViewFixture fixture(kTyped);
    RunSheet(fixture.View(), [](CSettingSheet& sheet) {
        QVERIFY(sheet.SetActivePage(1));
        CPop3Page& page = sheet.m_pop3Page;
        page.SignInBox()->setCurrentIndex(CPop3Page::kTokenCommand);
        page.OnSignInPicked(CPop3Page::kTokenCommand);
        QLineEdit* pCommand = Pop3Edit(sheet, CPop3Page::IDC_TOKEN_COMMAND);
        QVERIFY(pCommand->isVisibleTo(&page));
        QVERIFY(!Pop3Edit(sheet, CPop3Page::IDC_POP3_SERVER)->isReadOnly());
        pCommand->setText(QStringLiteral("oama access \"me@outlook.com\""));
        sheet.OkButton()->click();
    });
    QVERIFY(ReadFile(fixture.m_strPath).contains("pop3 server=typed.example\n"));
    QCOMPARE(fixture.m_pMailbox->m_settings.m_strTokenCommand,
             std::string("oama access \"me@outlook.com\""));
    RunSheet(fixture.View(), [](CSettingSheet& sheet) {
        QVERIFY(sheet.SetActivePage(1));
        QCOMPARE(sheet.m_pop3Page.SignInBox()->currentIndex(), int(CPop3Page::kTokenCommand));
        QCOMPARE(Pop3Edit(sheet, CPop3Page::IDC_TOKEN_COMMAND)->text(),
                 QStringLiteral("oama access \"me@outlook.com\""));
    });
}

void TestSignInPage::EmptyChoicesAreRefused_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no command") << int(CPop3Page::kTokenCommand)
                                << QByteArray("Enter the command that prints the access token.");
    QTest::newRow("no account") << int(CPop3Page::kOnlineAccount)
                                << QByteArray("Choose an online account.");
}

void TestSignInPage::EmptyChoicesAreRefused()
{
    QFETCH(int, choice);
    QFETCH(QByteArray, message);
    CViewFixture fixture(kTyped);
    RunSheet(fixture.View(), [&fixture, choice, message](CSettingSheet& sheet) {
        QVERIFY(sheet.SetActivePage(1));
        CPop3Page& page = sheet.m_pop3Page;
        page.SignInBox()->setCurrentIndex(choice);
        page.OnSignInPicked(choice);
        Pop3Edit(sheet, CPop3Page::IDC_TOKEN_COMMAND)->setText(QStringLiteral("   "));
        page.AccountBox()->setCurrentIndex(-1);
        QVERIFY(!sheet.OnApplyNow());
        QVERIFY(!fixture.m_world.m_messages.isEmpty());
        QCOMPARE(fixture.m_world.m_messages.last().first, message);
        QCOMPARE(sheet.GetActiveIndex(), 1);
    });
    QVERIFY(fixture.m_pMailbox->m_settings.m_strTokenCommand.empty());
    QVERIFY(fixture.m_pMailbox->m_settings.m_strOnlineAccount.empty());
}

QTEST_MAIN(TestSignInPage)
#include "test_sign_in_page.moc"
