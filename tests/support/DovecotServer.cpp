// A private Dovecot POP3 and IMAP server for tests, with its own users, mailboxes and free port.
#include "tests/support/DovecotServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {

// Runs a real Dovecot out of a temporary folder and lets tests add, remove and inspect mail by
// working on its files directly. Start picks the ports, writes the configuration from the object's
// members, launches the master and waits until it serves. Users and messages need no restart:
// AddUser writes a password file and a Maildir, and the message methods then move files within
// that Maildir. Start has to come before AddUser, because it creates the passwd.d folder, and
// AddUser before any message for that user. The ports and the folder outlive Stop and Kill, so a
// later Start serves the same mail on the same ports.
constexpr uint kNobody = 65534;

bool UserExists(const char* name)
{
    return ::getpwnam(name) != nullptr;
}

// A port free on 127.0.0.1, or on every address (::1 among them) when both are to be used.
quint16 FreeLoopbackPort(bool bIPv6Too = false)
{
    // Listening on port 0 lets the system choose a free port. The probe closes on return, so
    // another process may take the port before Dovecot does; 0 means that none was found.
    QTcpServer probe;
    return probe.listen(bIPv6Too ? QHostAddress::Any : QHostAddress::LocalHost, 0)
               ? probe.serverPort()
               : 0;
}

// Replaces any earlier content and sets the permissions last. On false, a partly written file may
// remain.
bool WriteWhole(const QString& path, const QByteArray& content, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size() && file.setPermissions(permissions);
}

// Whether process `pid`'s network namespace has a socket listening on 127.0.0.1:`port`.
bool Listening(qint64 pid, quint16 port)
{
    QFile table(QStringLiteral("/proc/%1/net/tcp").arg(pid));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Field 1 is the local address and field 3 the socket state, where 0A means listening. The
        // size test skips the empty piece after the last line break.
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

// The parent of process `pid`, or 0.
qint64 ParentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // A command name may itself hold blanks and parentheses, so the split starts after the last
    // ')'. From "42 (a) b) S 7 1" it keeps "S 7 1", and field 1 is the parent, 7.
    const QByteArray text = stat.readAll();
    // After the command name in parentheses: the state, then the parent.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : 0;
}

// Every process below `root`.
QList<qint64> Descendants(qint64 root)
{
    QList<qint64> found{root};
    bool bGrew = true;
    // The process list is read once, so a process started during the search is missed.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    // Names sort as text, so a child may be listed before its parent. With root 50, its child 99
    // and that one's child 100, the first pass meets "100" too early and adds only 99; the second
    // adds 100, and the third finds nothing and ends the loop.
    while (bGrew) {
        bGrew = false;
        for (const QString& entry : entries) {
            bool bNumber = false;
            const qint64 pid = entry.toLongLong(&bNumber);
            if (bNumber && !found.contains(pid) && found.contains(ParentOf(pid))) {
                found << pid;
                bGrew = true;
            }
        }
    }
    // The root was in the list only to start the search; callers get the processes below it.
    found.removeFirst();
    return found;
}

} // namespace

CDovecotServer::CDovecotServer()
{
    // Only root can give files to another user, so as root the mail belongs to an unprivileged id.
    // Otherwise both the mail and the services have to run under the caller's own account.
    if (::geteuid() == 0) {
        m_nMailUid = kNobody;
        m_nMailGid = kNobody;
    } else {
        m_nMailUid = ::getuid();
        m_nMailGid = ::getgid();
        // If the account has no name, m_strServiceUser is left as it was, and Configuration falls
        // back to the system's users when it is empty.
        if (const passwd* me = ::getpwuid(m_nMailUid))
            m_strServiceUser = me->pw_name;
    }
}

CDovecotServer::~CDovecotServer()
{
    Stop();
}

QString CDovecotServer::Path(const QString& relative) const
{
    return m_folder.filePath(relative);
}

