// The desktop's secret store (Secret Service through QtKeychain), behind a small interface.
#include "platform/SecretStore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

namespace {

// Runs a QtKeychain job to its end; false when it did not finish in time.
bool RunJob(QKeychain::Job& job, int timeoutMs)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    // A timer of our own, gone when the job is: a single-shot timer would stay armed after
    // the job and wake the idle program once the timeout has passed.
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    job.start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return finished;
}

}  // namespace

CKeychainSecretStore::CKeychainSecretStore(int timeoutMs) : m_nTimeoutMs(timeoutMs) {}

CSecretResult CKeychainSecretStore::Read(const QString& account)
{
    QKeychain::ReadPasswordJob job(kService);
    job.setKey(account);
    CSecretResult result;
    if (!RunJob(job, m_nTimeoutMs)) {
        result.m_strError = QStringLiteral("the secret store did not answer");
        return result;
    }
    switch (job.error()) {
    case QKeychain::NoError:
        result.m_status = SecretStatus::Found;
        result.m_secret = job.binaryData();
        break;
    case QKeychain::EntryNotFound:
        result.m_status = SecretStatus::NotFound;
        break;
    default:
        result.m_strError = job.errorString();
        break;
    }
    return result;
}

bool CKeychainSecretStore::Write(const QString& account, const QByteArray& secret)
{
    QKeychain::WritePasswordJob job(kService);
    job.setKey(account);
    job.setBinaryData(secret);
    return RunJob(job, m_nTimeoutMs) && job.error() == QKeychain::NoError;
}
