#!/usr/bin/env bash
# scripts/demo as a newcomer runs it: the envelope turns to the PostPet colour after the first
# check, a second call delivers one more mail, and ending the notifier leaves no server behind.
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
chmod 755 "$work"  # the mail server's unprivileged processes must reach the mailbox
export PELMORA_DEMO_DIR=$work/demo PELMORA_DEMO_X=400 PELMORA_DEMO_Y=300
fail() { echo "FAIL: $*"; cat "$work/demo.log" 2>/dev/null; exit 1; }

"$source_dir/scripts/demo" >"$work/demo.log" 2>&1 &
demo=$!

# The envelope's top edge row (view row 9, column 30) shows the PostPet colour once checked.
seen=""
for _ in $(seq 120); do
    pixel=$(import -window root -crop 1x1+$((400 + 2 + 30))+$((300 + 2 + 9)) txt:- 2>/dev/null |
        tail -n 1)
    if echo "$pixel" | grep -q 'srgb(255,128,255)'; then seen=yes; break; fi
    sleep 0.5
done
[ -n "$seen" ] || fail "the envelope never took the PostPet colour"

"$source_dir/scripts/demo" >"$work/second.log" 2>&1 || fail "second call failed"
grep -q "Delivered one more mail" "$work/second.log" || fail "second call delivered nothing"
mails=$(find "$PELMORA_DEMO_DIR/home/demo/Maildir/new" "$PELMORA_DEMO_DIR/home/demo/Maildir/cur" -type f | wc -l)
[ "$mails" -eq 4 ] || fail "$mails mails instead of 4"

server=$(cat "$PELMORA_DEMO_DIR/dovecot.pid")
pkill -TERM -f "pelmora --config $PELMORA_DEMO_DIR/Pelmora.ini" || fail "no notifier running"
for _ in $(seq 200); do kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
kill -0 "$demo" 2>/dev/null && fail "the demo did not end with the notifier"
wait "$demo"
kill -0 "$server" 2>/dev/null && fail "the demo's Dovecot is still running"
pgrep -f "$PELMORA_DEMO_DIR/dovecot.conf" >/dev/null && fail "a Dovecot process is left"
[ -e "$PELMORA_DEMO_DIR" ] && fail "the demo's files are left"
rm -rf "$work"
echo "PASS: the demo showed the PostPet envelope, took a second mail and cleaned up"
