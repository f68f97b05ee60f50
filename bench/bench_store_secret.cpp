// Files a password (read from standard input) in the session's secret store for a settings file.
#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <iostream>
#include <string>

// bench_store_secret SETTINGS_FILE < password
int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: bench_store_secret SETTINGS_FILE < password\n", stderr);
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    CKeychainSecretStore store;
    const QString account = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    if (!store.Write(account, QByteArray::fromStdString(password))) {
        std::fputs("bench_store_secret: the secret store refused the password\n", stderr);
        return 1;
    }
    return 0;
}
