// A private X display for end-to-end tests: its own Xvfb with openbox, stopped with the object.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>

#include <functional>

class CPrivateDisplay
{
public:
    ~CPrivateDisplay();

    // Starts Xvfb with `screens` (its -screen arguments, and any other option such as
    // +xinerama) and openbox; `resources` ("Xft.dpi: 192", say) are merged into the display's
    // resource database before the window manager starts.
    [[nodiscard]] bool Start(QString& error,
                             const QStringList& screens = {"-screen", "0", "2600x1700x24"},
                             const QByteArray& resources = QByteArray());

    // Ends the window manager and the X server, as the end of a session does.
    void Stop();

    [[nodiscard]] const QProcessEnvironment& Environment() const { return m_environment; }

    // The output of a command run on this display; empty when it failed.
    [[nodiscard]] QByteArray Run(const QString& program, const QStringList& arguments,
                                 bool bAnyStatus = false, const QByteArray& input = {}) const;
    [[nodiscard]] bool Xdotool(const QStringList& arguments) const;
    // The whole display as it is shown.
    [[nodiscard]] QImage Grab() const;
    // A window of the process with its top-left corner at `corner` (a shown one, or any that
    // was placed there), or an empty rect; `pId` receives its X window id.
    [[nodiscard]] QRect FindWindowAt(qint64 pid, QPoint corner, bool bShownOnly = true,
                                     QString* pId = nullptr) const;

private:
    QProcess m_server;
    QProcess m_windowManager;
    QProcessEnvironment m_environment;
};

// Waits until `condition` holds, for at most `timeoutMs` of wall-clock time.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs);