// The one place the instance's configuration is written.
QByteArray CDovecotServer::Configuration() const
{
    const QByteArray root = m_folder.path().toUtf8();
    // As root the services run as Debian's own unprivileged users; otherwise as ourselves.
    QByteArray internalUser = m_strServiceUser;
    QByteArray loginUser = m_strServiceUser;
    if (internalUser.isEmpty()) {
        internalUser = UserExists("dovecot") ? "dovecot" : "nobody";
        loginUser = UserExists("dovenull") ? "dovenull" : "nobody";
    }
    QByteArray config;
    config += "base_dir = " + root + "/run\n";
    config += "state_dir = " + root + "/state\n";
    config += "log_path = " + root + "/dovecot.log\n";
    config += "info_log_path = " + root + "/dovecot.log\n";
    config += "protocols = pop3 imap\n";
    const QByteArray addresses = m_bIPv6 ? "127.0.0.1, ::1" : "127.0.0.1";
    config += "listen = " + addresses + "\n";
    // A POP3S port other than 0 is the switch for TLS throughout the configuration, as Start picks
    // one only when a certificate file is set.
    if (m_nPopsPort != 0) {
        config += "ssl = yes\n";
        // The leading "<" makes Dovecot read the value from the named file instead of taking the
        // path as the value.
        config += "ssl_cert = <" + QFile::encodeName(m_strCertificateFile) + "\n";
        config += "ssl_key = <" + QFile::encodeName(m_strKeyFile) + "\n";
        config += "ssl_min_protocol = TLSv1.2\n";
    } else {
        config += "ssl = no\n";
    }
    config += "disable_plaintext_auth = no\n";
    config += "auth_mechanisms = plain " + m_oauthMechanisms.join(' ') + "\n";
    config += "auth_failure_delay = 0\n";
    config += "default_internal_user = " + internalUser + "\n";
    config += "default_login_user = " + loginUser + "\n";
    // Dovecot's default lower limit would refuse mail users with small system ids, so the limit is
    // lowered to 1.
    config += "first_valid_uid = 1\n";
    config += "first_valid_gid = 1\n";
    if (!m_oauthMechanisms.isEmpty())
        config += "passdb {\n  driver = oauth2\n  mechanisms = " + m_oauthMechanisms.join(' ') +
                  "\n  args = " + root + "/oauth2.conf.ext\n}\n";
    // %u stands for the user name, so each login looks up the one file AddUser wrote under that
    // name. The home folders in the userdb block follow the same pattern.
    config +=
        "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + root + "/passwd.d/%u\n}\n";
    config += "userdb {\n  driver = static\n  args = uid=" + QByteArray::number(m_nMailUid) +
              " gid=" + QByteArray::number(m_nMailGid) + " home=" + root + "/home/%u\n}\n";
    config += "mail_location = maildir:~/Maildir\n";
    // A message's unique id is its UID and then the mailbox's UIDVALIDITY, each as eight
    // hexadecimal digits; UID 10 gives an id that begins with 0000000A.
    config += "pop3_uidl_format = %08Xu%08Xv\n";
    // The empty value turns off the login processes' change of root folder, which an ordinary user
    // has no right to make.
    config += "service pop3-login {\n  chroot =\n";
    config += "  inet_listener pop3 {\n    address = " + addresses + "\n    port = " +
              QByteArray::number(m_nPort) + "\n  }\n";
    if (m_nPopsPort != 0)
        config += "  inet_listener pop3s {\n    address = " + addresses + "\n    port = " +
                  QByteArray::number(m_nPopsPort) + "\n    ssl = yes\n  }\n";
    config += "}\n";
    config += "service imap-login {\n  chroot =\n";
    config += "  inet_listener imap {\n    address = 127.0.0.1\n    port = " +
              QByteArray::number(m_nImapPort) + "\n  }\n";
    config += "  inet_listener imaps {\n    address = 127.0.0.1\n    port = " +
              QByteArray::number(m_nImapsPort) + "\n" +
              (m_nPopsPort != 0 ? "    ssl = yes\n" : "") + "  }\n";
    config += "}\n";
    return config;
}

// Only stores the paths, so it has to be called before the first Start. Once m_nPort is set no
// POP3S port is picked any more, and Start then fails because a certificate is set without one.
void CDovecotServer::EnableTls(const QString& certificateFile, const QString& keyFile)
{
    m_strCertificateFile = certificateFile;
    m_strKeyFile = keyFile;
}

