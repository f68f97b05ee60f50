// The memory of what earlier checks saw, against a real Dovecot (POP3 and IMAP): a scan that
// downloads only new mail yet reports the PostPet state a full scan would, a memory that is
// rebuilt when it cannot be used, and the headers of new messages.
#include "mail/MailCheck.h"
#include "mail/MessageMemory.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::Bytes;
using TestSupport::DataPath;
using TestSupport::ReadFile;
using TestSupport::Std;

class TestMessageMemory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void ScansOnlyNewMail_data();
    void ScansOnlyNewMail();
    void ForgetsUidsOfAnotherUidValidity();
    void ReadsHeadersOfNewMail_data();
    void ReadsHeadersOfNewMail();
    void LeavesTheMemoryUnlessAsked_data();
    void LeavesTheMemoryUnlessAsked();
    void ScansAsBeforeWithoutUniqueIds_data();
    void ScansAsBeforeWithoutUniqueIds();
    void BearsAnImpossibleCount();

private:
    struct CCheck
    {
        CQueryResult m_result;
        int m_nDownloads = 0; // POP3 RETR commands, IMAP message bodies sent
        int m_nHeaders = 0;   // POP3 TOP commands, IMAP headers sent
    };
    // One check of `user`'s mailbox, with the downloads it cost read from Dovecot's log line of
    // the session.
    CCheck Check(const QByteArray& user, bool bImap, int petCheck, const CMailQuery& query);
    CMailQuery Query(const QByteArray& user, bool bRemember, bool bHeaders = false) const;
    QByteArray NewUser(bool bImap);
    QString MemoryFile(const QByteArray& user) const;

    CDovecotServer m_server;
    QTemporaryDir m_dir;
    int m_nUsers = 0;
};

void TestMessageMemory::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_STATE_HOME", m_dir.filePath("state").toLocal8Bit());
    QString error;
    QVERIFY2(m_server.Start(error), qPrintable(error));
}

void TestMessageMemory::cleanupTestCase()
{
    m_server.Stop();
}

QByteArray TestMessageMemory::NewUser(bool bImap)
{
    const QByteArray user = (bImap ? "imap" : "pop") + QByteArray::number(++m_nUsers);
    if (!m_server.AddUser(user, "pw"))
        qFatal("could not add a user");
    return user;
}

CMailQuery TestMessageMemory::Query(const QByteArray& user, bool bRemember, bool bHeaders) const
{
    CMailQuery query;
    query.m_strSettingsPath = Std(m_dir.filePath(QString::fromUtf8(user) + "/Pelmora.ini"));
    query.m_bRemember = bRemember;
    query.m_bWantNewCount = true;
    query.m_bWantNewHeaders = bHeaders;
    return query;
}

QString TestMessageMemory::MemoryFile(const QByteArray& user) const
{
    return QString::fromStdString(
        CMessageMemory::FileFor(Std(m_dir.filePath(QString::fromUtf8(user) + "/Pelmora.ini"))));
}

TestMessageMemory::CCheck TestMessageMemory::Check(const QByteArray& user, bool bImap, int petCheck,
                                                   const CMailQuery& query)
{
    // Dovecot ends every session with a line of what it sent: "retr=N/bytes" and "top=N/bytes"
    // for POP3, "body_count=N" and "hdr_count=N" for IMAP.
    const QRegularExpression logout(QStringLiteral(R"(%1\(%2\).*Disconnected.*%3=(\d+).*%4=(\d+))")
                                        .arg(bImap ? "imap" : "pop3", QString::fromUtf8(user),
                                             bImap ? "hdr_count" : "top",
                                             bImap ? "body_count" : "retr"));
    const auto sessions = [&] {
        QList<QRegularExpressionMatch> lines;
        for (const QByteArray& line : m_server.Log().split('\n')) {
            const QRegularExpressionMatch match = logout.match(QString::fromUtf8(line));
            if (match.hasMatch())
                lines << match;
        }
        return lines;
    };
    const qsizetype before = sessions().size();

    CSettings settings;
    settings.m_strProtocol = bImap ? "imap" : "pop3";
    settings.m_strServer = "127.0.0.1";
    settings.m_nPort = bImap ? m_server.ImapPort() : m_server.Port();
    settings.m_strUserName = Std(user);
    settings.m_strPassword = "pw";
    settings.m_bPetCheck = petCheck;
    CCheck check;
    check.m_result = QueryServer(settings, 0, {}, {}, query);
    // The client does not wait for the answer to QUIT or LOGOUT: the line comes a moment later.
    for (int wait = 0; wait < 400 && sessions().size() == before; ++wait)
        QTest::qWait(25);
    const QList<QRegularExpressionMatch> lines = sessions();
    if (lines.size() != before + 1) {
        qWarning("%s", m_server.Log().right(3000).constData());
        check.m_nDownloads = -1;
        return check;
    }
    check.m_nHeaders = lines.back().captured(1).toInt();
    check.m_nDownloads = lines.back().captured(2).toInt();
    return check;
}

