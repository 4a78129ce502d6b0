#!/usr/bin/python3
"""An SMTP peer for the service's tests that answers by script and counts.

Each --rule ADDRESS=CODE,CODE,... answers the recipient's RCPT TO with the codes in turn
(the last one for ever after); other recipients are accepted. Accepted messages go into
a Maildir. Prints "ready" once it listens and "RCPT <address> <code>" for every
recipient; stops on SIGTERM or SIGINT. Needs Debian's /usr/bin/python3 with
python3-aiosmtpd.
"""
import argparse
import signal
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Mailbox

TEXTS = {
    "250": "2.1.5 OK",
    "421": "4.3.2 Service shutting down",
    "450": "4.2.1 Mailbox busy, try later",
    "451": "4.3.0 Try again later",
    "550": "5.1.1 No such user here",
    "552": "5.2.2 Mailbox full",
    "553": "5.1.3 Address rejected",
}


class Scripted(Mailbox):
    def __init__(self, maildir, rules):
        super().__init__(maildir)
        self.rules = rules
        self.seen = {}

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        key = address.lower()
        codes = self.rules.get(key, ["250"])
        n = self.seen.get(key, 0)
        self.seen[key] = n + 1
        code = codes[min(n, len(codes) - 1)]
        print("RCPT %s %s" % (address, code), flush=True)
        if code != "250":
            return "%s %s" % (code, TEXTS.get(code, "%s.0.0 Scripted refusal" % code[0]))
        envelope.rcpt_tos.append(address)
        return "250 OK"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--maildir", required=True)
    parser.add_argument("--rule", action="append", default=[])
    args = parser.parse_args()
    rules = {}
    for rule in args.rule:
        address, codes = rule.split("=", 1)
        rules[address.lower()] = codes.split(",")
    controller = Controller(Scripted(args.maildir, rules), hostname="127.0.0.1", port=args.port)
    controller.start()
    print("ready", flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    controller.stop()
    return 0


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    sys.exit(main())