bool CDovecotServer::Start(QString& error)
{
    if (!m_folder.isValid()) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    // The mail processes must reach the homes below the (private) temporary folder.
    QFile::setPermissions(m_folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::ExeGroup |
                                               QFile::ReadOther | QFile::ExeOther);
    const QFile::Permissions readable =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    // A restart keeps the ports its clients know.
    if (m_nPort == 0) {
        m_nPort = FreeLoopbackPort(m_bIPv6);
        // Without a certificate the body does not run and m_nPopsPort stays 0. With one, a port
        // equal to the POP3 port is drawn again, up to three tries in all.
        for (int attempt = 0; !m_strCertificateFile.isEmpty() && attempt < 3; ++attempt) {
            m_nPopsPort = FreeLoopbackPort(m_bIPv6);
            if (m_nPopsPort != m_nPort)
                break;
        }
        // Every listener on a port of its own (a free port is free only until it is taken).
        QList<quint16> taken = {m_nPort, m_nPopsPort};
        for (quint16* pPort : {&m_nImapPort, &m_nImapsPort}) {
            // A port is drawn while it is 0 or already taken. If POP3 has 40001 and the first draw
            // for IMAP gives 40001 too, IMAP draws again; its port then joins the list that the
            // IMAPS port must avoid.
            for (int attempt = 0; attempt < 5 && (*pPort == 0 || taken.contains(*pPort));
                 ++attempt)
                *pPort = FreeLoopbackPort();
            taken << *pPort;
        }
    }
    // mkpath succeeds for a folder that already exists, so a restart passes here too. The
    // configuration is written anew at each Start and so follows the current members.
    if (m_nPort == 0 || (!m_strCertificateFile.isEmpty() && m_nPopsPort == 0) || m_nImapPort == 0 ||
        m_nImapsPort == 0 || !QDir().mkpath(Path("run")) || !QDir().mkpath(Path("state")) ||
        !QDir().mkpath(Path("home")) || !QDir().mkpath(Path("passwd.d")) ||
        !WriteWhole(Path("dovecot.conf"), Configuration(), readable)) {
        error = QStringLiteral("cannot prepare %1").arg(m_folder.path());
        return false;
    }
    // The key HS256 tokens are checked with, where the token's header names no key: the
    // dictionary holds it in base64.
    if (!m_oauthMechanisms.isEmpty() &&
        (!QDir().mkpath(Path("keys/default/HS256")) ||
         !WriteWhole(Path("keys/default/HS256/default"), OAuthKey().toBase64(), readable) ||
         !WriteWhole(Path("oauth2.conf.ext"),
                     "introspection_mode = local\nlocal_validation_key_dict = fs:posix:prefix=" +
                         QFile::encodeName(Path("keys")) + "/\nusername_attribute = sub\n",
                     readable))) {
        error = QStringLiteral("cannot prepare the OAuth2 keys in %1").arg(m_folder.path());
        return false;
    }
    // The option -F keeps the master in the foreground, and nsenter replaces itself with the
    // program it runs. Either way processId() is Dovecot's master, which Stop, Kill and Children
    // rely on.
    m_pProcess = std::make_unique<QProcess>();
    // Error output joins standard output, so the readAll() in WaitUntilListening also catches what
    // Dovecot says when it refuses its configuration.
    m_pProcess->setProcessChannelMode(QProcess::MergedChannels);
    if (m_nNamespacePid != 0)
        m_pProcess->start(QStringLiteral("nsenter"),
                          {QStringLiteral("--net=/proc/%1/ns/net").arg(m_nNamespacePid),
                           "dovecot", "-F", "-c", Path("dovecot.conf")});
    else
        m_pProcess->start(QStringLiteral("dovecot"), {"-F", "-c", Path("dovecot.conf")});
    // With nsenter this proves only that nsenter started; if dovecot cannot be run,
    // WaitUntilListening sees the process end.
    if (!m_pProcess->waitForStarted(10000)) {
        error = QStringLiteral("dovecot did not start: %1").arg(m_pProcess->errorString());
        m_pProcess.reset();
        return false;
    }
    return WaitUntilListening(error);
}

