// Files a password (read from standard input) in the session's secret store for a settings file.
#include "platform/SecretStore.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

// bench_store_secret SETTINGS_FILE < password
int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fputs("usage: bench_store_secret SETTINGS_FILE < password\n", stderr);
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(argv[1], error);
    if (error) {
        std::fputs("bench_store_secret: cannot tell the settings file's path\n", stderr);
        return 2;
    }
    CKeychainSecretStore store;
    if (!store.Write(path.lexically_normal().string(), password)) {
        std::fputs("bench_store_secret: the secret store refused the password\n", stderr);
        return 1;
    }
    return 0;
}
