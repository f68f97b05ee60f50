// The user's mailboxes from an envelope's menu: which mailbox it shows (said in the menu, the
// settings sheet's title, the count popup and the notification when there are several),
// adding one and removing one.
#include "tests/app/RunCheck.h"
#include "tests/app/ViewFixture.h"

#include "app/PopupMenu.h"
#include "mail/MessageMemory.h"
#include "mailbox/MailboxRemoval.h"
#include "settings/MailboxList.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocumentFragment>

#include <filesystem>

namespace {

// Flattens the menu the view would offer now into one string per action, so that a test can
// compare order, separators and enabled state in one go. A separator becomes "-" and a disabled
// item is put in parentheses, as the mailbox's name at the head is: "(R&&D <b>)". The menu has no
// parent, so the unique_ptr frees it.
QStringList MenuLines(const CPelmoraView& view)
{
    const std::unique_ptr<QMenu> menu = LoadMailMenu(nullptr, view.MenuOptions());
    QStringList lines;
    for (QAction* pAction : menu->actions())
        lines << (pAction->isSeparator() ? QStringLiteral("-")
                  : pAction->isEnabled() ? pAction->text()
                                         : QStringLiteral("(%1)").arg(pAction->text()));
    return lines;
}

// The envelope of the settings file at `path`, told by its services whether others are open.
struct CEnvelopeAt
{
    // Builds the envelope the way the tests need it: settings file first, then store, mailbox,
    // frame and first update, each step using what the one before it made.
    CEnvelopeAt(const QString& path, bool bSeveral, const QByteArray& ini = QByteArray())
    {
        // A null `ini`, the default, leaves the disk alone; an empty literal "" is not null and
        // writes an empty file.
        if (!ini.isNull())
            TestSupport::WriteFile(path, ini);
        m_pStore = m_world.MakeStore();
        // The second path stands in for the default settings file. Nothing in these tests lies
        // there, so a mailbox under test is not taken for the default one.
        m_pMailbox = std::make_unique<CMailbox>(
            TestSupport::Std(path), MailboxNameOf(TestSupport::Std(path), "/nowhere/Pelmora.ini"),
            m_world.Query(), *m_pStore);
        CViewServices services = m_world.Services();
        // Captured by value, because the view asks again later, when menus are built after this
        // constructor's parameter is gone.
        services.hasSeveralMailboxes = [bSeveral] { return bSeveral; };
        m_pFrame = std::make_unique<CMainFrame>(TestSupport::Std(path), QRect(0, 0, 1024, 768));
        m_pFrame->OnCreate(*m_pMailbox, services);
        View().OnInitialUpdate();
    }
    CPelmoraView& View() { return *m_pFrame->View(); }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // frame goes before the mailbox it was given, and the mailbox before the store and the world's
    // query it was built with.
    CWorld m_world;
    std::unique_ptr<ISecretStore> m_pStore;
    std::unique_ptr<CMailbox> m_pMailbox;
    std::unique_ptr<CMainFrame> m_pFrame;
};

// Asks for the folder on each call instead of keeping it, since the path depends on the
// environment that initTestCase sets.
QString MailboxesFolder()
{
    return QString::fromStdString(MailboxFolder());
}

} // namespace

// Qt Test runs a slot once for each row of its _data function, and init() before every such run,
// so no row sees files left by another.
class TestMailboxMenu : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void NameShownOnlyWithSeveral_data();
    void NameShownOnlyWithSeveral();
    void RemoveOnlyForTheFolderOfMailboxes_data();
    void RemoveOnlyForTheFolderOfMailboxes();
    void RefusedNames_data();
    void RefusedNames();
    void AddMakesTheFileAndAsksToOpenIt();
    void RemoveAsksFirst();
    void RemovalForgetsAndSetsAside();

private:
    // Holds the config and state folders of the whole run and deletes them with the test object.
    QTemporaryDir m_home;
};

void TestMailboxMenu::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Both variables are set before any test or _data function asks for a path, which keeps the
    // user's own mailboxes and state out of reach of the removals in init().
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("state"))));
}

