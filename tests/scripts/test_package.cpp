// The Debian package as a user gets it: scripts/package builds it, lintian accepts it, and
// unpacked into a scratch root its program checks a real Dovecot (plain, STARTTLS, TLS) with the
// libraries it opens at run time, starts its notifier from the packaged module, and its launcher
// and AppStream entry validate. Version, launcher name and AppStream id agree everywhere.
#include "tests/mail/TestCertificates.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>

using namespace TestSupport;

namespace {

struct CRun
{
    int m_nExit = -1;
    QByteArray m_out;
    QByteArray m_err;
};

CRun Run(const QString& program, const QStringList& arguments,
         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
         int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    CRun run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.m_err = program.toUtf8() + " did not finish";
        return run;
    }
    run.m_out = process.readAllStandardOutput();
    run.m_err = process.readAllStandardError();
    run.m_nExit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// The newest release that the AppStream entry lists (releases are listed newest first).
QString NewestRelease(const QByteArray& metainfo)
{
    QXmlStreamReader xml(metainfo);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"release")
            return xml.attributes().value(QStringLiteral("version")).toString();
    }
    return QString();
}

// Whether the process has its own handler for SIGTERM yet (the SigCgt mask of /proc's status).
bool CatchesSigterm(qint64 pid)
{
    const QByteArray status = ReadFile(QStringLiteral("/proc/%1/status").arg(pid));
    const qsizetype start = status.indexOf("\nSigCgt:");
    if (start < 0)
        return false;
    const qsizetype end = status.indexOf('\n', start + 1);
    bool ok = false;
    const qulonglong mask = status.mid(start + 8, end - start - 8).trimmed().toULongLong(&ok, 16);
    return ok && (mask & (1ULL << (SIGTERM - 1))) != 0;
}

} // namespace

class TestPackage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void Lintian();
    void BuildDependsNameTheLibraries();
    void Control_data();
    void Control();
    void Contents_data();
    void Contents();
    void CataloguesInstalled();
    void VersionAgrees();
    void LauncherAndMetadataValidate();
    void CheckFromThePackage_data();
    void CheckFromThePackage();
    void NotifierStartsFromThePackage();

private:
    [[nodiscard]] QString Installed(const QString& relative) const
    {
        return m_root.filePath(relative);
    }

    QString m_strDeb;
    QTemporaryDir m_root;
    QString m_strModule;
    CTestCertificates m_certificates;
    CDovecotServer m_server;
};

