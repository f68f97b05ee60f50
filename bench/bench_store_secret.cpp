// Files a password (read from standard input) in the session's secret store for a settings file.
#include "core/SecretStore.h"
#include "settings/Settings.h"

#include <cstdio>
#include <iostream>
#include <string>

// bench_store_secret SETTINGS_FILE < password
int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fputs("usage: bench_store_secret SETTINGS_FILE < password\n", stderr);
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    CKeychainSecretStore store;
    if (store.Write(SecretAccount(argv[1]), password) != SecretWrite::Stored) {
        std::fputs("bench_store_secret: the secret store refused the password\n", stderr);
        return 1;
    }
    return 0;
}
