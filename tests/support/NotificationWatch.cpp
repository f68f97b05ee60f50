// Reads the desktop notifications sent on the session bus through dbus-monitor.
#include "tests/support/NotificationWatch.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <csignal>

// Runs dbus-monitor as a child process and turns its printed text into notification records.
// Start() has to succeed first; from then on the output gathers in one buffer that is never
// emptied, and Sent() parses all of it again on each call, so earlier notifications stay in the
// result. ServerRuns() and InvokeDefaultAction() need no monitor: they run one short command and
// judge its result.
CNotificationWatch::CNotificationWatch() = default;

CNotificationWatch::~CNotificationWatch()
{
    if (m_pMonitor && m_pMonitor->state() != QProcess::NotRunning) {
        ::kill(pid_t(m_pMonitor->processId()), SIGTERM);
        m_pMonitor->waitForFinished(10000);
    }
}

bool CNotificationWatch::Start()
{
    m_pMonitor = std::make_unique<QProcess>();
    m_pMonitor->setProcessChannelMode(QProcess::MergedChannels);
    m_pMonitor->start(QStringLiteral("dbus-monitor"),
                      {QStringLiteral("--session"),
                       QStringLiteral("type='method_call',interface='org.freedesktop.Notifications',"
                                      "member='Notify'")});
    if (!m_pMonitor->waitForStarted(10000))
        return false;
    // Becoming a monitor ends with the bus taking the monitor's name away again.
    const QDeadlineTimer deadline(20000);
    // Output comes in pieces of any size, so the search covers the whole buffer and a word split
    // between two reads is still found.
    while (!m_output.contains("member=NameLost")) {
        // The remaining time is passed on, so all reads together share the 20 seconds.
        if (deadline.hasExpired() || !m_pMonitor->waitForReadyRead(int(deadline.remainingTime())))
            return false;
        m_output += m_pMonitor->readAll();
    }
    return true;
}

QList<CSentNotification> CNotificationWatch::Sent()
{
    if (m_pMonitor) {
        // A timeout of 0 takes only what has already arrived; callers poll until the expected call
        // shows up.
        m_pMonitor->waitForReadyRead(0);
        m_output += m_pMonitor->readAll();
    }
    // The arguments in the order of Notify: app_name, replaces_id, app_icon, summary, body,
    // actions; strings are printed as they are, the body's line breaks too.
    static const QRegularExpression call(
        QStringLiteral("member=Notify\\n\\s+string \"([^\\n]*)\"\\n\\s+uint32 (\\d+)\\n"
                       "\\s+string \"([^\\n]*)\"\\n\\s+string \"([^\\n]*)\"\\n"
                       "\\s+string \"(.*?)\"\\n\\s+array \\[\\n(.*?)\\s+\\]\\n\\s+array \\["),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression actionString(QStringLiteral("string \"([^\\n]*)\""));
    QList<CSentNotification> sent;
    const QString output = QString::fromUtf8(m_output);
    // A match reaches to the opening of the array after the actions, so a call printed only in
    // part is left for a later Sent(). The body ends at the first quote followed by a line with
    // "array [", which lets it hold quotes and line breaks.
    for (auto it = call.globalMatch(output); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        CSentNotification notification;
        notification.m_strApp = match.captured(1);
        notification.m_nReplacesId = match.captured(2).toUInt();
        // Group 3, the icon, is skipped.
        notification.m_strSummary = match.captured(4);
        notification.m_strBody = match.captured(5);
        // Actions alternate key and label: "default" and "Open" become two entries, not one.
        for (auto action = actionString.globalMatch(match.captured(6)); action.hasNext();)
            notification.m_actions << action.next().captured(1);
        sent << notification;
    }
    return sent;
}

bool CNotificationWatch::ServerRuns()
{
    QProcess ask;
    ask.start(QStringLiteral("dbus-send"),
              {QStringLiteral("--session"), QStringLiteral("--print-reply"),
               QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
               QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
               QStringLiteral("string:org.freedesktop.Notifications")});
    return ask.waitForFinished(10000) && ask.readAllStandardOutput().contains("boolean true");
}

bool CNotificationWatch::InvokeDefaultAction()
{
    QProcess control;
    control.start(QStringLiteral("dunstctl"), {QStringLiteral("action"), QStringLiteral("0")});
    return control.waitForFinished(10000) && control.exitCode() == 0;
}
