#!/usr/bin/env bash
# scripts/demo as a newcomer runs it: the envelope starts in the normal colour, a second call
# turns it to the mail colour, a third to the PostPet colour (each seen through the menu's
# "check"), and ending the notifier leaves no server, no files and no keyring entry behind.
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
chmod 755 "$work"  # the mail server's unprivileged processes must reach the mailbox
export PELMORA_DEMO_DIR=$work/demo PELMORA_DEMO_X=400 PELMORA_DEMO_Y=300
fail() { echo "FAIL: $*"; cat "$work/demo.log" 2>/dev/null; exit 1; }

"$source_dir/scripts/demo" >"$work/demo.log" 2>&1 &
demo=$!

# The envelope's top edge row (view row 9, column 30).
band_x=$((400 + 2 + 30)) band_y=$((300 + 2 + 9))
wait_for_colour() {
    for _ in $(seq 240); do
        import -window root -crop 1x1+$band_x+$band_y txt:- 2>/dev/null | tail -n 1 |
            grep -q "srgb($1)" && return 0
        sleep 0.5
    done
    return 1
}

notifier=""
for _ in $(seq 240); do
    notifier=$(pgrep -P "$demo" -x pelmora) && break
    sleep 0.5
done
[ -n "$notifier" ] || fail "the demo started no notifier"

# Right-click on the envelope, then "check", the menu's first item, once the menu is there.
check_now() {
    local window WINDOW X Y WIDTH HEIGHT SCREEN
    xdotool mousemove $band_x $band_y click 3
    for _ in $(seq 100); do
        for window in $(xdotool search --onlyvisible --pid "$notifier" 2>/dev/null); do
            eval "$(xdotool getwindowgeometry --shell "$window")"
            if [ "$X" -eq $band_x ] && [ "$Y" -eq $band_y ]; then
                xdotool mousemove $((X + 20)) $((Y + 10)) click 1
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}

wait_for_colour 220,220,255 || fail "the envelope never showed the normal colour"
grep -q "starts empty" "$work/demo.log" || fail "the demo did not say how it starts"

"$source_dir/scripts/demo" >"$work/second.log" 2>&1 || fail "second call failed"
grep -q "Delivered a plain mail" "$work/second.log" || fail "second call: $(cat "$work/second.log")"
check_now || fail "no menu for the second check"
wait_for_colour 128,128,255 || fail "the envelope never took the mail colour"

"$source_dir/scripts/demo" >"$work/third.log" 2>&1 || fail "third call failed"
grep -q "Delivered a PostPet mail" "$work/third.log" || fail "third call: $(cat "$work/third.log")"
check_now || fail "no menu for the third check"
wait_for_colour 255,128,255 || fail "the envelope never took the PostPet colour"

mails=$(find "$PELMORA_DEMO_DIR/home/demo/Maildir/new" "$PELMORA_DEMO_DIR/home/demo/Maildir/cur" -type f | wc -l)
[ "$mails" -eq 2 ] || fail "$mails mails instead of 2"

server=$(cat "$PELMORA_DEMO_DIR/dovecot.pid")
kill -TERM "$notifier" || fail "no notifier running"
for _ in $(seq 200); do kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
kill -0 "$demo" 2>/dev/null && fail "the demo did not end with the notifier"
wait "$demo"
kill -0 "$server" 2>/dev/null && fail "the demo's Dovecot is still running"
pgrep -f "$PELMORA_DEMO_DIR/dovecot.conf" >/dev/null && fail "a Dovecot process is left"
[ -e "$PELMORA_DEMO_DIR" ] && fail "the demo's files are left"
# The notifier moved the demo's password into the keyring when it ended; the demo removed it.
secret-tool lookup user "$PELMORA_DEMO_DIR/Pelmora.ini" server Pelmora >/dev/null 2>&1 &&
    fail "the demo's password is left in the keyring"
rm -rf "$work"
echo "PASS: the demo showed the normal, mail and PostPet envelopes and cleaned up"
