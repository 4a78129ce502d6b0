#!/usr/bin/python3
# Verifies the DKIM signature of a message file against a TXT record as skyvernd prints
# it, with the record served by a stand-in resolver instead of DNS.
# usage: dkim_verify.py MESSAGE RECORD-FILE ; exit 0 when the signature verifies.
import re
import sys

import dkim


def main():
    message = open(sys.argv[1], 'rb').read()
    record = open(sys.argv[2], 'r').read()
    name = record.split()[0].rstrip('.')
    value = ''.join(re.findall(r'"([^"]*)"', record))

    def dnsfunc(query, timeout=5):
        q = query.decode() if isinstance(query, bytes) else query
        return value.encode() if q.rstrip('.').lower() == name.lower() else None

    ok = dkim.verify(message, dnsfunc=dnsfunc)
    print('verified' if ok else 'failed')
    return 0 if ok else 1


sys.exit(main())
