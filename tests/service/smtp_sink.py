#!/usr/bin/python3
"""A smarthost for the service's tests: TLS (STARTTLS or from the first byte), a login
required before any mail, one offered login mechanism, and messages kept in a Maildir.

Prints "ready" once it listens and "AUTH <mechanism> <user> ok|refused" for every login;
stops on SIGTERM or SIGINT. Needs Debian's /usr/bin/python3 with python3-aiosmtpd.
"""
import argparse
import signal
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import AuthResult, LoginPassword


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--maildir", required=True)
    parser.add_argument("--mechanism", choices=["LOGIN", "PLAIN"], required=True)
    parser.add_argument("--implicit-tls", action="store_true")
    args = parser.parse_args()

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == args.user.encode()
              and auth_data.password == args.password.encode())
        login = auth_data.login.decode(errors="replace") if isinstance(auth_data, LoginPassword) else "?"
        print("AUTH %s %s %s" % (mechanism, login, "ok" if ok else "refused"), flush=True)
        return AuthResult(success=ok, handled=False)

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    other = ["PLAIN"] if args.mechanism == "LOGIN" else ["LOGIN"]
    options = dict(auth_required=True, authenticator=authenticator, auth_exclude_mechanism=other)
    if args.implicit_tls:
        # The whole connection is encrypted, so a login needs no STARTTLS first.
        controller = Controller(Mailbox(args.maildir), hostname="127.0.0.1", port=args.port,
                                ssl_context=context, auth_require_tls=False, **options)
    else:
        controller = Controller(Mailbox(args.maildir), hostname="127.0.0.1", port=args.port,
                                tls_context=context, require_starttls=True, **options)
    controller.start()
    print("ready", flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    controller.stop()
    return 0


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    sys.exit(main())
