// The mailboxes' state on the session bus, for `pelmora --watch`: asked for at once, and told
// on every change.
#pragma once

#include "app/StatusLine.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <string>
#include <vector>

// Publishes one status line over the mailboxes it is given, at kPelmoraObjectPath with the
// interface kPelmoraStatusInterface:
//     State() -> (s json, s text)        the line as it is now
//     signal StateChanged(s json, s text) the line, each time it changes
// A change that leaves both forms of the line as they were sends nothing. The bus name the
// watchers look for belongs to whoever owns kPelmoraBusName; the publisher only adds its
// object to the connection.
class CStatusPublisher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.pelmora.pelmora.Status")

public:
    explicit CStatusPublisher(QObject* pParent = nullptr);

    // Adds the object to `connection`; false, with the reason in `error`, when it cannot.
    [[nodiscard]] bool Register(QDBusConnection connection, QString& error);

    // Adds the mailbox, or replaces the one of the same name.
    void SetMailbox(const CMailboxStatus& status);
    // Removes the mailbox of that name, if there is one.
    void RemoveMailbox(const std::string& strName);

    [[nodiscard]] const CStatusLine& Line() const { return m_line; }

public Q_SLOTS:
    // The bus method: the JSON form as its value, the text form in `text`.
    Q_SCRIPTABLE QString State(QString& text) const;

Q_SIGNALS:
    Q_SCRIPTABLE void StateChanged(const QString& json, const QString& text);

private:
    void Publish();

    std::vector<CMailboxStatus> m_mailboxes;
    CStatusLine m_line;
};
