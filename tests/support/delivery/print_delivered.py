"""Prints a delivered message the way the program's merged preview prints a row, read by
Python's email package with its default policy (a second, independent MIME reader)."""
import email
import email.policy
import re
import sys


def mailbox(address):
    name, addr = address.display_name, address.addr_spec
    if not name:
        return addr
    if re.search(r'[()<>\[\]:;@\\,."]', name):
        name = '"' + name.replace('\\', '\\\\').replace('"', '\\"') + '"'
    return f"{name} <{addr}>"


def content_id_name(cid):
    return re.sub(rb'=([0-9A-F]{2})', lambda m: bytes([int(m.group(1), 16)]), cid.encode('ascii')).decode('utf-8')


def tidy(text):
    return text.replace('\r\n', '\n').rstrip('\n')


def main():
    with open(sys.argv[1], 'rb') as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    out = []
    for header in ('From', 'Reply-To', 'To', 'Cc'):
        if message[header] is not None and message[header].addresses:
            out.append(f"{header}: " + ', '.join(mailbox(a) for a in message[header].addresses))
    out.append('Subject: ' + str(message['Subject']))
    plain = html = ''
    attachments, pictures = [], []
    for part in message.walk():
        if part.is_multipart():
            continue
        cid = part['Content-ID']
        name = part.get_filename()
        if part.get_content_maintype() == 'text' and not cid and not name:
            if part.get_content_subtype() == 'html':
                html = part.get_content()
            else:
                plain = part.get_content()
        elif cid:
            pictures.append(content_id_name(str(cid).strip().strip('<>')))
        else:
            attachments.append(name or '')
    if attachments:
        out.append('Attachments: ' + '; '.join(attachments))
    if pictures:
        out.append('Pictures: ' + '; '.join(pictures))
    out.append('\n--- Plain text ---\n' + tidy(plain))
    if html:
        out.append('\n--- HTML ---\n' + tidy(html))
    sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))


main()