void TestMailboxMenu::init()
{
    // A folder that does not exist counts as removed, so this also passes before the first test.
    QVERIFY(QDir(m_home.filePath(QStringLiteral("config"))).removeRecursively());
    QVERIFY(QDir(m_home.filePath(QStringLiteral("state"))).removeRecursively());
    QVERIFY(QDir().mkpath(MailboxesFolder()));
}

// Both rows use the same file; only `bSeveral` differs. Alone, the mailbox has no heading in the
// menu, a plain title and summary, and an empty tooltip.
void TestMailboxMenu::NameShownOnlyWithSeveral_data()
{
    QTest::addColumn<bool>("bSeveral");
    QTest::addColumn<QStringList>("menu");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<QString>("summary");
    QTest::newRow("one")
        << false
        << QStringList{"check", "setting...", "-", "Add a mailbox...", "Remove this mailbox...",
                       "-",     "exit"}
        << QStringLiteral("Setting") << QString() << QStringLiteral("2 new messages");
    // A name is shown as it is spelt, never read as markup or a shortcut.
    QTest::newRow("several") << true << QStringList{"(R&&D <b>)",
                                                    "-",
                                                    "check",
                                                    "setting...",
                                                    "-",
                                                    "Add a mailbox...",
                                                    "Remove this mailbox...",
                                                    "-",
                                                    "exit"}
                             << QStringLiteral("Setting \u2014 R&D <b>")
                             << QStringLiteral("R&D <b>")
                             << QStringLiteral("R&D <b>: 2 new messages");
}

void TestMailboxMenu::NameShownOnlyWithSeveral()
{
    QFETCH(bool, bSeveral);
    // The name holds an ampersand and something like a tag, so each place that shows it must
    // escape it in its own way: the menu doubles the ampersand, while the title and summary carry
    // the name unchanged.
    CEnvelopeAt envelope(MailboxesFolder() + QStringLiteral("/R&D <b>.ini"), bSeveral,
                         "[POP3]\npop3 server=mail.example\n[OTHER]\nnotify=1\n");
    CPelmoraView& view = envelope.View();
    QTEST(MenuLines(view), "menu");
    QString title;
    RunSheet(view, [&](CSettingSheet& sheet) { title = sheet.windowTitle(); });
    QTEST(title, "title");

    CWorld& world = envelope.m_world;
    // The first check finds one message and must stay silent. The second finds three, two of them
    // new, and gives the single notice expected below: "2 new messages", with the name before it
    // when there are several.
    world.m_nNextCount = 1;
    world.m_nNextNew = 1;
    RunCheck(view); // takes stock
    world.m_nNextCount = 3;
    world.m_nNextNew = 2;
    RunCheck(view);
    QCOMPARE(world.m_notices.size(), 1);
    QTEST(world.m_notices[0].m_strSummary, "summary");
    // The tooltip is read as HTML and turned back into plain text. An escaped name returns as "R&D
    // <b>"; an unescaped one would lose its "<b>" as a tag.
    QTEST(QTextDocumentFragment::fromHtml(view.CountPopup().toolTip()).toPlainText(), "tooltip");
}

// Only a file directly in the folder of mailboxes can be removed; a file in its "removed"
// subfolder cannot, although it lies below the same folder.
void TestMailboxMenu::RemoveOnlyForTheFolderOfMailboxes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("bRemovable");
    QTest::newRow("in the folder") << MailboxesFolder() + QStringLiteral("/Work.ini") << true;
    QTest::newRow("the default file")
        << m_home.filePath(QStringLiteral("config/pelmora/Pelmora.ini")) << false;
    QTest::newRow("given from elsewhere") << m_home.filePath(QStringLiteral("Work.ini")) << false;
    QTest::newRow("set aside") << MailboxesFolder() + QStringLiteral("/removed/Work.ini") << false;
}

