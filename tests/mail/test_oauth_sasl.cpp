// OAUTHBEARER and XOAUTH2: which is chosen, the exact bytes the client sends, and what a
// failure's challenge is made to say; base64 both ways.
#include "mail/Base64.h"
#include "mail/OAuthSasl.h"

#include <QStringList>
#include <QTest>

// Calls the SASL and base64 functions directly, without a server, and compares their results byte
// for byte. The choice of mechanism and the failure texts are driven by data rows; the responses
// and base64 use fixed values in the test bodies. The tests share no state and can run in any
// order.
class TestOAuthSasl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void Chooses_data();
    void Chooses();
    void InitialResponses();
    void FailureTexts_data();
    void FailureTexts();
    void Base64BothWays();
};

void TestOAuthSasl::Chooses_data()
{
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("chosen"); // empty: none
    // XOAUTH2 is listed first and OAUTHBEARER still wins: the choice follows the client's
    // preference, not the server's order.
    QTest::newRow("both") << QStringList{"XOAUTH2", "OAUTHBEARER"} << "OAUTHBEARER";
    QTest::newRow("XOAUTH2 alone") << QStringList{"PLAIN", "XOAUTH2"} << "XOAUTH2";
    QTest::newRow("neither") << QStringList{"PLAIN", "LOGIN"} << QString();
}

void TestOAuthSasl::Chooses()
{
    QFETCH(QStringList, offered);
    QFETCH(QString, chosen);
    // The chooser asks about one name at a time through this callback. A string_view need not end
    // in a NUL, so its size is passed along.
    const auto mechanism = ChooseOAuthMechanism([&](std::string_view name) {
        return offered.contains(QString::fromLatin1(name.data(), qsizetype(name.size())));
    });
    QCOMPARE(mechanism ? QString::fromLatin1(MechanismName(*mechanism)) : QString(), chosen);
}

void TestOAuthSasl::InitialResponses()
{
    // The literal is split before "auth" because a hex escape takes every hex digit that follows:
    // "\x01auth" would swallow the "a" and become another character.
    QCOMPARE(OAuthInitialResponse(OAuthMechanism::OAuthBearer, "user@example.com",
                                  "imap.example.com", 993, "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg=="),
             std::string("n,a=user@example.com,\x01host=imap.example.com\x01port=993\x01"
                         "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01"));
    // A GS2 header cannot hold "," or "=" as they are.
    QCOMPARE(OAuthInitialResponse(OAuthMechanism::OAuthBearer, "a,b=c", "h", 143, "t"),
             std::string("n,a=a=2Cb=3Dc,\x01host=h\x01port=143\x01" "auth=Bearer t\x01\x01"));
    // Host and port are passed here too, but the XOAUTH2 response has no place for them.
    QCOMPARE(OAuthInitialResponse(OAuthMechanism::XOAuth2, "someuser@example.com", "h", 993,
                                  "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg"),
             std::string("user=someuser@example.com\x01"
                         "auth=Bearer ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg\x01\x01"));
    // A failure's challenge has to be answered before the server ends the exchange: with a single
    // 0x01 for OAUTHBEARER, with an empty response for XOAUTH2.
    QCOMPARE(OAuthFailureAnswer(OAuthMechanism::OAuthBearer), std::string("\x01"));
    QCOMPARE(OAuthFailureAnswer(OAuthMechanism::XOAuth2), std::string());
}

void TestOAuthSasl::FailureTexts_data()
{
    QTest::addColumn<QByteArray>("challenge");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("Dovecot, OAUTHBEARER") << QByteArray(R"({"status":"invalid_token"})")
                                          << QByteArray("invalid_token");
    QTest::newRow("Dovecot, XOAUTH2") << QByteArray(R"({"status":"401","schemes":"bearer","scope":"mail"})")
                                      << QByteArray("401");
    QTest::newRow("status and error")
        << QByteArray(R"({"status":"invalid_request","error":"token expired"})")
        << QByteArray("invalid_request; token expired");
    // The challenge holds JSON escapes, which become a real CR, LF and BEL only once parsed, so
    // the filter has to work on the decoded text.
    QTest::newRow("control characters left out")
        << QByteArray("{\"status\":\"bad\\r\\n* OK forged\\u0007\"}") << QByteArray("bad* OK forged");
    QTest::newRow("a number is not a text") << QByteArray(R"({"status":401})") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("status=bad") << QByteArray();
    QTest::newRow("an array") << QByteArray(R"(["status"])") << QByteArray();
    // A status of 500 characters is cut to 200.
    QTest::newRow("too long") << QByteArray(R"({"status":")" + QByteArray(500, 'x') + R"("})")
                              << QByteArray(200, 'x');
}

void TestOAuthSasl::FailureTexts()
{
    QFETCH(QByteArray, challenge);
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(OAuthFailureText(challenge.toStdString())), text);
}

void TestOAuthSasl::Base64BothWays()
{
    // The lengths 0 to 4 cover each kind of padding: "a" gives "YQ==", "ab" gives "YWI=", "abc"
    // gives "YWJj". The last value contains a NUL, so its length is given. Empty input must decode
    // to an empty string, not to nullopt.
    for (const std::string& bytes : {std::string(), std::string("a"), std::string("ab"),
                                    std::string("abc"), std::string("\x01\xff\0z", 4)}) {
        const std::string encoded = Base64(bytes);
        QCOMPARE(QByteArray::fromStdString(encoded), QByteArray::fromStdString(bytes).toBase64());
        QCOMPARE(DecodeBase64(encoded), std::optional<std::string>(bytes));
    }
    // Length alone does not rule these out: "ab c" and "ab\r\n" have four characters but contain
    // whitespace, and "YQ==YQ==" goes on after its padding.
    for (const char* invalid : {"a", "abc", "ab=c", "a===", "=abc", "ab c", "ab\r\n", "YQ==YQ=="})
        QVERIFY2(!DecodeBase64(invalid), invalid);
}

QTEST_GUILESS_MAIN(TestOAuthSasl)
#include "test_oauth_sasl.moc"
