// Certificates for the TLS tests, made afresh by openssl in a temporary folder.
#include "tests/mail/TestCertificates.h"

#include <QFile>
#include <QProcess>

namespace {

const QStringList kNewKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

QByteArray ReadWhole(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

bool CTestCertificates::Run(const QStringList& arguments, QString& error) const
{
    QProcess openssl;
    openssl.setWorkingDirectory(m_folder.path());
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
        openssl.exitCode() == 0)
        return true;
    error = QStringLiteral("openssl %1 failed: %2")
                .arg(arguments.join(' '), QString::fromUtf8(openssl.readAll()));
    return false;
}

bool CTestCertificates::Issue(const QString& name, const QString& commonName,
                              const QString& alternativeNames, QString& error) const
{
    QFile extensions(m_folder.filePath(name + ".ext"));
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("basicConstraints = critical, CA:FALSE\n"
                         "extendedKeyUsage = serverAuth\n"
                         "subjectAltName = " +
                         alternativeNames.toUtf8() + "\n") < 0) {
        error = QStringLiteral("cannot write %1").arg(extensions.fileName());
        return false;
    }
    extensions.close();
    return Run(QStringList{"req", "-new"} + kNewKey +
                   QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj",
                               "/CN=" + commonName},
               error) &&
           Run({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-days", "2", "-extfile", name + ".ext", "-out", name + ".pem"},
               error);
}

bool CTestCertificates::Make(QString& error)
{
    if (!m_folder.isValid()) {
        error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString localNames = QStringLiteral("DNS:localhost, IP:127.0.0.1");
    return Run(QStringList{"req", "-x509"} + kNewKey +
                   QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                               "/CN=Pelmora Test CA", "-addext",
                               "basicConstraints=critical,CA:TRUE", "-addext",
                               "keyUsage=critical,keyCertSign,cRLSign"},
               error) &&
           Issue("server", "localhost", localNames, error) &&
           Issue("other", "mail.example.net", "DNS:mail.example.net", error) &&
           Run(QStringList{"req", "-x509"} + kNewKey +
                   QStringList{"-keyout", "self.key", "-out", "self.pem", "-days", "2", "-subj",
                               "/CN=localhost", "-addext", "subjectAltName=" + localNames},
               error);
}

QSslCertificate CTestCertificates::Authority() const
{
    return QSslCertificate(ReadWhole(m_folder.filePath("ca.pem")));
}

QString CTestCertificates::CertificateFile(const QString& name) const
{
    return m_folder.filePath(name + ".pem");
}

QString CTestCertificates::KeyFile(const QString& name) const
{
    return m_folder.filePath(name + ".key");
}

QList<QSslCertificate> CTestCertificates::Chain(const QString& name) const
{
    QList<QSslCertificate> chain = {QSslCertificate(ReadWhole(CertificateFile(name)))};
    if (name != QLatin1String("self"))
        chain.append(Authority());
    return chain;
}

QSslKey CTestCertificates::Key(const QString& name) const
{
    return QSslKey(ReadWhole(KeyFile(name)), QSsl::Ec);
}
