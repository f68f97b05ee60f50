#!/usr/bin/env bash
# The message catalogues: the template in po/ is the one the sources make today (so no text
# reaches the program without reaching the translators), every catalogue is valid and complete
# (nothing untranslated or fuzzy), and `pelmora` speaks the user's language on the command line
# while the C locale keeps the source texts.
set -uo pipefail
source_dir=$1
build_dir=$2
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$source_dir/po/extract-template" >"$work/pelmora.pot" || fail "extracting the template failed"
diff -u "$source_dir/po/pelmora.pot" "$work/pelmora.pot" >"$work/diff" ||
    fail "po/pelmora.pot is not what the sources mark (run scripts/update-po and translate):
$(cat "$work/diff")"

texts=$(msgfmt --statistics -o /dev/null "$source_dir/po/pelmora.pot" 2>&1 | grep -o '[0-9]* untranslated')
texts=${texts% untranslated}
[ "${texts:-0}" -gt 0 ] || fail "the template holds no texts"
for catalogue in "$source_dir"/po/*.po; do
    statistics=$(msgfmt --check --statistics -o /dev/null "$catalogue" 2>&1) ||
        fail "$catalogue: $statistics"
    [ "$statistics" = "$texts translated messages." ] ||
        fail "$catalogue: '$statistics' where $texts translated messages were expected"
    msgcmp "$catalogue" "$source_dir/po/pelmora.pot" 2>"$work/msgcmp" ||
        fail "$catalogue does not cover the template: $(cat "$work/msgcmp")"
    grep -q '^"Plural-Forms: nplurals=' "$catalogue" || fail "$catalogue: no plural rule"
    language=$(basename "$catalogue" .po)
    [ -f "$build_dir/locale/$language/LC_MESSAGES/pelmora.mo" ] ||
        fail "$language is not built into $build_dir/locale"
done

# The command line in the user's language, run from the build folder.
export LOCPATH=$build_dir/test-locales
pelmora=$build_dir/pelmora
printf '[POP3]\npop3 server=\n' >"$work/Pelmora.ini"
LC_ALL= LANGUAGE= LANG=C "$pelmora" --help >"$work/help.C" || fail "--help failed in C"
head -1 "$work/help.C" | grep -qx 'Usage: pelmora \[--config FILE\] \[--check \[--all\] \[--json\] \[--remember\]\]' ||
    fail "the C locale's help changed: $(head -1 "$work/help.C")"
LC_ALL= LANGUAGE= LANG=de_DE.UTF-8 "$pelmora" --help >"$work/help.de" || fail "--help failed in de"
head -1 "$work/help.de" | grep -qx 'Aufruf: pelmora \[--config DATEI\] \[--check \[--all\] \[--json\] \[--remember\]\]' ||
    fail "the German help: $(head -1 "$work/help.de")"
for row in "C|POP3 server name is incorrect." "de_DE.UTF-8|Der Name des POP3-Servers ist falsch." \
           "ja_JP.UTF-8|POP3 server name is incorrect." "fr_FR.UTF-8|Le nom du serveur POP3 est incorrect." \
           "ru_RU.UTF-8|Неверное имя сервера POP3." "ko_KR.UTF-8|POP3 서버 이름이 올바르지 않습니다."; do
    lang=${row%%|*}
    expected=${row#*|}
    LC_ALL= LANGUAGE= LANG=$lang "$pelmora" --config "$work/Pelmora.ini" --check >"$work/out" 2>"$work/err"
    status=$?
    [ $status -eq 1 ] || fail "$lang: --check ended with $status"
    [ "$(cat "$work/err")" = "$expected" ] || fail "$lang: '$(cat "$work/err")' instead of '$expected'"
done
# A message made in the mail code, with the value it names put into the translation.
printf '[POP3]\nprotocol=smtp\npop3 server=127.0.0.1\n' >"$work/Protocol.ini"
LC_ALL= LANGUAGE= LANG=de_DE.UTF-8 "$pelmora" --config "$work/Protocol.ini" --check 2>"$work/err"
grep -qx 'Unbekannter Wert „smtp“ für „protocol“ in den POP3-Einstellungen: erlaubt sind pop3 oder imap.' \
    "$work/err" || fail "German unknown protocol: $(cat "$work/err")"
LC_ALL= LANGUAGE= LANG=de_DE.UTF-8 "$pelmora" --bogus 2>"$work/err"
grep -qx "pelmora: unbekannte Option '--bogus'" "$work/err" || fail "German usage error: $(cat "$work/err")"
echo "PASS: template current, $(ls "$source_dir"/po/*.po | wc -l) catalogues complete, command line translated"
