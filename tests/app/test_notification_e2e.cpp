// The new-mail notification as a user meets it: the real binary on the test desktop, its
// mailbox on a real Dovecot (IMAP, so arrivals are seen at once), the notifications read off the
// bus as the real notification server (dunst) gets them, and clicked through that server.
#include "tests/support/DovecotServer.h"
#include "tests/support/NotificationWatch.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace TestSupport;

namespace {

QImage GrabScreen()
{
    QProcess import;
    import.start(QStringLiteral("import"), {"-window", "root", "png:-"});
    if (!import.waitForFinished(20000))
        return QImage();
    return QImage::fromData(import.readAllStandardOutput(), "PNG");
}

// A message from `from` about `subject`, both header values as they stand.
QByteArray Message(const QByteArray& from, const QByteArray& subject)
{
    return "From: " + from + "\r\nTo: ann@example.org\r\nSubject: " + subject +
           "\r\nContent-Type: text/plain\r\n\r\nHello.\r\n";
}

} // namespace

class TestNotificationEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void NewMailIsAnnouncedAndClickedThrough();
    void BoxOffAnnouncesNothing();

private:
    // Starts the notifier for `user` with the frame at `frame` and waits for its first check.
    bool StartNotifier(QProcess& process, const QByteArray& user, QPoint frame,
                       const QByteArray& other);
    // Waits until the count popup at the frame has come and gone.
    bool WaitForCheck(QPoint frame);
    void Stop(QProcess& process);

    CDovecotServer m_server;
    QTemporaryDir m_dir;
    CNotificationWatch m_watch;
    QRgb m_desktop = 0;
};

void TestNotificationEndToEnd::initTestCase()
{
    if (!qEnvironmentVariableIsSet("PELMORA_TEST_DESKTOP"))
        QSKIP("needs the desktop of tests/with-desktop");
    QVERIFY(CNotificationWatch::ServerRuns());
    QString error;
    QVERIFY2(m_server.Start(error), qPrintable(error));
    QVERIFY(m_watch.Start());
    const QImage screen = GrabScreen();
    QVERIFY(!screen.isNull());
    m_desktop = screen.pixel(screen.width() - 1, screen.height() - 1);
}

void TestNotificationEndToEnd::cleanupTestCase()
{
    m_server.Stop();
}

bool TestNotificationEndToEnd::StartNotifier(QProcess& process, const QByteArray& user,
                                             QPoint frame, const QByteArray& other)
{
    const QString settings = m_dir.filePath(QString::fromUtf8(user) + "/Pelmora.ini");
    if (!WriteFile(settings, "[POSITION]\nX=" + QByteArray::number(frame.x()) +
                                 "\nY=" + QByteArray::number(frame.y()) +
                                 "\n[POP3]\nprotocol=imap\npop3 server=127.0.0.1\nport number=" +
                                 QByteArray::number(m_server.ImapPort()) + "\nuser name=" + user +
                                 "\npassword=secret\nupdate=999\n[OTHER]\n" + other))
        return false;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(PELMORA_BINARY), {"--config", settings});
    return process.waitForStarted() && WaitForCheck(frame);
}

bool TestNotificationEndToEnd::WaitForCheck(QPoint frame)
{
    // A point of the popup left of the envelope's silhouette shows the desktop unless the
    // popup is there.
    const QPoint probe = frame + QPoint(3, 28);
    QElapsedTimer clock;
    clock.start();
    bool bSeen = false;
    while (clock.elapsed() < 60000) {
        const QImage screen = GrabScreen();
        const bool bShown = !screen.isNull() && screen.pixel(probe) != m_desktop;
        if (bShown)
            bSeen = true;
        else if (bSeen)
            return true;
        QTest::qWait(50);
    }
    return false;
}

void TestNotificationEndToEnd::Stop(QProcess& process)
{
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
}

void TestNotificationEndToEnd::NewMailIsAnnouncedAndClickedThrough()
{
    QVERIFY(m_server.AddUser("ann", "secret"));
    // Mail already there when the notifier starts is not news.
    QVERIFY(m_server.AddMessage("ann", Message("Old <old@example.org>", "old-mail-token")));
    const QString launched = m_dir.filePath("ann/mail program ran");
    QProcess process;
    QVERIFY(StartNotifier(process, "ann", {200, 150},
                          "notify=1\napplication=touch \"" + launched.toUtf8() + "\"\n"));
    const int nBefore = m_watch.Sent().size();

    QVERIFY(m_server.AddMessage(
        "ann", Message("=?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <jm@example.de>",
                       "=?UTF-8?B?R3LDvMOfZSA8Yj5hdXM8L2I+IEvDtmxu?=")));
    QVERIFY2(WaitForCheck({200, 150}), "no check followed the new message");
    QTRY_COMPARE_WITH_TIMEOUT(m_watch.Sent().size(), nBefore + 1, 20000);
    const CSentNotification sent = m_watch.Sent().last();
    QCOMPARE(sent.m_strApp, QStringLiteral("Pelmora"));
    QCOMPARE(sent.m_strSummary, QStringLiteral("1 new message"));
    // The encoded words decoded, the markup in the subject escaped for the server.
    QCOMPARE(sent.m_strBody, QString::fromUtf8("Jörg Müller: Grüße &lt;b&gt;aus&lt;/b&gt; Köln"));
    QCOMPARE(sent.m_actions.value(0), QStringLiteral("default"));
    for (const CSentNotification& any : m_watch.Sent())
        QVERIFY(!any.m_strBody.contains("old-mail-token"));

    // A click on the notification starts the mail program, as a double click does.
    QVERIFY(!QFile::exists(launched));
    QVERIFY(CNotificationWatch::InvokeDefaultAction());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(launched), 20000);
    Stop(process);
}

void TestNotificationEndToEnd::BoxOffAnnouncesNothing()
{
    QVERIFY(m_server.AddUser("bob", "secret"));
    QProcess process;
    QVERIFY(StartNotifier(process, "bob", {400, 150}, "notify=0\n"));
    const int nBefore = m_watch.Sent().size();
    QVERIFY(m_server.AddMessage("bob", Message("Eve <eve@example.org>", "box-off-token")));
    QVERIFY2(WaitForCheck({400, 150}), "no check followed the new message");
    Stop(process);
    QCOMPARE(m_watch.Sent().size(), nBefore);
}

QTEST_GUILESS_MAIN(TestNotificationEndToEnd)
#include "test_notification_e2e.moc"