void TestMessageMemory::ScansOnlyNewMail_data()
{
    QTest::addColumn<bool>("imap");
    QTest::newRow("POP3") << false;
    QTest::newRow("IMAP") << true;
}

// One new message costs one download; the PostPet mail an earlier check found keeps the
// state without being downloaded again, until it is gone; a corrupt memory costs one full scan
// and nothing else.
void TestMessageMemory::ScansOnlyNewMail()
{
    QFETCH(bool, imap);
    const QByteArray user = NewUser(imap);
    const QByteArray plain = ReadFile(DataPath("pop3/plain.eml"));
    QVERIFY(m_server.AddMessage(user, plain));
    QVERIFY(m_server.AddMessage(user, ReadFile(DataPath("pop3/postpet.eml"))));
    QVERIFY(m_server.AddMessage(user, plain));
    // Seen messages are no part of IMAP's count, nor of its scan.
    QVERIFY(m_server.AddMessage(user, plain, true));
    const int nPresent = imap ? 3 : 4;
    const CMailQuery query = Query(user, true);

    CCheck check = Check(user, imap, 1, query);
    QCOMPARE(check.m_result.m_outcome, QueryOutcome::StatusRead);
    QCOMPARE(check.m_result.m_nMessages, nPresent);
    QCOMPARE(check.m_result.m_nNewMessages, nPresent);
    QVERIFY(check.m_result.m_bPetFound);
    QCOMPARE(check.m_nDownloads, nPresent);

    QVERIFY(m_server.AddMessage(user, plain));
    check = Check(user, imap, 1, query);
    QCOMPARE(check.m_result.m_nMessages, nPresent + 1);
    QCOMPARE(check.m_result.m_nNewMessages, 1);
    QVERIFY(check.m_result.m_bPetFound);
    QCOMPARE(check.m_nDownloads, 1);

    check = Check(user, imap, 1, query);
    QCOMPARE(check.m_result.m_nNewMessages, 0);
    QVERIFY(check.m_result.m_bPetFound);
    QCOMPARE(check.m_nDownloads, 0);

    // The PostPet mail is removed elsewhere: the state clears, nothing is downloaded.
    QVERIFY(m_server.RemoveMessage(user, 1));
    check = Check(user, imap, 1, query);
    QCOMPARE(check.m_result.m_outcome, QueryOutcome::StatusRead);
    QCOMPARE(check.m_result.m_nMessages, nPresent);
    QCOMPARE(check.m_result.m_nNewMessages, 0);
    QVERIFY(!check.m_result.m_bPetFound);
    QCOMPARE(check.m_nDownloads, 0);

    // A memory that cannot be read is rebuilt by one full scan, without a word.
    QVERIFY(TestSupport::WriteFile(MemoryFile(user), "Pelmora message memory 1\n\x01garbage\n"));
    check = Check(user, imap, 1, query);
    QCOMPARE(check.m_result.m_outcome, QueryOutcome::StatusRead);
    QCOMPARE(check.m_result.m_strMessage, std::string());
    QCOMPARE(check.m_result.m_nNewMessages, nPresent);
    QCOMPARE(check.m_nDownloads, nPresent);
    check = Check(user, imap, 1, query);
    QCOMPARE(check.m_result.m_nNewMessages, 0);
    QCOMPARE(check.m_nDownloads, 0);
}

// UIDs of another UIDVALIDITY mean nothing: every unseen message is new and scanned again.
void TestMessageMemory::ForgetsUidsOfAnotherUidValidity()
{
    const QByteArray user = NewUser(true);
    const QByteArray plain = ReadFile(DataPath("pop3/plain.eml"));
    QVERIFY(m_server.AddMessage(user, plain));
    QVERIFY(m_server.AddMessage(user, ReadFile(DataPath("pop3/postpet.eml"))));
    const CMailQuery query = Query(user, true);
    QCOMPARE(Check(user, true, 1, query).m_nDownloads, 2);

    QByteArray memory = ReadFile(MemoryFile(user));
    const QRegularExpression validity(QStringLiteral("\nuidvalidity (\\d+)\n"));
    const QRegularExpressionMatch match = validity.match(QString::fromLatin1(memory));
    QVERIFY2(match.hasMatch(), memory.constData());
    memory.replace("uidvalidity " + match.captured(1).toLatin1(), "uidvalidity 7");
    QVERIFY(TestSupport::WriteFile(MemoryFile(user), memory));

    const CCheck check = Check(user, true, 1, query);
    QCOMPARE(check.m_result.m_nNewMessages, 2);
    QVERIFY(check.m_result.m_bPetFound);
    QCOMPARE(check.m_nDownloads, 2);
    QVERIFY(ReadFile(MemoryFile(user)).contains("uidvalidity " + match.captured(1).toLatin1()));
}

