// The desktop notification of newly arrived mail, through the freedesktop Notifications
// service on the session bus. Every call is asynchronous: a desktop without a notification
// server costs nothing and says nothing.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

// What one notification says: the summary ("3 new messages") and a line per message shown
// ("sender: subject"), already decoded and cleaned, not yet escaped.
struct CMailNotice
{
    QString m_strSummary;
    QStringList m_lines;
};

class CMailNotification : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

    explicit CMailNotification(QDBusConnection bus = QDBusConnection::sessionBus(),
                               QObject* pParent = nullptr);

    // Shows the notice, in place of the one still shown from an earlier call. With
    // `bWithAction` it carries the default action (a click on it), labelled `actionLabel`.
    void Show(const CMailNotice& notice, bool bWithAction, const QString& actionLabel);

    // The id the server gave the notification still shown; 0 when none is.
    [[nodiscard]] uint ShownId() const { return m_nShownId; }

Q_SIGNALS:
    // The user invoked the notification's default action.
    void DefaultAction();
    // The server answered a Notify call (tests wait for it); `bShown` false when it refused.
    void Answered(bool bShown);

private Q_SLOTS:
    void OnActionInvoked(uint nId, const QString& key);
    void OnNotificationClosed(uint nId, uint nReason);

private:
    void Send();

    QDBusConnection m_bus;
    uint m_nShownId = 0;
    // The latest notice asked for, sent once the server's capabilities are known.
    CMailNotice m_notice;
    bool m_bWithAction = false;
    QString m_strActionLabel;
    // Whether the server reads markup in the body; asked once, at the first notice.
    enum class Markup { Unknown, Asking, Yes, No } m_markup = Markup::Unknown;
};