bool CDovecotServer::WaitUntilListening(QString& error)
{
    QElapsedTimer clock;
    clock.start();
    // The limit is tested between rounds, so a probe that has to wait can stretch the last round
    // by some seconds.
    while (clock.elapsed() < 15000) {
        if (m_pProcess->state() == QProcess::NotRunning) {
            error = QStringLiteral("dovecot ended: %1\n%2")
                        .arg(QString::fromUtf8(m_pProcess->readAll()), QString::fromUtf8(Log()));
            // An ended server is dropped here, while after a timeout the process is kept and still
            // has to be stopped.
            m_pProcess.reset();
            return false;
        }
        if (m_nNamespacePid != 0) {
            // Packets there may be dropped on purpose: its sockets say it listens.
            if (Listening(m_pProcess->processId(), m_nPort) &&
                Listening(m_pProcess->processId(), m_nImapPort))
                return true;
            QThread::msleep(20);
            continue;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_nPort);
        // The system may accept a connection before any login process serves it, so only the +OK
        // greeting counts as ready.
        if (probe.waitForConnected(500) && probe.waitForReadyRead(5000) &&
            probe.readLine().startsWith("+OK"))
            return true;
        QThread::msleep(20);
    }
    error = QStringLiteral("dovecot does not answer on port %1\n%2")
                .arg(m_nPort)
                .arg(QString::fromUtf8(Log()));
    return false;
}

bool CDovecotServer::GiveToMailUser(const QString& path) const
{
    // Without root the files already belong to the mail user, so there is nothing to change and
    // the answer is true.
    return ::geteuid() != 0 ||
           ::chown(QFile::encodeName(path).constData(), m_nMailUid, m_nMailGid) == 0;
}

bool CDovecotServer::AddUser(const QByteArray& user, const QByteArray& password)
{
    // One passwd-file per user: Dovecot sees a new file at once, while a file rewritten within
    // the same second may be taken for the one it has already read.
    const QFile::Permissions readable =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    // The {PLAIN} prefix names the password's scheme. Adding the same user again replaces the
    // password and keeps the mail.
    if (!WriteWhole(Path("passwd.d/" + QString::fromUtf8(user)),
                    user + ":{PLAIN}" + password + "\n", readable))
        return false;

    const QString home = Path("home/" + QString::fromUtf8(user));
    // The list runs from the home downwards because mkpath would create missing parents without
    // handing them over, and the mail process could then not write there.
    for (const char* folder : {"", "/Maildir", "/Maildir/cur", "/Maildir/new", "/Maildir/tmp"}) {
        const QString path = home + QLatin1String(folder);
        if (!QDir().mkpath(path) || !GiveToMailUser(path))
            return false;
    }
    return true;
}

// The counter is padded to six digits, since as text M000010 sorts after M000002 while M10 would
// sort before M2. The user's Maildir must already exist.
bool CDovecotServer::AddMessage(const QByteArray& user, const QByteArray& message, bool bSeen)
{
    // Names sort in delivery order, so the messages are numbered in that order.
    const QString name = QStringLiteral("1700000000.M%1P%2.pelmora")
                             .arg(++m_nDelivered, 6, 10, QLatin1Char('0'))
                             .arg(::getpid());
    const QString maildir = Path("home/" + QString::fromUtf8(user) + "/Maildir/");
    const QString staged = maildir + "tmp/" + name;
    // A message already seen is filed in cur/ with the S flag, as a mail client leaves it.
    const QString delivered = bSeen ? maildir + "cur/" + name + ":2,S" : maildir + "new/" + name;
    // The message is written and handed over in tmp/ and only then renamed, so Dovecot never finds
    // a half-written file or one it may not read.
    return WriteWhole(staged, message, QFile::ReadOwner | QFile::WriteOwner) &&
           GiveToMailUser(staged) && QFile::rename(staged, delivered);
}

bool CDovecotServer::AddMessageWithKeyword(const QByteArray& user, const QByteArray& message,
                                           const QByteArray& keyword)
{
    const QString name = QStringLiteral("1700000000.M%1P%2.pelmora")
                             .arg(++m_nDelivered, 6, 10, QLatin1Char('0'))
                             .arg(::getpid());
    const QString maildir = Path("home/" + QString::fromUtf8(user) + "/Maildir/");
    // This file maps keyword numbers to names and is replaced whole, so a later call with another
    // keyword also changes what the letter "a" means on the user's earlier messages.
    const QString keywords = maildir + "dovecot-keywords";
    const QString staged = maildir + "tmp/" + name;
    // Keyword 0 is the file name's flag letter "a".
    return WriteWhole(keywords, "0 " + keyword + "\n", QFile::ReadOwner | QFile::WriteOwner) &&
           GiveToMailUser(keywords) &&
           WriteWhole(staged, message, QFile::ReadOwner | QFile::WriteOwner) &&
           GiveToMailUser(staged) && QFile::rename(staged, maildir + "cur/" + name + ":2,a");
}

