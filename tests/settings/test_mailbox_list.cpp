// Which mailboxes the user has: the default settings file and the files in the mailboxes folder,
// found on a real file system under a temporary XDG_CONFIG_HOME (or HOME).
#include "settings/MailboxList.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

class TestMailboxList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ListsTheMailboxes_data();
    void ListsTheMailboxes();
};

void TestMailboxList::ListsTheMailboxes_data()
{
    // `files` is made in the order given, below the folder that stands for the configuration
    // home: "PATH" a settings file, "PATH/" a folder, "PATH->TARGET" a symbolic link. `expected`
    // is each mailbox as "NAME=PATH". The default settings file is pelmora/Pelmora.ini.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("throughHome"); // XDG_CONFIG_HOME unset; HOME/.config is the folder
    QTest::addColumn<QStringList>("expected");
    const QString defaultOnly = "Pelmora=pelmora/Pelmora.ini";
    QTest::newRow("no mailboxes folder, no default file yet")
        << QStringList{} << false << QStringList{defaultOnly};
    QTest::newRow("empty mailboxes folder")
        << QStringList{"pelmora/Pelmora.ini", "pelmora/mailboxes/"} << false
        << QStringList{defaultOnly};
    // Made out of order; byte order puts capitals first, whatever the locale says.
    QTest::newRow("files sorted by name in byte order")
        << QStringList{"pelmora/mailboxes/work.ini", "pelmora/mailboxes/Zoo.ini",
                       "pelmora/mailboxes/home.ini", "pelmora/mailboxes/Alpha.ini"}
        << false
        << QStringList{"Alpha=pelmora/mailboxes/Alpha.ini", defaultOnly,
                       "Zoo=pelmora/mailboxes/Zoo.ini", "home=pelmora/mailboxes/home.ini",
                       "work=pelmora/mailboxes/work.ini"};
    QTest::newRow("the folder found through HOME")
        << QStringList{"pelmora/mailboxes/work.ini"} << true
        << QStringList{defaultOnly, "work=pelmora/mailboxes/work.ini"};
    QTest::newRow("subfolders and what is in them do not count")
        << QStringList{"pelmora/mailboxes/removed/old.ini", "pelmora/mailboxes/folder.ini/",
                       "pelmora/mailboxes/work.ini"}
        << false << QStringList{defaultOnly, "work=pelmora/mailboxes/work.ini"};
    QTest::newRow("only .ini files count")
        << QStringList{"pelmora/mailboxes/notes.txt", "pelmora/mailboxes/work.ini~",
                       "pelmora/mailboxes/work.ini.bak", "pelmora/mailboxes/ini",
                       "pelmora/mailboxes/home.ini"}
        << false << QStringList{defaultOnly, "home=pelmora/mailboxes/home.ini"};
    QTest::newRow("a link to the default file: the default wins")
        << QStringList{"pelmora/Pelmora.ini", "pelmora/mailboxes/Alias.ini->../Pelmora.ini",
                       "pelmora/mailboxes/zed.ini->../Pelmora.ini"}
        << false << QStringList{defaultOnly};
    QTest::newRow("a link to the default file before it exists")
        << QStringList{"pelmora/mailboxes/Alias.ini->../Pelmora.ini"} << false
        << QStringList{defaultOnly};
    QTest::newRow("a link to another mailbox: the first name wins")
        << QStringList{"pelmora/mailboxes/work.ini", "pelmora/mailboxes/job.ini->work.ini",
                       "pelmora/mailboxes/x.ini->./../mailboxes/work.ini"}
        << false << QStringList{defaultOnly, "job=pelmora/mailboxes/job.ini"};
    QTest::newRow("a link to a file elsewhere counts")
        << QStringList{"elsewhere/shared.ini",
                       "pelmora/mailboxes/shared.ini->../../elsewhere/shared.ini"}
        << false << QStringList{defaultOnly, "shared=pelmora/mailboxes/shared.ini"};
    QTest::newRow("a link to nothing is no file")
        << QStringList{"pelmora/mailboxes/gone.ini->nowhere.ini"} << false
        << QStringList{defaultOnly};
    QTest::newRow("a mailbox named like the default comes after it")
        << QStringList{"pelmora/mailboxes/Pelmora.ini"} << false
        << QStringList{defaultOnly, "Pelmora=pelmora/mailboxes/Pelmora.ini"};
    QTest::newRow("an empty name and an unreadable file are listed")
        << QStringList{"pelmora/mailboxes/.ini", "pelmora/mailboxes/locked.ini"} << false
        << QStringList{"=pelmora/mailboxes/.ini", defaultOnly,
                       "locked=pelmora/mailboxes/locked.ini"};
}

void TestMailboxList::ListsTheMailboxes()
{
    QFETCH(QStringList, files);
    QFETCH(bool, throughHome);
    QFETCH(QStringList, expected);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString root = throughHome ? home.filePath(".config") : home.path();
    QVERIFY(QDir().mkpath(root));
    for (const QString& file : files) {
        const QString path = root + "/" + file.section("->", 0, 0);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        if (file.contains("->"))
            QVERIFY(QFile::link(file.section("->", 1), path));
        else if (file.endsWith('/'))
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(WriteFile(path, "[POP3]\n"));
    }
    if (files.contains("pelmora/mailboxes/locked.ini"))
        QVERIFY(QFile::setPermissions(root + "/pelmora/mailboxes/locked.ini", {}));
    if (throughHome) {
        qunsetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
    } else {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root));
        qputenv("HOME", "/nonexistent");
    }

    QStringList listed;
    for (const CMailboxFile& mailbox : ListMailboxes(Std(root + "/pelmora/Pelmora.ini"))) {
        const QString path = QFile::decodeName(QByteArray::fromStdString(mailbox.m_strPath));
        listed << QString::fromStdString(mailbox.m_strName) + "=" +
                      QDir(root).relativeFilePath(path);
    }
    QCOMPARE(listed, expected);
}

QTEST_GUILESS_MAIN(TestMailboxList)
#include "test_mailbox_list.moc"