void TestMailboxMenu::RemoveOnlyForTheFolderOfMailboxes()
{
    QFETCH(QString, path);
    QFETCH(bool, bRemovable);
    // init() makes only the folder of mailboxes, and some rows place their file elsewhere.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    CEnvelopeAt envelope(path, true, "[POP3]\npop3 server=mail.example\n");
    QCOMPARE(MenuLines(envelope.View()).contains(QStringLiteral("Remove this mailbox...")),
             bRemovable);
    // The command itself refuses as the menu does.
    envelope.m_world.m_bNextYes = true;
    // The answer is already yes, so a row that emits nothing was refused by the command and not by
    // the question.
    QSignalSpy removals(&envelope.View(), &CPelmoraView::RemoveRequested);
    envelope.View().OnCommand(ID_MAIL_REMOVE);
    QCOMPARE(removals.size(), bRemovable ? 1 : 0);
}

void TestMailboxMenu::RefusedNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("empty") << QString() << QByteArray("A mailbox needs a name.");
    QTest::newRow("slash") << QStringLiteral("a/b")
                           << QByteArray("A mailbox's name cannot hold '/'.");
    QTest::newRow("leading dot") << QStringLiteral(".hidden")
                                 << QByteArray("A mailbox's name cannot start with '.'.");
    QTest::newRow("tab") << QStringLiteral("a\tb")
                         << QByteArray("A mailbox's name cannot hold control characters.");
    // No Pelmora.ini exists in the folder here, so this name is refused even without a file to
    // collide with.
    QTest::newRow("the default's")
        << QStringLiteral("Pelmora") << QByteArray("There is already a mailbox named Pelmora.");
    QTest::newRow("taken") << QStringLiteral("Work")
                           << QByteArray("There is already a mailbox named Work.");
}

void TestMailboxMenu::RefusedNames()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, message);
    // Gives the "taken" row its collision, and is the one entry the folder should list at the end.
    TestSupport::WriteFile(MailboxesFolder() + QStringLiteral("/Work.ini"), "");
    CEnvelopeAt envelope(MailboxesFolder() + QStringLiteral("/Work.ini"), true);
    envelope.m_world.m_nextText = name;
    QSignalSpy opens(&envelope.View(), &CPelmoraView::OpenRequested);
    envelope.View().OnCommand(ID_MAIL_ADD);
    // Exactly one prompt and one message: a refused name ends the command and does not ask again.
    QCOMPARE(envelope.m_world.m_prompts, QStringList{"Name of the new mailbox:"});
    QCOMPARE(envelope.m_world.m_messages.size(), 1);
    QCOMPARE(envelope.m_world.m_messages[0].first, message);
    QCOMPARE(opens.size(), 0);
    QCOMPARE(QDir(MailboxesFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"Work.ini"});
}

void TestMailboxMenu::AddMakesTheFileAndAsksToOpenIt()
{
    QVERIFY(QDir(MailboxesFolder()).removeRecursively()); // made by the command
    CEnvelopeAt envelope(m_home.filePath(QStringLiteral("Pelmora.ini")), false);
    // No answer has been set yet, which the world treats as a cancel. That differs from setting an
    // empty text, which RefusedNames shows is an answer and brings a message.
    QSignalSpy opens(&envelope.View(), &CPelmoraView::OpenRequested);
    // Cancelled: nothing made.
    envelope.View().OnCommand(ID_MAIL_ADD);
    QCOMPARE(opens.size(), 0);
    QVERIFY(!QFileInfo::exists(MailboxesFolder()));

    envelope.m_world.m_nextText = QStringLiteral("Home & <away>");
    envelope.View().OnCommand(ID_MAIL_ADD);
    QVERIFY(envelope.m_world.m_messages.isEmpty());
    // The typed name goes into the file name as it is, with only ".ini" added.
    const QString path = MailboxesFolder() + QStringLiteral("/Home & <away>.ini");
    QCOMPARE(opens.size(), 1);
    QCOMPARE(opens[0][0].toString(), path);
    using std::filesystem::perms;
    // Compared for equality, so a permission for group or others fails the test: 0600 for the file
    // and 0700 for the folder the command had to make.
    QVERIFY(std::filesystem::status(TestSupport::Std(path)).permissions() ==
            (perms::owner_read | perms::owner_write));
    QVERIFY(std::filesystem::status(MailboxFolder()).permissions() == perms::owner_all);
    // A new mailbox starts from the defaults: it has no server, so its first paint asks for one.
    CSettings settings;
    LoadSettingsFile(settings, TestSupport::Std(path));
    QVERIFY(settings.m_strServer.empty());
    // Named so, it is now one of the user's mailboxes.
    QCOMPARE(QString::fromStdString(MailboxNameOf(TestSupport::Std(path), "/nowhere/Pelmora.ini")),
             QStringLiteral("Home & <away>"));
}

