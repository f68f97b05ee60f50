// The new-mail notification against the real notification server of the test desktop (dunst),
// read off the bus as the server gets it; and on a bus where no server runs or can be started.
#include "desktop/MailNotification.h"
#include "tests/support/NotificationWatch.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {

bool CloseAllNotifications()
{
    QProcess control;
    control.start(QStringLiteral("dunstctl"), {QStringLiteral("close-all")});
    return control.waitForFinished(10000) && control.exitCode() == 0;
}

// The notifications sent whose body holds `token` (other tests may notify meanwhile).
QList<CSentNotification> SentWith(CNotificationWatch& watch, const QString& token)
{
    QList<CSentNotification> found;
    for (const CSentNotification& sent : watch.Sent())
        if (sent.m_strBody.contains(token))
            found << sent;
    return found;
}

} // namespace

class TestMailNotification : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ShownEscapedAndUpdated();
    void DefaultActionThroughTheServer();
    void NoServerNoNotice();
};

void TestMailNotification::ShownEscapedAndUpdated()
{
    if (qEnvironmentVariableIsSet("PELMORA_EXPECT_NO_SERVER") ||
        !qEnvironmentVariableIsSet("PELMORA_TEST_DESKTOP"))
        QSKIP("needs the notification server of tests/with-desktop");
    QVERIFY(CNotificationWatch::ServerRuns());
    CNotificationWatch watch;
    QVERIFY(watch.Start());
    CMailNotification notification;
    QSignalSpy answered(&notification, &CMailNotification::Answered);
    CMailNotice notice;
    notice.m_strSummary = QStringLiteral("2 new messages");
    notice.m_lines = QStringList{QStringLiteral("Eve: <b>free</b> & <a href=\"x\">win</a>"),
                                 QStringLiteral("Ann: escaped-token")};
    notification.Show(notice, true, QStringLiteral("Start the mail program"));
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, 20000);
    QCOMPARE(answered[0][0].toBool(), true);
    const uint id = notification.ShownId();
    QVERIFY(id != 0);
    QTRY_COMPARE_WITH_TIMEOUT(SentWith(watch, QStringLiteral("escaped-token")).size(), 1, 20000);
    CSentNotification sent = SentWith(watch, QStringLiteral("escaped-token"))[0];
    QCOMPARE(sent.m_strApp, QStringLiteral("Pelmora"));
    QCOMPARE(sent.m_nReplacesId, 0u);
    QCOMPARE(sent.m_strSummary, QStringLiteral("2 new messages"));
    // dunst reads markup in the body: the texts reach it as text.
    QCOMPARE(sent.m_strBody,
             QStringLiteral("Eve: &lt;b&gt;free&lt;/b&gt; &amp; &lt;a href=\"x\"&gt;win&lt;/a&gt;\n"
                            "Ann: escaped-token"));
    QCOMPARE(sent.m_actions, (QStringList{"default", "Start the mail program"}));

    // The next notice takes the place of the one still shown.
    notice.m_lines = QStringList{QStringLiteral("Ann: updated-token")};
    notification.Show(notice, false, QString());
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(SentWith(watch, QStringLiteral("updated-token")).size(), 1, 20000);
    sent = SentWith(watch, QStringLiteral("updated-token"))[0];
    QCOMPARE(sent.m_nReplacesId, id);
    QVERIFY(sent.m_actions.isEmpty());
    QVERIFY(CloseAllNotifications());
}

void TestMailNotification::DefaultActionThroughTheServer()
{
    if (qEnvironmentVariableIsSet("PELMORA_EXPECT_NO_SERVER") ||
        !qEnvironmentVariableIsSet("PELMORA_TEST_DESKTOP"))
        QSKIP("needs the notification server of tests/with-desktop");
    QVERIFY(CloseAllNotifications());
    CMailNotification notification;
    QSignalSpy answered(&notification, &CMailNotification::Answered);
    QSignalSpy action(&notification, &CMailNotification::DefaultAction);
    CMailNotice notice;
    notice.m_strSummary = QStringLiteral("1 new message");
    notice.m_lines = QStringList{QStringLiteral("Ann: click me")};
    notification.Show(notice, true, QStringLiteral("Start the mail program"));
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, 20000);
    QVERIFY(notification.ShownId() != 0);
    // Clicked: the server says so, and the notification is gone.
    QVERIFY(CNotificationWatch::InvokeDefaultAction());
    QTRY_COMPARE_WITH_TIMEOUT(action.size(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(notification.ShownId(), 0u, 20000);
}

// No notification server on the bus, and none that could be started: the notice is dropped
// without a word, asynchronously.
void TestMailNotification::NoServerNoNotice()
{
    if (!qEnvironmentVariableIsSet("PELMORA_EXPECT_NO_SERVER"))
        QSKIP("runs on a bus without services (test_mail_notification_without_server)");
    CMailNotification notification;
    QSignalSpy answered(&notification, &CMailNotification::Answered);
    CMailNotice notice;
    notice.m_strSummary = QStringLiteral("1 new message");
    notification.Show(notice, true, QStringLiteral("Start the mail program"));
    QCOMPARE(answered.size(), 0); // Show never waits for the bus
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, 20000);
    QCOMPARE(answered[0][0].toBool(), false);
    QCOMPARE(notification.ShownId(), 0u);
    // And again: asked afresh, dropped again.
    notification.Show(notice, true, QStringLiteral("Start the mail program"));
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 2, 20000);
    QCOMPARE(answered[1][0].toBool(), false);
}

QTEST_GUILESS_MAIN(TestMailNotification)
#include "test_mail_notification.moc"
