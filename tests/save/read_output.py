#!/usr/bin/python3
"""Reads what a save wrote with independent readers and prints a JSON summary
for the tests to compare:
  read_output.py eml FILE...          each file parsed by the email module
  read_output.py maildir ROOT FOLDER  the messages of a Maildir++ folder
                                      (INBOX is the root)
  read_output.py folders ROOT         every folder of a Maildir++ store (INBOX
                                      for the root) with the subjects of its
                                      messages, sorted
  read_output.py msg FILE...          each MSG file checked by olefile and
                                      turned into a message by msgconvert
  read_output.py streams FILE...      the SHA-256 of each stream of each MSG
                                      file (olefile), the search key left out
                                      (it is made afresh for every file)
"""
import email
import email.policy
import hashlib
import json
import mailbox
import os
import re
import subprocess
import sys
import tempfile


def all_defects(message):
    defects = []
    for part in message.walk():
        defects += [type(d).__name__ for d in part.defects]
    return defects


def addresses(message, header):
    values = message.get_all(header, [])
    return sorted(addr.lower() for _name, addr in email.utils.getaddresses([str(v) for v in values]) if addr)


def text_of(message, subtype):
    for part in message.walk():
        if part.get_content_type() == "text/" + subtype and part.get_content_disposition() != "attachment":
            try:
                text = part.get_content()
            except (LookupError, UnicodeError):
                text = part.get_payload(decode=True).decode("utf-8", "replace")
            return re.sub(r"\s+", " ", text).strip()
    return None


def empty_groups(message):
    count = 0
    for header in ("From", "To", "Cc"):
        value = message[header]
        if value is not None:
            count += sum(1 for group in value.groups if group.display_name is not None and not group.addresses)
    return count


def summary(message):
    attachments = []
    embedded = []
    for part in message.walk():
        if part.get_content_type() == "message/rfc822":
            inner = part.get_payload()
            inner = inner[0] if isinstance(inner, list) else inner
            embedded.append(str(inner.get("Subject", "")))
            continue
        if part.is_multipart() or part.get_filename() is None:
            continue
        data = part.get_payload(decode=True) or b""
        attachments.append({"name": part.get_filename(), "sha256": hashlib.sha256(data).hexdigest()})
    return {
        "subject": str(message.get("Subject", "")),
        "from": addresses(message, "From"),
        "to": addresses(message, "To"),
        "cc": addresses(message, "Cc"),
        "plain": text_of(message, "plain"),
        "html": text_of(message, "html") is not None,
        "attachments": sorted(attachments, key=lambda a: (a["name"], a["sha256"])),
        "embedded": sorted(embedded),
        "defects": all_defects(message),
        "fields": {name: re.sub(r"\s+", " ", str(message[name])) for name in
                   ("Date", "Message-ID", "In-Reply-To", "References", "Importance", "Keywords")
                   if message[name] is not None},
        "empty_groups": empty_groups(message),
    }


def parse_file(path):
    with open(path, "rb") as f:
        return email.message_from_binary_file(f, policy=email.policy.default)


def main():
    kind, args = sys.argv[1], sys.argv[2:]
    out = {}
    if kind == "eml":
        for path in args:
            out[path] = summary(parse_file(path))
    elif kind == "maildir":
        root, folder = args
        box = mailbox.Maildir(root, factory=None, create=False)
        if folder != "INBOX":
            box = box.get_folder(folder)
        for key, message in box.items():
            s = summary(email.message_from_bytes(message.as_bytes(), policy=email.policy.default))
            s["subdir"] = message.get_subdir()
            s["flags"] = message.get_flags()
            out[key] = s
    elif kind == "folders":
        (root,) = args
        box = mailbox.Maildir(root, factory=None, create=False)
        for name, folder in [("INBOX", box)] + [(n, box.get_folder(n)) for n in box.list_folders()]:
            out[name] = sorted(str(m.get("Subject", "")) for m in folder)
    elif kind == "msg":
        import olefile
        with tempfile.TemporaryDirectory() as tmp:
            for n, path in enumerate(args):
                converted = os.path.join(tmp, "%d.eml" % n)
                run = subprocess.run(["msgconvert", "--outfile", converted, path], capture_output=True)
                entry = {"ole": olefile.isOleFile(path), "msgconvert": run.returncode}
                if run.returncode == 0:
                    entry.update(summary(parse_file(converted)))
                out[path] = entry
    elif kind == "streams":
        import olefile
        for path in args:
            with olefile.OleFileIO(path) as ole:
                out[path] = {"/".join(name): hashlib.sha256(ole.openstream(name).read()).hexdigest()
                             for name in ole.listdir() if not name[-1].startswith("__substg1.0_300B")}
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