// The world answers no until told otherwise, so the first command asks and emits nothing, and the
// second emits once. The file is still there afterwards: the view only requests the removal, and
// RemoveMailboxFiles, tested below, moves the file.
void TestMailboxMenu::RemoveAsksFirst()
{
    CEnvelopeAt envelope(MailboxesFolder() + QStringLiteral("/Work.ini"), true, "");
    QSignalSpy removals(&envelope.View(), &CPelmoraView::RemoveRequested);
    envelope.View().OnCommand(ID_MAIL_REMOVE);
    QCOMPARE(envelope.m_world.m_questions.size(), 1);
    QVERIFY2(envelope.m_world.m_questions[0].contains(QStringLiteral("Work")),
             qPrintable(envelope.m_world.m_questions[0]));
    QCOMPARE(removals.size(), 0);
    envelope.m_world.m_bNextYes = true;
    envelope.View().OnCommand(ID_MAIL_REMOVE);
    QCOMPARE(removals.size(), 1);
    QVERIFY(QFileInfo::exists(MailboxesFolder() + QStringLiteral("/Work.ini")));
}

void TestMailboxMenu::RemovalForgetsAndSetsAside()
{
    const QString path = MailboxesFolder() + QStringLiteral("/Work.ini");
    TestSupport::WriteFile(path, "[POP3]\npop3 server=mail.example\n");
    // A mailbox of that name was removed before: it stays as it was.
    const QString removed = MailboxesFolder() + QStringLiteral("/removed");
    QVERIFY(QDir().mkpath(removed));
    TestSupport::WriteFile(removed + QStringLiteral("/Work.ini"), "earlier");
    // The memory file's place is derived from the settings file's path, so it is worked out here
    // and given content that the removal must delete.
    const QString memory = QString::fromStdString(CMessageMemory::FileFor(TestSupport::Std(path)));
    QVERIFY(QDir().mkpath(QFileInfo(memory).path()));
    TestSupport::WriteFile(memory, "remembered");
    const std::string account = SecretAccount(TestSupport::Std(path));

    CWorld world;
    const std::unique_ptr<ISecretStore> store = world.MakeStore();
    // Called directly, without an envelope or a question. "Work.ini" is already taken in the
    // removed folder, so the file must arrive as "Work (2).ini" with its content unchanged.
    const CMailboxFileChange moved = RemoveMailboxFiles(TestSupport::Std(path), *store);
    QVERIFY2(moved.m_bDone, moved.m_strError.c_str());
    QCOMPARE(QString::fromStdString(moved.m_strPath), removed + QStringLiteral("/Work (2).ini"));
    QCOMPARE(TestSupport::ReadFile(removed + QStringLiteral("/Work (2).ini")),
             QByteArray("[POP3]\npop3 server=mail.example\n"));
    QCOMPARE(TestSupport::ReadFile(removed + QStringLiteral("/Work.ini")), QByteArray("earlier"));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(memory));
    // One entry, for this mailbox's account: its secret is dropped from the store along with the
    // file.
    QCOMPARE(world.m_removedAccounts, QList<QByteArray>{QByteArray::fromStdString(account)});
    // Set aside, it is no longer one of the user's mailboxes.
    QCOMPARE(ListMailboxes("/nowhere/Pelmora.ini").size(), size_t(1));
}

QTEST_MAIN(TestMailboxMenu)
#include "test_mailbox_menu.moc"
