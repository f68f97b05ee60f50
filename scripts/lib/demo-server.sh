# A throw-away Dovecot POP3 server on a free loopback port, for scripts/demo and
# scripts/screenshots. Source it, then:
#   demo_server_start DIR        starts it with its files in DIR; sets DEMO_PORT and DEMO_PID
#   demo_add_user DIR USER       a user whose password is its name, with an empty mailbox
#   demo_deliver DIR USER TEXT   one mail, written to Maildir/tmp and renamed into Maildir/new
#   demo_mail_text SUBJECT [postpet]
#   demo_server_stop             SIGTERM and wait (never SIGKILL: its children keep the port)

demo_mail_text() {
    printf 'From: demo@pelmora.invalid\r\nTo: demo@pelmora.invalid\r\nSubject: %s\r\n' "$1"
    if [ -n "${2:-}" ]; then
        printf 'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="pet"\r\n\r\n'
        printf -- '--pet\r\nContent-Type: text/plain\r\n\r\nA pet brought this.\r\n'
        printf -- '--pet\r\nContent-Type: application/x-postpet\r\n\r\nPETDATA\r\n--pet--\r\n'
    else
        printf '\r\nThis is demo mail number %s.\r\n' "$RANDOM"
    fi
}

demo_add_user() {
    local dir=$1 user=$2
    echo "$user:{PLAIN}$user" >"$dir/passwd.d/$user"
    chmod 644 "$dir/passwd.d/$user"
    mkdir -p "$dir/home/$user/Maildir"/{tmp,new,cur}
    if [ "$(id -u)" -eq 0 ]; then chown -R 65534:65534 "$dir/home/$user"; fi
}

demo_deliver() {
    local maildir=$1/home/$2/Maildir name
    name=$(date +%s).$$.$RANDOM.demo
    printf '%s' "$3" >"$maildir/tmp/$name"
    if [ "$(id -u)" -eq 0 ]; then chown 65534:65534 "$maildir/tmp/$name"; fi
    mv "$maildir/tmp/$name" "$maildir/new/$name"
}

demo_server_start() {
    local dir=$1 mail_ids internal_user login_user
    mkdir -p "$dir"/{run,state,passwd.d,home}
    chmod 755 "$dir"
    DEMO_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    if [ "$(id -u)" -eq 0 ]; then
        # The mail processes run unprivileged and must be able to reach the mailboxes.
        mail_ids="uid=65534 gid=65534" internal_user=dovecot login_user=dovenull
    else
        mail_ids="uid=$(id -u) gid=$(id -g)" internal_user=$(id -un) login_user=$(id -un)
    fi
    cat >"$dir/dovecot.conf" <<CONF
base_dir = $dir/run
state_dir = $dir/state
log_path = $dir/dovecot.log
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
default_internal_user = $internal_user
default_login_user = $login_user
first_valid_uid = 1
first_valid_gid = 1
passdb {
  driver = passwd-file
  args = scheme=PLAIN $dir/passwd.d/%u
}
userdb {
  driver = static
  args = $mail_ids home=$dir/home/%u
}
mail_location = maildir:~/Maildir
service pop3-login {
  chroot =
  inet_listener pop3 {
    address = 127.0.0.1
    port = $DEMO_PORT
  }
}
CONF
    chmod 644 "$dir/dovecot.conf"
    dovecot -F -c "$dir/dovecot.conf" &
    DEMO_PID=$!
    echo "$DEMO_PID" >"$dir/dovecot.pid"
    for _ in $(seq 100); do
        if python3 -c "import socket; socket.create_connection(('127.0.0.1', $DEMO_PORT), 1).recv(3)" \
            2>/dev/null; then return 0; fi
        sleep 0.1
    done
    echo "The demo's Dovecot did not start; see $dir/dovecot.log" >&2
    return 1
}

demo_server_stop() {
    if [ -n "${DEMO_PID:-}" ]; then
        kill -TERM "$DEMO_PID" 2>/dev/null || true
        wait "$DEMO_PID" 2>/dev/null || true
        DEMO_PID=
    fi
}
