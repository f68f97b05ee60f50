// Certificates for the TLS tests, made afresh by openssl in a temporary folder.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

// A test certificate authority and three server certificates (EC P-256 keys, valid two days):
//   "server"  issued by the test CA for localhost and 127.0.0.1
//   "other"   issued by the test CA for mail.example.net only
//   "self"    self-signed, for localhost and 127.0.0.1
// Nothing outside the folder is read or changed; the client trusts the CA only where a test
// passes Authority() to it.
class CTestCertificates
{
public:
    // Runs openssl; false with `error` set when it fails.
    [[nodiscard]] bool Make(QString& error);

    [[nodiscard]] QSslCertificate Authority() const;
    // The PEM files of one of the certificates named above.
    [[nodiscard]] QString CertificateFile(const QString& name) const;
    [[nodiscard]] QString KeyFile(const QString& name) const;
    // The certificate followed by the test CA's, as a server presents it.
    [[nodiscard]] QList<QSslCertificate> Chain(const QString& name) const;
    [[nodiscard]] QSslKey Key(const QString& name) const;

private:
    [[nodiscard]] bool Run(const QStringList& arguments, QString& error) const;
    [[nodiscard]] bool Issue(const QString& name, const QString& commonName,
                             const QString& alternativeNames, QString& error) const;

    QTemporaryDir m_folder;
};
