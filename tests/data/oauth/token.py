#!/usr/bin/env python3
"""A token command for the tests: prints an HS256 JWT for USER signed with KEY, as Dovecot's
local validation checks it, and notes each call (with the token) in CALLS.

Usage: token.py KEY USER MODE CALLS
MODE: valid; expired; expired-then-valid (expired on the first call, valid afterwards)."""
import base64
import hashlib
import hmac
import json
import os
import sys
import time


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


key, user, mode, calls = sys.argv[1].encode(), sys.argv[2], sys.argv[3], sys.argv[4]
previous = open(calls).read().count("\n") if os.path.exists(calls) else 0
expired = mode == "expired" or (mode == "expired-then-valid" and previous == 0)
now = int(time.time())
issued = now - 7200 if expired else now
header = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
body = b64url(json.dumps({"sub": user, "iat": issued, "nbf": issued,
                          "exp": issued + 3600, "jti": os.urandom(8).hex()}).encode())
signature = b64url(hmac.new(key, (header + "." + body).encode(), hashlib.sha256).digest())
token = header + "." + body + "." + signature
with open(calls, "a") as f:
    f.write(token + "\n")
print(token)
