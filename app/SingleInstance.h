// One notifier per user and display: a second `pelmora` hands its request to the running one.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QThread>
#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <string>

class QLocalServer;
class QLocalSocket;
class CInstanceBusObject;

enum class InstanceRole
{
    Primary,    // this process is the notifier and now takes the requests of later ones
    HandedOver, // the running notifier took the request: exit with status 0
    Failed,     // a notifier runs but did not take the request: say why, exit with status 1
};

struct CInstanceClaim
{
    InstanceRole m_role = InstanceRole::Failed;
    QString m_strFailure; // Failed: the line to print
};

// Who the notifier of a display is. The running one holds a lock file in a private folder of
// $XDG_RUNTIME_DIR (one per display), listens on a local socket beside it, and owns the
// application's name on the session bus unless the notifier of another display has it. A later
// process offers its request over the bus first; the name's owner takes it only for its own
// display, and otherwise the socket carries it to the notifier of the caller's display.
//
// Made after the Q(Core)Application; Claim() waits at most well under a second and runs no
// event loop. Requests arrive, while Primary, through the event loop.
class CSingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit CSingleInstance(QObject* pParent = nullptr);
    ~CSingleInstance() override;

    // The display a process belongs to: the X server DISPLAY names (":0", ":0.0" and "unix:0"
    // are one server; the screen is left out), else the Wayland compositor's WAYLAND_DISPLAY.
    [[nodiscard]] static QString DisplayKey(const QString& xDisplay, const QString& waylandDisplay);
    [[nodiscard]] static QString DisplayKey(const QProcessEnvironment& environment);

    // Becomes the notifier of `displayKey`, or hands `request` (the settings file the user
    // named, as given; empty: none) to the running one, made absolute against the current
    // folder first. Call once.
    [[nodiscard]] CInstanceClaim Claim(const QString& displayKey, const std::string& request);

    // Primary and the owner of the bus name (false: the notifier of another display has it, or
    // there is no session bus).
    [[nodiscard]] bool OwnsBusName() const { return m_bOwnsBusName; }

Q_SIGNALS:
    // A later `pelmora` of this display asked for a mailbox: the absolute name of its settings
    // file as bytes (a file name, not text), or empty for the default one. Sent from the event
    // loop, after the request was answered.
    void OpenRequested(const QByteArray& configPath);

private:
    friend class CInstanceBusObject;

    // How a request is answered, by either route.
    enum class Answer
    {
        Accepted,
        OtherDisplay, // for the notifier of another display
        Malformed,    // a name that is no absolute path of a sensible length
    };
    Answer TakeRequest(const QString& displayKey, const QByteArray& configPath);

    enum class Lock
    {
        Ours,
        Elsewhere, // this display's notifier holds it
        None,      // no private folder, or no lock file in it
    };
    Lock TakeLock(const QString& folder);
    void Listen();
    void OwnBusName();
    // Moves the socket's and the bus's request handling onto m_answerThread and starts it.
    void StartAnswering();
    void OnNewConnection();
    void OnSocketData(QLocalSocket* pSocket);

    QString m_strDisplayKey;
    QString m_strSocketPath;
    int m_nLockFd = -1;
    QThread m_answerThread;
    QLocalServer* m_pServer = nullptr; // lives on m_answerThread
    std::unique_ptr<CInstanceBusObject> m_pBusObject;
    bool m_bOwnsBusName = false;
};
