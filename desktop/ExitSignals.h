// Turns SIGTERM, SIGINT and SIGHUP (logout, Ctrl+C, a closed terminal) into a call on the
// event loop, so the program can end the way its own "exit" does.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Installs the handlers for the lifetime of the object; only one may exist at a time.
class CExitSignals final : public QObject
{
    Q_OBJECT

public:
    explicit CExitSignals(std::function<void()> onExit, QObject* parent = nullptr);
    ~CExitSignals() override;

    [[nodiscard]] bool IsInstalled() const { return m_pNotifier != nullptr; }
    // Whether one of the signals arrived while the handlers were installed. Waits that serve no
    // socket notifier (a check, the keyring) ask this to end early.
    [[nodiscard]] static bool Received();
    // How many of the signals arrived so far: a wait that began before the latest one was
    // asked to end (the keyring's prompt at exit is given up at the next signal).
    [[nodiscard]] static unsigned Count();

private:
    void OnSignal();

    std::function<void()> m_onExit;
    QSocketNotifier* m_pNotifier = nullptr;
};
