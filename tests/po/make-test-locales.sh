#!/usr/bin/env bash
# Compiles the locales the language tests run in (from the C library's locale sources, package
# "locales") into FOLDER, for LOCPATH; the machine's own locale setup is left alone. Locales
# already there are kept.
set -euo pipefail
folder=$1
mkdir -p "$folder"
for locale in de_DE ja_JP zh_CN fr_FR it_IT pt_BR ru_RU uk_UA pl_PL cs_CZ nl_NL sv_SE da_DK fi_FI \
              hu_HU tr_TR ko_KR zh_TW; do
    [ -f "$folder/$locale.UTF-8/LC_MESSAGES/SYS_LC_MESSAGES" ] && continue
    rm -rf "$folder/$locale.UTF-8.tmp"
    localedef --no-archive -i "$locale" -f UTF-8 "$folder/$locale.UTF-8.tmp"
    rm -rf "$folder/$locale.UTF-8"
    mv "$folder/$locale.UTF-8.tmp" "$folder/$locale.UTF-8"
done
