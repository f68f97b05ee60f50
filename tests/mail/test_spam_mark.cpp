// Spam marks on new messages: the header fields a server's filter adds and the IMAP keyword, as
// read with the new messages' headers from a real Dovecot (POP3 and IMAP).
#include "mail/MailCheck.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

using TestSupport::Std;

// Checks how a message comes to be marked as spam, first in the two parsing functions alone and
// then in a whole check. The table rows give IsSpamMark one header field and HasJunkKeyword the
// text of one FETCH response, with no mail connection. The last test stores five messages on a
// Dovecot server and reads their marks back through QueryServer, over POP3 and IMAP. That server
// starts once, before the first test, and serves all the rows.
class TestSpamMark : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void HeaderFields_data();
    void HeaderFields();
    void Keywords_data();
    void Keywords();
    void MarkedInNewHeaders_data();
    void MarkedInNewHeaders();

private:
    CDovecotServer m_server;
    QTemporaryDir m_dir;
    // Raised before each use, so the four server rows log in as spam1 to spam4 and none finds the
    // messages of another in its mailbox.
    int m_nUsers = 0;
};

// QtTest runs no test function when this one fails, so a server that cannot start is told once,
// with its own error text.
void TestSpamMark::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Must be set before the first query: state kept under XDG_STATE_HOME then lands in the
    // temporary directory and not in the home of whoever runs the test.
    qputenv("XDG_STATE_HOME", m_dir.filePath("state").toLocal8Bit());
    QString error;
    QVERIFY2(m_server.Start(error), qPrintable(error));
}

void TestSpamMark::cleanupTestCase()
{
    m_server.Stop();
}

void TestSpamMark::HeaderFields_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("spam");
    QTest::newRow("flag YES") << QByteArray("X-Spam-Flag") << QByteArray(" YES") << true;
    // Neither the field's name nor its value depends on case, and a space after the value does no
    // harm.
    QTest::newRow("flag yes, other case") << QByteArray("x-spam-flag") << QByteArray("yes ") << true;
    QTest::newRow("flag NO") << QByteArray("X-Spam-Flag") << QByteArray(" NO") << false;
    // The value has to be the whole word: a test for the first three letters would mark this one.
    QTest::newRow("flag YESTERDAY") << QByteArray("X-Spam-Flag") << QByteArray(" YESTERDAY")
                                    << false;
    // Here the first word decides and the comma ends it; the score behind it is not weighed.
    QTest::newRow("status Yes") << QByteArray("X-Spam-Status")
                                << QByteArray(" Yes, score=9.1 required=5.0") << true;
    QTest::newRow("status YES alone") << QByteArray("X-Spam-Status") << QByteArray(" YES") << true;
    QTest::newRow("status No") << QByteArray("X-Spam-Status")
                               << QByteArray(" No, score=0.1 required=5.0") << false;
    QTest::newRow("status Yesterday") << QByteArray("X-Spam-Status") << QByteArray(" Yesterday")
                                      << false;
    QTest::newRow("another field") << QByteArray("Subject") << QByteArray(" YES") << false;
    // A score gives no mark by itself, even 9.1, which the status row above shows as over its
    // limit of 5.0.
    QTest::newRow("score only") << QByteArray("X-Spam-Score") << QByteArray(" 9.1") << false;
}

void TestSpamMark::HeaderFields()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QFETCH(bool, spam);
    QCOMPARE(IsSpamMark(name.toStdString(), value.toStdString()), spam);
}

void TestSpamMark::Keywords_data()
{
    QTest::addColumn<QByteArray>("text"); // of a FETCH response, after "* n FETCH "
    QTest::addColumn<bool>("spam");
    QTest::newRow("$Junk") << QByteArray("(UID 4 FLAGS ($Junk) BODY[HEADER.FIELDS (FROM)] {9}")
                           << true;
    // The FLAGS item may stand before or after UID, and the keyword counts without its dollar sign
    // and between other flags.
    QTest::newRow("Junk among others")
        << QByteArray("(FLAGS (\\Recent Junk $Label1) UID 4 BODY[HEADER.FIELDS (FROM)] {9}") << true;
    QTest::newRow("$junk, lower case") << QByteArray("(UID 4 FLAGS ($junk))") << true;
    // Holds "Junk" as a part of a longer keyword, so a plain substring search would get this
    // wrong.
    QTest::newRow("$NotJunk") << QByteArray("(UID 4 FLAGS ($NotJunk))") << false;
    QTest::newRow("no flags") << QByteArray("(UID 4 FLAGS ())") << false;
    // The list of requested fields stands in parentheses too and comes first; the flags have to be
    // taken from the FLAGS item behind it.
    QTest::newRow("Junk elsewhere")
        << QByteArray("(UID 4 BODY[HEADER.FIELDS (X-SPAM-FLAG)] {9} FLAGS (\\Seen))") << false;
    // The item's name only ends in FLAGS, so finding those five letters somewhere in the text is
    // not enough.
    QTest::newRow("no FLAGS item") << QByteArray("(UID 4 X-JUNKFLAGS (Junk))") << false;
}

