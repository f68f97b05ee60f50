// The secret store against the session's real keyring (or, with PELMORA_EXPECT_NO_STORE set,
// against a session without any secret service).
#include "platform/SecretStore.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

class TestSecretStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void StoresAndReadsBack_data();
    void StoresAndReadsBack();
    void KeepsAccountsApart();
    void UnknownAccountIsNotFound();
    void NoServiceMeansUnavailable();

private:
    // A new UUID on each call keeps an entry left by an earlier test or run from being found under
    // the same account.
    static QString FreshAccount() { return "/tmp/pelmora-test/" + QUuid::createUuid().toString(); }
    bool m_bExpectNoStore = false;
};

void TestSecretStore::init()
{
    // Only the presence of the variable counts, not its value.
    m_bExpectNoStore = qEnvironmentVariableIsSet("PELMORA_EXPECT_NO_STORE");
    // Qt Test calls init before each test function and each data row, and a skip here skips that
    // test. Without a keyring only NoServiceMeansUnavailable goes on.
    if (m_bExpectNoStore && QTest::currentTestFunction() != QLatin1String("NoServiceMeansUnavailable"))
        QSKIP("needs the keyring");
}

void TestSecretStore::StoresAndReadsBack_data()
{
    QTest::addColumn<QByteArray>("secret");
    QTest::newRow("plain") << QByteArray("s3cret");
    // Read must answer Found with an empty secret here, which differs from the NotFound of an
    // account never written.
    QTest::newRow("empty is stored, not missing") << QByteArray("");
    // The length counts bytes, not characters: C3 A4 is one letter in UTF-8 but two of the 14, and
    // the control byte 01 is one more.
    QTest::newRow("any bytes") << QByteArray("p\xC3\xA4ss wo=rd\x01\"'", 14);
}

void TestSecretStore::StoresAndReadsBack()
{
    QFETCH(QByteArray, secret);
    CKeychainSecretStore store;
    const QString account = FreshAccount();
    QVERIFY(store.Write(account, secret));
    const CSecretResult result = store.Read(account);
    QCOMPARE(result.m_status, SecretStatus::Found);
    QCOMPARE(result.m_secret, secret);
}

void TestSecretStore::KeepsAccountsApart()
{
    CKeychainSecretStore store;
    const QString first = FreshAccount();
    const QString second = FreshAccount();
    QVERIFY(store.Write(first, "one"));
    QVERIFY(store.Write(second, "two"));
    // A second write to the same account replaces its secret and must leave the other account's
    // alone.
    QVERIFY(store.Write(first, "one again"));
    QCOMPARE(store.Read(first).m_secret, QByteArray("one again"));
    QCOMPARE(store.Read(second).m_secret, QByteArray("two"));
}

void TestSecretStore::UnknownAccountIsNotFound()
{
    CKeychainSecretStore store;
    QCOMPARE(store.Read(FreshAccount()).m_status, SecretStatus::NotFound);
}

void TestSecretStore::NoServiceMeansUnavailable()
{
    if (!m_bExpectNoStore)
        QSKIP("runs in a session without a secret service");
    CKeychainSecretStore store(5000);
    const QString account = FreshAccount();
    QVERIFY(!store.Write(account, "secret"));
    const CSecretResult result = store.Read(account);
    // Unavailable, not NotFound: a caller can tell a session without a keyring from a password
    // that was never stored.
    QCOMPARE(result.m_status, SecretStatus::Unavailable);
}

QTEST_GUILESS_MAIN(TestSecretStore)
#include "test_secret_store.moc"
