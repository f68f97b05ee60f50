// One notifier as a laptop runs it, for the end-to-end rows of dead links, suspend and network
// changes: the real notifier and a real Dovecot in a network namespace of their own (whose
// loopback can drop every packet), a display and a private system bus with stand-ins for
// logind and NetworkManager.
#pragma once

#include "tests/support/DovecotServer.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/PrivateSystemBus.h"

#include <QProcess>
#include <QTemporaryDir>

class CLaptopRig
{
public:
    CLaptopRig() = default;
    ~CLaptopRig();
    CLaptopRig(const CLaptopRig&) = delete;
    CLaptopRig& operator=(const CLaptopRig&) = delete;

    // Whether this machine lets a test make network namespaces and drop packets in them.
    [[nodiscard]] static bool Possible(QString& why);

    // Starts everything and waits until the notifier's first check has shown the empty
    // mailbox and its push connection is up. `renewMs`: the IDLE renewal for this notifier
    // (0: the program's own).
    [[nodiscard]] bool Start(QString& error, int renewMs = 0);
    // Drops every packet on the namespace's loopback, or lets them pass again.
    [[nodiscard]] bool DropPackets(bool bDrop);
    [[nodiscard]] bool Deliver();
    // The envelope's face shows the mail colour.
    [[nodiscard]] bool MailShown() const;
    // Waits until the envelope shows the mail colour; how long that took (the check, then the
    // arrival's sweep of 2.7 s), or -1.
    [[nodiscard]] qint64 WaitForMail(int timeoutMs) const;
    // Whether the notifier shows a message box (a window of its own other than the envelope
    // and the count popup).
    [[nodiscard]] bool ShowsMessageBox() const;

    CDovecotServer m_server;
    CPrivateSystemBus m_bus;
    QProcess m_notifier;

private:
    QTemporaryDir m_dir;
    QProcess m_namespace; // holds the namespace; its pid names it
    CPrivateDisplay m_display;
    bool m_bDropping = false;
};
