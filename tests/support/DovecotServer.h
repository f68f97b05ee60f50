// A private Dovecot POP3 and IMAP server for tests, with its own users, mailboxes and free port.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// One Dovecot instance of the test's own, run from a generated configuration in a temporary
// folder: its own base_dir, state_dir and log, POP3 and IMAP, listening on 127.0.0.1 at free ports,
// users from passwd-files with {PLAIN} passwords (one file per user), mail in maildir:~/Maildir.
// Nothing of the machine's own Dovecot setup is read or touched.
//
//     CDovecotServer server;
//     QString error;
//     QVERIFY2(server.Start(error), qPrintable(error));   // ~0.1 s
//     QVERIFY(server.AddUser("alice", "secret"));          // also allowed while running
//     QVERIFY(server.AddMessage("alice", "Subject: hi\r\n\r\nbody\r\n"));
//     ... connect a client to 127.0.0.1 at server.Port() ...
//     server.Stop();                                       // SIGTERM and wait (2-8 s)
//
// Start() again after Stop() or Kill() keeps the ports. Running as root the mail processes take uid/gid 65534 (nobody/nogroup) and the files are
// given to them; otherwise everything runs as the current user. The instance is stopped with
// SIGTERM and waited for, never killed: Dovecot's children would keep the port otherwise. Log
// lines of the instance: Log(), useful in failure messages.
//
// TLS is opt-in: EnableTls() before Start() with a certificate the test made; the plain port then
// offers STLS (plain logins still allowed) and PopsPort() speaks TLS from the first byte; the
// same for IMAP: ImapPort() offers STARTTLS and ImapsPort() speaks TLS from the first byte.
class CDovecotServer
{
public:
    CDovecotServer();
    ~CDovecotServer();
    CDovecotServer(const CDovecotServer&) = delete;
    CDovecotServer& operator=(const CDovecotServer&) = delete;

    // Before Start(): listen on ::1 as well, at the same ports.
    void ListenOnIPv6Too() { m_bIPv6 = true; }
    // Before Start(): serve TLS with this certificate (PEM, its chain after it) and key (PEM).
    void EnableTls(const QString& certificateFile, const QString& keyFile);
    // Before Start: besides passwords, OAuth2 logins with the given SASL mechanisms (any of
    // "oauthbearer" and "xoauth2"), whose tokens are JWTs signed with HS256 under
    // OAuthKey() and checked by Dovecot itself; the user is the token's "sub". Empty: OAuth2
    // logins are not offered at all.
    void EnableOAuth(const QByteArrayList& mechanisms) { m_oauthMechanisms = mechanisms; }
    // The HS256 key OAuth2 tokens are signed with.
    [[nodiscard]] static QByteArray OAuthKey() { return "pelmora-test-key-0123456789abcdef"; }
    // Writes the configuration, starts Dovecot and waits until it accepts connections.
    [[nodiscard]] bool Start(QString& error);
    // The POP3 port on 127.0.0.1; 0 before Start().
    [[nodiscard]] quint16 Port() const { return m_nPort; }
    // The implicit-TLS (pop3s) port on 127.0.0.1; 0 without EnableTls() or before Start().
    [[nodiscard]] quint16 PopsPort() const { return m_nPopsPort; }
    // The IMAP port on 127.0.0.1; 0 before Start().
    [[nodiscard]] quint16 ImapPort() const { return m_nImapPort; }
    // The implicit-TLS (imaps) port; without EnableTls() it speaks plain IMAP.
    [[nodiscard]] quint16 ImapsPort() const { return m_nImapsPort; }
    // Adds a user (or replaces the password) and creates the empty mailbox.
    [[nodiscard]] bool AddUser(const QByteArray& user, const QByteArray& password);
    // Delivers a message into the user's Maildir (written to tmp/, then renamed into new/; a
    // message already seen into cur/ with the S flag).
    [[nodiscard]] bool AddMessage(const QByteArray& user, const QByteArray& message,
                                  bool bSeen = false);
    // Delivers a message that carries the IMAP keyword `keyword` (such as "$Junk"), as a filter
    // or another mail program leaves it: filed in cur/ with the keyword's letter, the letter
    // named in the Maildir's dovecot-keywords. One keyword per user.
    [[nodiscard]] bool AddMessageWithKeyword(const QByteArray& user, const QByteArray& message,
                                             const QByteArray& keyword);
    // Removes the user's message with this index (0 for the first delivered), as another mail
    // program would.
    [[nodiscard]] bool RemoveMessage(const QByteArray& user, int index);
    // The maildir flags of each of the user's messages ("S" seen, "" none ...), read from the
    // file names, in delivery order.
    [[nodiscard]] QStringList MessageFlags(const QByteArray& user) const;
    // The instance's log so far.
    [[nodiscard]] QByteArray Log() const;
    // Stops the instance and waits for it; nothing happens when it is not running.
    void Stop();

    // Before Start(): run Dovecot inside the network namespace of process `pid` (through
    // nsenter). It is then known to listen by its sockets, not by connecting to it.
    void RunInNetworkOf(qint64 pid) { m_nNamespacePid = pid; }
    // Kills the master and every process below it at once, as a crash would: nothing is said to
    // the clients. Waits until they are gone.
    void Kill();
    // Stops the instance as a service manager does: waits until every process of it is gone
    // (the master ends before its children, which may keep serving their clients and
    // holding the listening sockets for seconds). Start() then serves the same ports again.
    void StopEverything();
    // The processes below the master with this command name ("imap", "imap-login" ...).
    [[nodiscard]] QList<qint64> Children(const QByteArray& name) const;

private:
    [[nodiscard]] QString Path(const QString& relative) const;
    [[nodiscard]] QByteArray Configuration() const;
    [[nodiscard]] bool GiveToMailUser(const QString& path) const;
    [[nodiscard]] bool WaitUntilListening(QString& error);

    QTemporaryDir m_folder;
    std::unique_ptr<QProcess> m_pProcess;
    quint16 m_nPort = 0;
    quint16 m_nPopsPort = 0;
    quint16 m_nImapPort = 0;
    quint16 m_nImapsPort = 0;
    bool m_bIPv6 = false;
    QByteArrayList m_oauthMechanisms;
    QString m_strCertificateFile;
    QString m_strKeyFile;
    uint m_nMailUid = 0;
    uint m_nMailGid = 0;
    QByteArray m_strServiceUser;
    int m_nDelivered = 0;
    qint64 m_nNamespacePid = 0;
};
