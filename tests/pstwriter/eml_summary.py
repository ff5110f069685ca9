#!/usr/bin/env python3
"""Prints one JSON line per .eml file below a folder (as readpst -e writes
them): its folder, subject, sender, recipients, plain-text and HTML bodies
and the SHA-256 of each attachment, attached messages counted apart with
their subjects."""
import codecs
import email
import email.header
import email.policy
import hashlib
import json
import os
import sys


def _known(charset):
    if not charset:
        return False
    try:
        return bool(codecs.lookup(charset))
    except LookupError:
        return False


def _content(part):
    try:
        return part.get_content()
    except (LookupError, UnicodeDecodeError):
        return (part.get_payload(decode=True) or b'').decode('latin-1')


def summary(path, root):
    with open(path, 'rb') as f:
        raw = f.read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    # Address headers as written: readpst lists display names joined by "; ",
    # which address parsing would cut short.
    plain = email.message_from_bytes(raw, policy=email.policy.compat32)

    def header(name):
        value = plain[name]
        if not value:
            return ''
        try:
            return str(email.header.make_header(email.header.decode_header(value)))
        except (UnicodeDecodeError, LookupError):
            # A header that names the wrong character set: its bytes as they come.
            return ''.join(part.decode(charset if _known(charset) else 'latin-1', errors='replace')
                           if isinstance(part, bytes) else part
                           for part, charset in email.header.decode_header(value))
    body = ''
    html = ''
    attachments = []
    embedded = []
    parts = msg.iter_parts() if msg.is_multipart() else [msg]
    stack = list(parts)
    while stack:
        part = stack.pop(0)
        if part.get_content_type() == 'message/rfc822':
            inner = part.get_payload()
            inner = inner[0] if isinstance(inner, list) and inner else inner
            embedded.append(str(inner['subject'] or '') if hasattr(inner, 'get') else '')
            continue
        if part.is_multipart():
            stack[0:0] = list(part.iter_parts())
            continue
        name = part.get_filename()
        if name:
            attachments.append({'name': name, 'sha256': hashlib.sha256(part.get_payload(decode=True) or b'').hexdigest()})
        elif part.get_content_type() == 'text/plain' and not body:
            body = _content(part)
        elif part.get_content_type() == 'text/html' and not html:
            html = _content(part)
    return {'folder': os.path.relpath(os.path.dirname(path), root), 'subject': header('subject'),
            'from': header('from'), 'to': header('to'), 'cc': header('cc'), 'date': header('date'),
            'body': body, 'html': html, 'attachments': attachments, 'embedded': len(embedded),
            'embedded_subjects': embedded}


if __name__ == '__main__':
    root = sys.argv[1]
    for folder, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            if name.endswith('.eml'):
                print(json.dumps(summary(os.path.join(folder, name), root)))
