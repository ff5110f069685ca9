#!/usr/bin/env python3
"""Prints one JSON line per .eml file below a folder (as readpst -e writes
them): its folder, subject, sender, recipients, plain-text body and the
SHA-256 of each attachment, attached messages counted apart."""
import email
import email.header
import email.policy
import hashlib
import json
import os
import sys


def summary(path, root):
    with open(path, 'rb') as f:
        raw = f.read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    # Address headers as written: readpst lists display names joined by "; ",
    # which address parsing would cut short.
    plain = email.message_from_bytes(raw, policy=email.policy.compat32)

    def header(name):
        value = plain[name]
        return str(email.header.make_header(email.header.decode_header(value))) if value else ''
    body = ''
    attachments = []
    embedded = 0
    for part in msg.walk():
        if part.get_content_type() == 'message/rfc822':
            embedded += 1
            continue
        if part.is_multipart():
            continue
        name = part.get_filename()
        if name:
            attachments.append({'name': name, 'sha256': hashlib.sha256(part.get_payload(decode=True) or b'').hexdigest()})
        elif part.get_content_type() == 'text/plain' and not body:
            body = part.get_content()
    return {'folder': os.path.relpath(os.path.dirname(path), root), 'subject': header('subject'),
            'from': header('from'), 'to': header('to'), 'cc': header('cc'),
            'body': body, 'attachments': attachments, 'embedded': embedded}


root = sys.argv[1]
for folder, _, files in sorted(os.walk(root)):
    for name in sorted(files):
        if name.endswith('.eml'):
            print(json.dumps(summary(os.path.join(folder, name), root)))