void TestPackage::initTestCase()
{
    QStringList missing;
    for (const char* tool : {"dpkg-buildpackage", "dh", "dpkg-deb", "lintian", "appstreamcli",
                             "desktop-file-validate"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing << QString::fromLatin1(tool);
    if (!missing.isEmpty())
        QSKIP(qPrintable("The packaging tools are not installed (" + missing.join(", ") +
                         "); scripts/install-deps test installs them"));

    // PELMORA_PACKAGE_DEB tries out a package built before (by scripts/package) instead.
    m_strDeb = qEnvironmentVariable("PELMORA_PACKAGE_DEB");
    if (m_strDeb.isEmpty()) {
        // A full build: minutes, not seconds (ccache, when present, shortens the next one).
        const QString outDir = QStringLiteral(PELMORA_PACKAGE_DIR);
        QDir(outDir).removeRecursively();
        const CRun build = Run(QStringLiteral(PELMORA_SOURCE_DIR "/scripts/package"), {outDir},
                               QProcessEnvironment::systemEnvironment(), 40 * 60 * 1000);
        QVERIFY2(build.m_nExit == 0,
                 (build.m_out.right(4000) + build.m_err.right(4000)).constData());
        const QStringList debs = QDir(outDir).entryList({"pelmora_" PELMORA_VERSION "_*.deb"});
        QVERIFY2(debs.size() == 1, qPrintable(QDir(outDir).entryList().join(' ')));
        m_strDeb = QDir(outDir).filePath(debs.first());
    }

    QVERIFY(m_root.isValid());
    const CRun unpack = Run("dpkg-deb", {"-x", m_strDeb, m_root.path()});
    QVERIFY2(unpack.m_nExit == 0, unpack.m_err.constData());
    QDirIterator modules(m_root.path(), {"pelmora-notifier.so"}, QDir::Files,
                         QDirIterator::Subdirectories);
    QVERIFY2(modules.hasNext(), "the package holds no notifier module");
    m_strModule = modules.next();

    QString error;
    QVERIFY2(m_certificates.Make(error), qPrintable(error));
    m_server.EnableTls(m_certificates.CertificateFile("server"), m_certificates.KeyFile("server"));
    QVERIFY2(m_server.Start(error), qPrintable(error));
    QVERIFY(m_server.AddUser("alice", "secret"));
    for (const char* subject : {"one", "two"})
        QVERIFY(m_server.AddMessage("alice", QByteArray("Subject: ") + subject + "\r\n\r\nhi\r\n"));
}

void TestPackage::cleanupTestCase()
{
    m_server.Stop();
}

void TestPackage::Lintian()
{
    // Overrides, each with its reason, ship in the package (debian/pelmora.lintian-overrides).
    const CRun lintian = Run("lintian", {"--fail-on", "error,warning", m_strDeb});
    QVERIFY2(lintian.m_nExit == 0, (lintian.m_out + lintian.m_err).constData());
    const QRegularExpression complaint(QStringLiteral("^[EW]: "),
                                       QRegularExpression::MultilineOption);
    QVERIFY2(!QString::fromUtf8(lintian.m_out).contains(complaint), lintian.m_out.constData());
}

// scripts/install-deps is where a new library usually arrives first; a clean package builder
// knows only debian/control.
void TestPackage::BuildDependsNameTheLibraries()
{
    const QString installDeps =
        QString::fromUtf8(ReadFile(PELMORA_SOURCE_DIR "/scripts/install-deps"));
    const QRegularExpressionMatch group =
        QRegularExpression(QStringLiteral("\\nbuild_packages=\\(([^)]*)\\)")).match(installDeps);
    QVERIFY(group.hasMatch());
    const QString control = QString::fromUtf8(ReadFile(PELMORA_SOURCE_DIR "/debian/control"));
    const qsizetype start = control.indexOf(QStringLiteral("\nBuild-Depends:"));
    QVERIFY(start >= 0);
    const QString buildDepends =
        control.mid(start, control.indexOf(QStringLiteral("\n\n"), start) - start);
    QStringList libraries;
    for (const QString& package :
         group.captured(1).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        if (package.endsWith(QStringLiteral("-dev")))
            libraries << package;
    QVERIFY(libraries.contains(QStringLiteral("qt6-base-dev")));
    for (const QString& library : libraries)
        QVERIFY2(buildDepends.contains(
                     QRegularExpression("[ ,]" + QRegularExpression::escape(library) + "[ ,(\\n]")),
                 qPrintable(library + " is missing from debian/control's Build-Depends"));
}

void TestPackage::Control_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("pattern"); // a regular expression the field must match

    QTest::newRow("version is CMake's") << "Version"
                                        << "^" PELMORA_VERSION "$";
    QTest::newRow("package name") << "Package"
                                  << "^pelmora$";
    // Found by dpkg-shlibdeps in the notifier module.
    QTest::newRow("Qt from the module") << "Depends"
                                        << "(^|, )libqt6widgets6 ";
    // Opened with dlopen, so declared by hand: without them TLS checks and sound fail.
    QTest::newRow("OpenSSL") << "Depends"
                             << "(^|, )libssl3(,|$)";
    QTest::newRow("libsecret") << "Depends"
                               << "(^|, )libsecret-1-0(,|$)";
    QTest::newRow("GNOME Online Accounts") << "Depends"
                                           << "(^|, )libgoa-1.0-0b(,|$)";
    QTest::newRow("GMime") << "Depends"
                           << "(^|, )libgmime-3.0-0(,|$)";
    QTest::newRow("libcanberra") << "Depends"
                                 << "(^|, )libcanberra0(,|$)";
    QTest::newRow("libcanberra's PulseAudio backend") << "Depends"
                                                      << "(^|, )libcanberra-pulse(,|$)";
    QTest::newRow("a Secret Service provider") << "Recommends"
                                               << "(^|, )gnome-keyring \\| ";
    QTest::newRow("a sound server") << "Recommends"
                                    << "(^|, )pulseaudio \\| pipewire-pulse";
}

void TestPackage::Control()
{
    QFETCH(QString, field);
    QFETCH(QString, pattern);
    const CRun control = Run("dpkg-deb", {"-f", m_strDeb, field});
    QCOMPARE(control.m_nExit, 0);
    const QString value = QString::fromUtf8(control.m_out).trimmed();
    QVERIFY2(value.contains(QRegularExpression(pattern)), qPrintable(field + ": " + value));
}

void TestPackage::Contents_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("program") << "usr/bin/pelmora";
    QTest::newRow("launcher") << "usr/share/applications/" PELMORA_APP_ID ".desktop";
    QTest::newRow("AppStream entry") << "usr/share/metainfo/" PELMORA_APP_ID ".metainfo.xml";
    QTest::newRow("icon") << "usr/share/icons/hicolor/48x48/apps/pelmora.png";
    QTest::newRow("large icon") << "usr/share/icons/hicolor/256x256/apps/pelmora.png";
    QTest::newRow("manual page") << "usr/share/man/man1/pelmora.1.gz";
    QTest::newRow("licence") << "usr/share/doc/pelmora/copyright";
    QTest::newRow("changelog") << "usr/share/doc/pelmora/changelog.gz";
}

void TestPackage::Contents()
{
    QFETCH(QString, path);
    QVERIFY2(QFileInfo(Installed(path)).isFile(), qPrintable(path + " is not in the package"));
    // The module sits in the package's library folder, where the program looks for it.
    QVERIFY2(
        m_strModule.contains(QRegularExpression("/usr/lib/[^/]+/pelmora/pelmora-notifier.so$")),
        qPrintable(m_strModule));
}

// Every language of po/ is in the package as a compiled catalogue where the program looks for it,
// and the packaged program speaks it.
void TestPackage::CataloguesInstalled()
{
    const QStringList catalogues =
        QDir(QStringLiteral(PELMORA_SOURCE_DIR "/po")).entryList({"*.po"}, QDir::Files);
    QVERIFY(!catalogues.isEmpty());
    for (const QString& catalogue : catalogues) {
        const QString language = QFileInfo(catalogue).completeBaseName();
        const QString path = "usr/share/locale/" + language + "/LC_MESSAGES/pelmora.mo";
        const QByteArray compiled = ReadFile(Installed(path));
        // The GNU .mo magic number, in either byte order.
        QVERIFY2(compiled.startsWith("\xde\x12\x04\x95") || compiled.startsWith("\x95\x04\x12\xde"),
                 qPrintable(path + " is not in the package as a message catalogue"));
    }
    // LANGUAGE picks the catalogue even in the C locale's character set (the texts come in
    // UTF-8 whatever it is), so no generated locale is needed here.
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LANG", "C.UTF-8");
    environment.remove("LC_ALL");
    environment.remove("LC_MESSAGES");
    environment.insert("LANGUAGE", "de");
    program.setProcessEnvironment(environment);
    program.start(Installed("usr/bin/pelmora"), {"--help"});
    QVERIFY(program.waitForFinished(30000));
    const QByteArray help = program.readAllStandardOutput();
    QVERIFY2(help.startsWith("Aufruf: pelmora"), help.constData());
}

void TestPackage::VersionAgrees()
{
    const CRun version = Run(Installed("usr/bin/pelmora"), {"--version"});
    QCOMPARE(version.m_nExit, 0);
    QCOMPARE(version.m_out, QByteArray("pelmora " PELMORA_VERSION "\n"));
    const QByteArray metainfo =
        ReadFile(Installed("usr/share/metainfo/" PELMORA_APP_ID ".metainfo.xml"));
    QCOMPARE(NewestRelease(metainfo), QStringLiteral(PELMORA_VERSION));
    QVERIFY(metainfo.contains("<launchable type=\"desktop-id\">" PELMORA_APP_ID ".desktop<"));
    QVERIFY(metainfo.contains("<binary>pelmora</binary>"));
}

void TestPackage::LauncherAndMetadataValidate()
{
    const QString launcher = Installed("usr/share/applications/" PELMORA_APP_ID ".desktop");
    const CRun desktop = Run("desktop-file-validate", {launcher});
    QVERIFY2(desktop.m_nExit == 0 && desktop.m_out.isEmpty(), desktop.m_out.constData());

    // Every note counts, not only errors; --no-net: the addresses are not fetched here.
    const QString metainfo = Installed("usr/share/metainfo/" PELMORA_APP_ID ".metainfo.xml");
    for (const QStringList& arguments :
         {QStringList{"validate", "--pedantic", "--no-net", metainfo},
          QStringList{"validate-tree", "--pedantic", "--no-net", m_root.path()}}) {
        const CRun appstream = Run("appstreamcli", arguments);
        QVERIFY2(appstream.m_nExit == 0 &&
                     appstream.m_out.trimmed().endsWith("Validation was successful."),
                 qPrintable(arguments.first() + ": " + appstream.m_out + appstream.m_err));
        QVERIFY2(!appstream.m_out.contains("pedantic:"), appstream.m_out.constData());
    }
}

void TestPackage::CheckFromThePackage_data()
{
    QTest::addColumn<QByteArray>("security");
    QTest::addColumn<bool>("popsPort");
    QTest::addColumn<bool>("trustTestCa");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QByteArray>("output"); // stdout, or the start of stderr for a failure

    QTest::newRow("plain") << QByteArray("none") << false << false << 0
                           << QByteArray("2 messages\n");
    QTest::newRow("STARTTLS") << QByteArray("starttls") << false << true << 0
                              << QByteArray("2 messages\n");
    QTest::newRow("TLS") << QByteArray("tls") << true << true << 0 << QByteArray("2 messages\n");
    // The system's authorities alone: the packaged OpenSSL verifies and refuses.
    QTest::newRow("TLS, certificate not trusted")
        << QByteArray("tls") << true << false << 1
        << QByteArray("The certificate of 127.0.0.1 port %PORT% is not trusted");
}

void TestPackage::CheckFromThePackage()
{
    QFETCH(QByteArray, security);
    QFETCH(bool, popsPort);
    QFETCH(bool, trustTestCa);
    QFETCH(int, exit);
    QFETCH(QByteArray, output);

    const quint16 port = popsPort ? m_server.PopsPort() : m_server.Port();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString settings = folder.filePath("Pelmora.ini");
    const QByteArray content =
        "[POP3]\npop3 server=127.0.0.1\nport number=" + QByteArray::number(port) +
        "\nuser name=alice\npassword=secret\nsecurity=" + security + "\n";
    QVERIFY(WriteFile(settings, content));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("LD_LIBRARY_PATH");
    // OpenSSL's own variable adds the test authority to what it trusts.
    if (trustTestCa)
        environment.insert("SSL_CERT_FILE", m_certificates.CertificateFile("ca"));
    else
        environment.remove("SSL_CERT_FILE");
    const CRun check =
        Run(Installed("usr/bin/pelmora"), {"--check", "--config", settings}, environment);
    output.replace("%PORT%", QByteArray::number(port));
    QVERIFY2(check.m_nExit == exit, (check.m_out + check.m_err).constData());
    if (exit == 0)
        QCOMPARE(check.m_out, output);
    else
        QVERIFY2(check.m_err.startsWith(output), check.m_err.constData());
    QCOMPARE(ReadFile(settings), content); // --check never writes the settings
}

void TestPackage::NotifierStartsFromThePackage()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString settings = folder.filePath("Pelmora.ini");
    // A reachable mailbox, so the first check shows no message box to end through.
    QVERIFY(WriteFile(settings, "[POP3]\npop3 server=127.0.0.1\nport number=" +
                                    QByteArray::number(m_server.Port()) +
                                    "\nuser name=alice\npassword=secret\n"));
    QProcess notifier;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    notifier.setProcessEnvironment(environment);
    notifier.start(Installed("usr/bin/pelmora"), {"--config", settings});
    QVERIFY(notifier.waitForStarted());
    const QString maps = QStringLiteral("/proc/%1/maps").arg(notifier.processId());
    QTRY_VERIFY2_WITH_TIMEOUT(ReadFile(maps).contains(m_strModule.toUtf8()),
                              notifier.readAllStandardError().constData(), 60000);
    // Once it handles the exit signals itself, it ends cleanly on SIGTERM.
    QTRY_VERIFY_WITH_TIMEOUT(CatchesSigterm(notifier.processId()), 60000);
    ::kill(pid_t(notifier.processId()), SIGTERM);
    QVERIFY(notifier.waitForFinished(60000));
    QCOMPARE(notifier.exitStatus(), QProcess::NormalExit);
    QVERIFY2(notifier.exitCode() == 0, notifier.readAllStandardError().constData());
}

QTEST_GUILESS_MAIN(TestPackage)
#include "test_package.moc"
