// A private X display for end-to-end tests: its own Xvfb with openbox, stopped with the object.
#include "tests/support/PrivateDisplay.h"

#include <QElapsedTimer>
#include <QMap>
#include <QTest>

// Runs an X server and a window manager as child processes and lets a test drive and inspect the
// display with command line tools. Start() learns the display number from the server and keeps it
// in an environment that the later commands are given, so it has to come before them. Grab() and
// FindWindowAt() build on Run() and see its failures as empty output. WaitFor() needs no display
// and just polls a condition.
CPrivateDisplay::~CPrivateDisplay()
{
    Stop();
}

void CPrivateDisplay::Stop()
{
    // The window manager is a client of the server, so it ends first.
    for (QProcess* pProcess : {&m_windowManager, &m_server}) {
        pProcess->terminate();
        pProcess->waitForFinished(5000);
    }
}

bool CPrivateDisplay::Start(QString& error, const QStringList& screens,
                            const QByteArray& resources)
{
    // With -displayfd the server picks a free display number and writes it to stdout. Without
    // -noreset it would reset when its last client leaves, and the resources merged by the
    // short-lived xrdb would be lost.
    m_server.start(QStringLiteral("Xvfb"),
                   QStringList{"-displayfd", "1", "-noreset", "-nolisten", "tcp"} + screens);
    QElapsedTimer clock;
    clock.start();
    while (!m_server.canReadLine() && clock.elapsed() < 10000)
        m_server.waitForReadyRead(100);
    const QByteArray number = m_server.readLine().trimmed();
    if (number.isEmpty()) {
        error = QStringLiteral("Xvfb gave no display number");
        return false;
    }
    m_environment = QProcessEnvironment::systemEnvironment();
    // A printed "99" becomes ":99".
    m_environment.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(number));
    if (!resources.isEmpty()) {
        (void)Run(QStringLiteral("xrdb"), {"-merge", "-nocpp"}, true, resources + '\n');
        // The query decides, not the exit status of the merge. For "Xft.dpi: 192" it looks for
        // "Xft.dpi"; further resources are not checked.
        if (!Run(QStringLiteral("xrdb"), {"-query"}).contains(resources.split(':').first())) {
            error = QStringLiteral("xrdb did not take the resources");
            return false;
        }
    }
    m_windowManager.setProcessEnvironment(m_environment);
    m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager.start(QStringLiteral("openbox"), {});
    // Windows mapped before the window manager runs are placed by nobody: wait for it.
    while (clock.elapsed() < 20000) {
        // A window manager sets this property on the root window once it has taken over. The clock
        // has run since the X server was launched, so the 20 seconds include that start.
        if (Run(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"))
            return true;
        QTest::qWait(50);
    }
    error = QStringLiteral("openbox did not start");
    return false;
}

QByteArray CPrivateDisplay::Run(const QString& program, const QStringList& arguments,
                                bool bAnyStatus, const QByteArray& input) const
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.start(program, arguments);
    if (!input.isEmpty())
        process.write(input);
    // Commands that read stdin, as xrdb does here, finish only at end of input.
    process.closeWriteChannel();
    // A timeout, a failed start and a refused exit status all give the same empty result as a
    // command that prints nothing.
    if (!process.waitForFinished(10000) || (!bAnyStatus && process.exitCode() != 0))
        return QByteArray();
    return process.readAllStandardOutput();
}

bool CPrivateDisplay::Xdotool(const QStringList& arguments) const
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

QImage CPrivateDisplay::Grab() const
{
    // A window that changes while it is taken can make import complain; the picture still
    // comes.
    return QImage::fromData(Run(QStringLiteral("import"), {"-window", "root", "png:-"}, true),
                            "PNG")
        .convertToFormat(QImage::Format_RGB32);
}

QRect CPrivateDisplay::FindWindowAt(qint64 pid, QPoint corner, bool bShownOnly,
                                    QString* pId) const
{
    QStringList search{"search", "--pid", QString::number(pid)};
    // Index 1 puts the option right behind the subcommand: "search --onlyvisible --pid 42".
    if (bShownOnly)
        search.insert(1, QStringLiteral("--onlyvisible"));
    const QByteArray windows = Run(QStringLiteral("xdotool"), search);
    for (const QByteArray& window : windows.split('\n')) {
        if (window.trimmed().isEmpty())
            continue;
        QMap<QByteArray, int> shell;
        const QByteArray geometry =
            Run(QStringLiteral("xdotool"),
                {"getwindowgeometry", "--shell", QString::fromLatin1(window.trimmed())});
        // A line "X=100" is stored as X with 100; lines without a key before the equals sign are
        // passed over.
        for (const QByteArray& line : geometry.split('\n'))
            if (const qsizetype equals = line.indexOf('='); equals > 0)
                shell.insert(line.left(equals), line.mid(equals + 1).toInt());
        const QRect rect(shell.value("X"), shell.value("Y"), shell.value("WIDTH"),
                         shell.value("HEIGHT"));
        // The corner has to match exactly, and the first such window in xdotool's order wins.
        if (rect.topLeft() == corner) {
            if (pId)
                *pId = QString::fromLatin1(window.trimmed());
            return rect;
        }
    }
    return QRect();
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so it gets at least one try even with a timeout of
    // 0. The wait below keeps handling Qt events, which lets conditions that depend on signals or
    // timers come true.
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}