bool CDovecotServer::RemoveMessage(const QByteArray& user, int index)
{
    const QString maildir = Path("home/" + QString::fromUtf8(user) + "/Maildir/");
    // The map sorts by file name across both folders, so index counts from 0 in delivery order
    // whether or not a message was seen. Removing one moves the later ones down by one.
    QMap<QString, QString> files;
    for (const char* folder : {"new", "cur"}) {
        const QStringList names = QDir(maildir + QLatin1String(folder)).entryList(QDir::Files);
        for (const QString& name : names)
            files.insert(name, maildir + QLatin1String(folder) + '/' + name);
    }
    const QStringList paths = files.values();
    // An index below 0 or past the last message returns false and removes nothing.
    return index >= 0 && index < paths.size() && QFile::remove(paths[index]);
}

QStringList CDovecotServer::MessageFlags(const QByteArray& user) const
{
    const QString maildir = Path("home/" + QString::fromUtf8(user) + "/Maildir/");
    // Keyed by the name without its flags, the entries come out in delivery order. A message that
    // moves from new/ to cur/ between the two listings gives one entry, with its flags from cur/.
    QMap<QString, QString> flags;
    for (const char* folder : {"new", "cur"}) {
        const QStringList names = QDir(maildir + QLatin1String(folder)).entryList(QDir::Files);
        for (const QString& name : names) {
            // The flags follow ":2,", hence the step of 3: a name ending in ":2,S" gives "S", and
            // one without the mark gives an empty string.
            const qsizetype info = name.indexOf(QLatin1String(":2,"));
            flags.insert(info < 0 ? name : name.left(info),
                         info < 0 ? QString() : name.mid(info + 3));
        }
    }
    return flags.values();
}

QByteArray CDovecotServer::Log() const
{
    QFile file(Path("dovecot.log"));
    // A log that cannot be opened, for instance before the first start, reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void CDovecotServer::Stop()
{
    if (!m_pProcess)
        return;
    if (m_pProcess->state() != QProcess::NotRunning) {
        m_pProcess->terminate();
        // Dovecot gets up to a minute to end by itself; a master still running after that is
        // killed when the QProcess is destroyed.
        m_pProcess->waitForFinished(60000);
    }
    m_pProcess.reset();
}

void CDovecotServer::Kill()
{
    if (!m_pProcess || m_pProcess->state() == QProcess::NotRunning)
        return;
    // The id has to be read while the process runs, because QProcess reports 0 once it has ended.
    const qint64 master = m_pProcess->processId();
    // The master held still, then the children first: they would see the master go and end
    // themselves, saying BYE, and a running master would start new ones.
    ::kill(pid_t(master), SIGSTOP);
    for (qint64 pid : Descendants(master))
        ::kill(pid_t(pid), SIGKILL);
    ::kill(pid_t(master), SIGKILL);
    m_pProcess->waitForFinished(10000);
    m_pProcess.reset();
}

QList<qint64> CDovecotServer::Children(const QByteArray& name) const
{
    QList<qint64> named;
    if (!m_pProcess || m_pProcess->state() == QProcess::NotRunning)
        return named;
    for (qint64 pid : Descendants(m_pProcess->processId())) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        // The kernel ends the name with a line break and cuts it to 15 characters, so a longer
        // name given here would never match.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            named << pid;
    }
    return named;
}

void CDovecotServer::StopEverything()
{
    // The children are listed before Stop, because once the master is gone they get another parent
    // and could no longer be found through it.
    const QList<qint64> children =
        m_pProcess ? Descendants(m_pProcess->processId()) : QList<qint64>();
    Stop();
    QElapsedTimer clock;
    clock.start();
    for (qint64 pid : children) {
        // The 30 seconds are shared by all the children. When they run out the method returns
        // without a report, even if some are still running.
        while (QFile::exists(QStringLiteral("/proc/%1").arg(pid)) && clock.elapsed() < 30000)
            QThread::msleep(20);
    }
}
