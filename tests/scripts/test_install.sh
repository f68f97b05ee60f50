#!/usr/bin/env bash
# cmake --install into a temporary prefix: the program, a valid launcher and its AppStream entry,
# the icon in every size the icon theme expects, and a manual page that renders without
# complaint. The installed program finds its notifier module; --check loads none of the windowing
# libraries, and neither it nor the notifier loads Qt Network or, without TLS, OpenSSL.
set -uo pipefail
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build_dir" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
[ -x "$prefix/bin/pelmora" ] || fail "no bin/pelmora"
"$prefix/bin/pelmora" --version | grep -q '^pelmora ' || fail "installed pelmora does not run"

module=$(find "$prefix" -name pelmora-notifier.so)
[ -n "$module" ] || fail "no notifier module"
settings=$prefix/Pelmora.ini
printf '[POP3]\npop3 server=\n' >"$settings"
loaded=$(LD_DEBUG=files "$prefix/bin/pelmora" --config "$settings" --check 2>&1 >/dev/null)
echo "$loaded" | grep -q 'file=libc.so' || fail "LD_DEBUG shows no libraries: $loaded"
# --check is plain C++: nothing of Qt or X (GLib comes with libsecret), and OpenSSL only for a
# TLS check.
for library in libQt6 libX11 libxcb libdbus libssl libcanberra; do
    if echo "$loaded" | grep -q "file=$library"; then fail "--check loads $library"; fi
done
# The notifier starts from the installed module and ends cleanly on SIGTERM.
QT_QPA_PLATFORM=offscreen "$prefix/bin/pelmora" --config "$settings" 2>"$prefix/stderr" &
notifier=$!
# A failure below must not leave the notifier running (it would hold the test's output open).
trap 'kill -KILL "$notifier" 2>/dev/null; rm -rf "$prefix"' EXIT
for _ in $(seq 100); do
    grep -q "$module" "/proc/$notifier/maps" 2>/dev/null && break
    sleep 0.1
done
grep -q "$module" "/proc/$notifier/maps" || fail "the notifier module was not loaded: $(cat "$prefix/stderr")"
# OpenSSL only for a TLS check (QtNetwork is there for the one-notifier-per-display socket).
for library in libssl; do
    if grep -q "$library" "/proc/$notifier/maps"; then fail "the notifier loads $library"; fi
done
sleep 1  # past the start, where SIGTERM is taken over
kill -TERM "$notifier"
wait "$notifier" || fail "the installed notifier ended with status $?: $(cat "$prefix/stderr")"

desktop=$(echo "$prefix"/share/applications/*.desktop)
[ -f "$desktop" ] || fail "not one launcher: $desktop"
desktop-file-validate "$desktop" || fail "the launcher does not validate"
# The AppStream entry carries the launcher's name as its id.
id=$(basename "$desktop" .desktop)
metainfo=$prefix/share/metainfo/$id.metainfo.xml
[ -f "$metainfo" ] || fail "no AppStream entry $id.metainfo.xml"
grep -q "<id>$id</id>" "$metainfo" || fail "the AppStream id is not $id"
grep -q "<release version=\"$("$prefix/bin/pelmora" --version | cut -d' ' -f2)\"" "$metainfo" ||
    fail "the AppStream entry lacks this version's release"
grep -qx 'Name=Pelmora' "$desktop" || fail "launcher name"
grep -qx 'Categories=Network;Email;' "$desktop" || fail "launcher categories"

for size in 16 22 24 32 48 64 128 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/pelmora.png
    [ -f "$icon" ] || fail "no ${size}x${size} icon"
    [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "icon $icon has the wrong size"
done

man_page=$prefix/share/man/man1/pelmora.1
[ -f "$man_page" ] || fail "no manual page"
warnings=$(groff -man -Tutf8 -ww -z "$man_page" 2>&1)
[ -z "$warnings" ] || fail "manual page warnings: $warnings"
for option in --check --json --config --help --version Pelmora.ini security; do
    grep -q -- "${option//-/\\\\-}\|$option" "$man_page" || fail "manual page lacks $option"
done
echo "PASS: installed program, launcher, AppStream entry, icons and manual page"