void TestSpamMark::Keywords()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, spam);
    QCOMPARE(HasJunkKeyword(text.toStdString()), spam);
}

void TestSpamMark::MarkedInNewHeaders_data()
{
    QTest::addColumn<bool>("imap");
    QTest::addColumn<int>("petCheck");
    QTest::newRow("POP3 (TOP)") << false << 0;
    // RETR brings the whole body along with the headers, so the body lines below that look like
    // marks come with it.
    QTest::newRow("POP3, scan on (RETR)") << false << 1;
    QTest::newRow("IMAP") << true << 0;
    QTest::newRow("IMAP, scan on") << true << 1;
}

// Every message counts and is new; the marks come with the headers, and the keyword only where
// the protocol carries it.
void TestSpamMark::MarkedInNewHeaders()
{
    QFETCH(bool, imap);
    QFETCH(int, petCheck);
    const QByteArray user = "spam" + QByteArray::number(++m_nUsers);
    QVERIFY(m_server.AddUser(user, "pw"));
    QVERIFY(m_server.AddMessage(user, "From: ann\r\nSubject: ham\r\n\r\nbody\r\n"));
    // The body contradicts the header: the blank line ends the fields, and the NO behind it must
    // not undo the mark.
    QVERIFY(m_server.AddMessage(user, "From: eve\r\nX-Spam-Flag: YES\r\nSubject: flag\r\n\r\n"
                                      "X-Spam-Flag: NO\r\n"));
    // A folded field: the line that starts with a tab continues the status value.
    QVERIFY(m_server.AddMessage(user, "X-Spam-Status: Yes, score=9.1 required=5.0\r\n"
                                      "\ttests=FREE_MONEY\r\nFrom: eve\r\n\r\nbody\r\n"));
    // The reverse case, where both fields say no and a YES in the body must not mark the message.
    QVERIFY(m_server.AddMessage(user, "X-Spam-Status: No, score=0.1\r\nX-Spam-Flag: NO\r\n"
                                      "From: bob\r\n\r\nX-Spam-Flag: YES\r\n"));
    // Nothing in the text of this message hints at spam; the mark exists only as a keyword on the
    // server.
    QVERIFY(m_server.AddMessageWithKeyword(user, "From: mallory\r\n\r\nbody\r\n", "$Junk"));

    CSettings settings;
    settings.m_strProtocol = imap ? "imap" : "pop3";
    settings.m_strServer = "127.0.0.1";
    settings.m_nPort = imap ? m_server.ImapPort() : m_server.Port();
    settings.m_strUserName = Std(user);
    settings.m_strPassword = "pw";
    settings.m_bPetCheck = petCheck;
    CMailQuery query;
    query.m_strSettingsPath = Std(m_dir.filePath(QString::fromUtf8(user) + "/Pelmora.ini"));
    query.m_bWantNewCount = true;
    query.m_bWantNewHeaders = true;
    const CQueryResult result = QueryServer(settings, 0, {}, {}, query);
    QCOMPARE(result.m_outcome, QueryOutcome::StatusRead);
    QCOMPARE(result.m_nMessages, 5);
    QCOMPARE(result.m_nNewMessages, 5);
    // QCOMPARE leaves the function on a mismatch, so index 4 below is reached only with five
    // entries.
    QCOMPARE(result.m_newHeaders.size(), std::size_t(5));
    QList<bool> spam;
    for (const CNewMessageHeaders& headers : result.m_newHeaders)
        spam << headers.m_bSpam;
    // In the order the messages were added. The last value is the protocol itself: true over IMAP,
    // false over POP3, which has no keywords.
    QCOMPARE(spam, (QList<bool>{false, true, true, false, imap}));
    // Shows that the fifth entry really is the message with the keyword, so that its false over
    // POP3 means an unmarked message and not a different one.
    QCOMPARE(result.m_newHeaders[4].m_strFrom, std::string("mallory"));
}

QTEST_GUILESS_MAIN(TestSpamMark)
#include "test_spam_mark.moc"