void TestMessageMemory::ReadsHeadersOfNewMail_data()
{
    QTest::addColumn<bool>("imap");
    QTest::addColumn<int>("petCheck");
    QTest::newRow("POP3, TOP") << false << 0;
    QTest::newRow("POP3, read by the scan") << false << 1;
    QTest::newRow("IMAP") << true << 0;
    QTest::newRow("IMAP, scan on") << true << 1;
}

// From and Subject as they were sent, unfolded, encoded words and all; the first few only,
// oldest first, each value cut.
void TestMessageMemory::ReadsHeadersOfNewMail()
{
    QFETCH(bool, imap);
    QFETCH(int, petCheck);
    const QByteArray user = NewUser(imap);
    const QByteArray plain = ReadFile(DataPath("pop3/plain.eml"));
    QVERIFY(m_server.AddMessage(user, plain));
    QCOMPARE(Check(user, imap, petCheck, Query(user, true)).m_result.m_nNewMessages, 1);

    QVERIFY(m_server.AddMessage(user, "From: =?UTF-8?B?w4RubmU=?= <ann@example.org>\r\n"
                                      "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"
                                      " aus\r\n\tBern\r\n"
                                      "To: bob@example.org\r\n"
                                      "\r\n"
                                      "From: not a header\r\n"));
    QVERIFY(m_server.AddMessage(user, "subject: " + QByteArray(3000, 'x') + "\r\n\r\nbody\r\n"));
    for (int i = 0; i < 6; ++i)
        QVERIFY(m_server.AddMessage(user, "From: n" + QByteArray::number(i) + "\r\n\r\n.\r\n"));

    const CCheck check = Check(user, imap, petCheck, Query(user, false, true));
    QCOMPARE(check.m_result.m_outcome, QueryOutcome::StatusRead);
    QCOMPARE(check.m_result.m_nNewMessages, 8);
    const std::vector<CNewMessageHeaders>& headers = check.m_result.m_newHeaders;
    QCOMPARE(headers.size(), kNewHeadersLimit);
    QCOMPARE(headers[0].m_strFrom, std::string("=?UTF-8?B?w4RubmU=?= <ann@example.org>"));
    QCOMPARE(headers[0].m_strSubject, std::string("=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= aus\tBern"));
    QCOMPARE(headers[1].m_strFrom, std::string());
    QCOMPARE(headers[1].m_strSubject, std::string(kHeaderValueLimit, 'x'));
    QCOMPARE(headers[2].m_strFrom, std::string("n0"));
    QCOMPARE(headers[4].m_strFrom, std::string("n2"));
    // Only what had to be read: headers of the first few, and with the scan on, every new
    // message once and no header on top.
    if (petCheck == 1)
        QCOMPARE(check.m_nDownloads, 8);
    else
        QCOMPARE(check.m_nDownloads, 0);
    if (!imap)
        QCOMPARE(check.m_nHeaders, petCheck == 1 ? 0 : 5);
}

void TestMessageMemory::LeavesTheMemoryUnlessAsked_data()
{
    QTest::addColumn<bool>("imap");
    QTest::newRow("POP3") << false;
    QTest::newRow("IMAP") << true;
}

// A check that does not remember leaves the memory as it is; without one, every message is new.
void TestMessageMemory::LeavesTheMemoryUnlessAsked()
{
    QFETCH(bool, imap);
    const QByteArray user = NewUser(imap);
    QVERIFY(m_server.AddMessage(user, ReadFile(DataPath("pop3/plain.eml"))));
    CCheck check = Check(user, imap, 0, Query(user, false));
    QCOMPARE(check.m_result.m_nNewMessages, 1);
    QVERIFY(!QFile::exists(MemoryFile(user)));

    QCOMPARE(Check(user, imap, 0, Query(user, true)).m_result.m_nNewMessages, 1);
    const QByteArray remembered = ReadFile(MemoryFile(user));
    QVERIFY(remembered.startsWith("Pelmora message memory 1\n"));
    QVERIFY(m_server.AddMessage(user, ReadFile(DataPath("pop3/plain.eml"))));
    for (int i = 0; i < 2; ++i) {
        check = Check(user, imap, 0, Query(user, false));
        QCOMPARE(check.m_result.m_nMessages, 2);
        QCOMPARE(check.m_result.m_nNewMessages, 1);
    }
    QCOMPARE(ReadFile(MemoryFile(user)), remembered);

    // Nothing asked of the memory: the new count stays unknown.
    check = Check(user, imap, 0, {});
    QCOMPARE(check.m_result.m_nNewMessages, -1);
}

