// The machine's suspend and resume, as logind announces them on the system bus.
#include "desktop/SleepWatch.h"

CSleepWatch::CSleepWatch(QDBusConnection bus, QObject* pParent) : QObject(pParent)
{
    // Given the service's name, QtDBus follows who owns it and drops the signal from anyone
    // else (the bus only filters by the sender's unique name).
    m_bListening = bus.isConnected() &&
                   bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                               QString::fromLatin1(kInterface), QStringLiteral("PrepareForSleep"),
                               this, SLOT(OnPrepareForSleep(bool)));
}

void CSleepWatch::OnPrepareForSleep(bool bSuspending)
{
    // Before the sleep nothing is done: the connection may well live through a short one, and
    // whatever is started now would be cut off halfway.
    if (!bSuspending)
        Q_EMIT Resumed();
}