void TestMessageMemory::ScansAsBeforeWithoutUniqueIds_data()
{
    QTest::addColumn<bool>("withMemory");
    QTest::addColumn<bool>("remember");
    QTest::addColumn<bool>("uidl"); // the check asks for UIDL, and the server refuses it
    QTest::addColumn<int>("newMessages");
    QTest::newRow("no memory asked for") << false << false << false << -1;
    QTest::newRow("no memory yet, nothing to remember") << true << false << false << 2;
    QTest::newRow("server without UIDL") << true << true << true << -1;
}

// Where the unique ids cannot help, or the server has none, the scan reads every message with
// the commands it always sent; the memory stays as it was.
void TestMessageMemory::ScansAsBeforeWithoutUniqueIds()
{
    QFETCH(bool, withMemory);
    QFETCH(bool, remember);
    QFETCH(bool, uidl);
    QFETCH(int, newMessages);

    CScriptedPeer peer;
    peer.SendLine("+OK Dovecot (Debian) ready.").ExpectLine("USER alice").SendLine("+OK");
    peer.ExpectLine("PASS secret").SendLine("+OK Logged in.");
    peer.ExpectLine("STAT").SendLine("+OK 2 320");
    if (uidl)
        peer.ExpectLine("UIDL").SendLine("-ERR unknown command");
    peer.ExpectLine("RETR 1").SendLine("+OK").SendLine("Subject: one").SendLine(".");
    peer.ExpectLine("RETR 2").SendLine("+OK").SendLine("Content-Type: application/x-postpet");
    peer.SendLine(".").ExpectLine("QUIT").StaySilent();
    QVERIFY(peer.Start());

    CSettings settings;
    settings.m_strServer = "127.0.0.1";
    settings.m_nPort = peer.Port();
    settings.m_strUserName = "alice";
    settings.m_strPassword = "secret";
    settings.m_bPetCheck = 1;
    const QByteArray user = "scripted" + QByteArray::number(++m_nUsers);
    CMailQuery query = withMemory ? Query(user, remember) : CMailQuery();
    CChannelOptions options;
    options.m_nIdleTimeoutMs = 1000;
    const CQueryResult result = QueryServer(settings, 0, options, {}, query);

    QVERIFY(peer.Finish());
    QVERIFY2(peer.Problems().isEmpty(), qPrintable(peer.Problems().join('\n')));
    QCOMPARE(peer.Received(), peer.ExpectedClientBytes());
    QCOMPARE(result.m_outcome, QueryOutcome::StatusRead);
    QCOMPARE(result.m_nMessages, 2);
    QVERIFY(result.m_bPetFound);
    QCOMPARE(result.m_nNewMessages, newMessages);
    QVERIFY(!QFile::exists(MemoryFile(user)));
}

// A count no mailbox holds costs neither memory nor time: such a server is not asked for its
// listing at all (nothing could be remembered of it), the scan still looks at what is there, and
// no new count is claimed.
void TestMessageMemory::BearsAnImpossibleCount()
{
    CScriptedPeer peer;
    peer.SendLine("+OK ready").ExpectLine("USER alice").SendLine("+OK");
    peer.ExpectLine("PASS secret").SendLine("+OK");
    peer.ExpectLine("STAT").SendLine("+OK 2147483647 0");
    peer.ExpectLine("RETR 1").SendLine("+OK").SendLine("Content-Type: application/x-postpet");
    peer.SendLine(".").ExpectLine("RETR 2").SendLine("-ERR no such message");
    peer.ExpectLine("QUIT").StaySilent();
    QVERIFY(peer.Start());

    CSettings settings;
    settings.m_strServer = "127.0.0.1";
    settings.m_nPort = peer.Port();
    settings.m_strUserName = "alice";
    settings.m_strPassword = "secret";
    settings.m_bPetCheck = 1;
    const QByteArray user = "scripted" + QByteArray::number(++m_nUsers);
    CChannelOptions options;
    options.m_nIdleTimeoutMs = 1000;
    const CQueryResult result = QueryServer(settings, 0, options, {}, Query(user, true));

    QVERIFY(peer.Finish());
    QVERIFY2(peer.Problems().isEmpty(), qPrintable(peer.Problems().join('\n')));
    QCOMPARE(peer.Received(), peer.ExpectedClientBytes());
    QCOMPARE(result.m_outcome, QueryOutcome::StatusRead);
    QCOMPARE(result.m_nMessages, INT32_MAX);
    QCOMPARE(result.m_nNewMessages, -1);
    QVERIFY(result.m_bPetFound);
    QVERIFY(!QFile::exists(MemoryFile(user)));
}

QTEST_GUILESS_MAIN(TestMessageMemory)
#include "test_message_memory.moc"
