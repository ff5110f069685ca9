#!/usr/bin/python3
"""Compares what MSG files saved from a PST say of each item's own times and of
an appointment's recurrence with what pffexport exports from the source PST,
each read independently of the program: the MSG files by olefile, the source
by pffexport.
  msg_times.py SOURCE.pst WORK MSG...
Prints JSON: {"compared": n, "recurring": n, "problems": [...]}"""
import datetime
import json
import os
import re
import subprocess
import sys

import olefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'companion'))
import read_msg  # noqa: E402

TIMES = {'00390040': 'Client submit time', '0E060040': 'Delivery time', '30070040': 'Creation time',
         '30080040': 'Modification time'}
APPOINTMENT = '00062002-0000-0000-c000-000000000046'
RECURRENCE = {'8232': 'Recurrence pattern', '8235': 'First effective time', '8236': 'Last effective time'}
EXCEPTION_CLASS = 'IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}'


def pff_time(filetime):
    """A FILETIME as pffexport writes it: "Jul 30, 2019 06:23:53.737000000 UTC"."""
    moment = datetime.datetime(1601, 1, 1) + datetime.timedelta(microseconds=filetime // 10)
    return '%s.%09d UTC' % (moment.strftime('%b %d, %Y %H:%M:%S'), (filetime % 10000000) * 100)


def fields(path):
    out = {}
    with open(path, 'rb') as f:
        for line in f.read().decode('utf-8', 'replace').splitlines():
            m = re.match(r'^([A-Za-z][^:\t]*):\t+(.*)$', line)
            if m:
                out.setdefault(m.group(1), m.group(2).strip())
    return out


def source_items(store, work):
    """Subject -> pffexport's fields and the number of exceptions it exports,
    for each item of that subject."""
    subprocess.run(['pffexport', '-m', 'items', '-f', 'text', '-q', '-t', work, store],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    items = {}
    for folder, dirs, _ in os.walk(work + '.export'):
        for d in dirs:
            if not re.match(r'^(?!Folder|Attachment)[A-Za-z]+\d{5}$', d) or 'Attachments' in folder:
                continue
            path = os.path.join(folder, d)
            head = {}
            for name in ('OutlookHeaders.txt', 'Contact.txt', 'Appointment.txt', 'Task.txt', 'Activity.txt',
                         'DistributionList.txt', 'Note.txt', 'Meeting.txt'):
                if os.path.exists(os.path.join(path, name)):
                    for k, v in fields(os.path.join(path, name)).items():
                        head.setdefault(k, v)
            head['exceptions'] = 0
            attachments = os.path.join(path, 'Attachments')
            for a in os.listdir(attachments) if os.path.isdir(attachments) else []:
                inside = os.path.join(attachments, a)
                if os.path.isdir(inside):
                    head['exceptions'] += sum(1 for inner in os.listdir(inside) if inner.startswith('Appointment'))
            items.setdefault(head.get('Subject', ''), []).append(head)
    return items


def msg_item(path):
    ole = olefile.OleFileIO(path)
    msg = read_msg.message(ole, [], False)
    names = {e['id']: e for e in read_msg.named(ole) if e['guid'] == APPOINTMENT and 'lid' in e}
    props = msg['props']
    out = {'Subject': props.get('0037001F', '')}
    for tag, label in TIMES.items():
        if tag in props:
            out[label] = pff_time(props[tag])
    for key, value in props.items():
        entry = names.get(key[:4])
        if entry and entry['lid'] in RECURRENCE:
            out[RECURRENCE[entry['lid']]] = pff_time(value) if key.endswith('0040') else value
        if entry and entry['lid'] == '8216':
            out['pattern blob'] = len(value) // 2
    out['exceptions'] = sum(1 for a in msg['attachments'] if a.get('embedded')
                            and a['embedded']['props'].get('001A001F') == EXCEPTION_CLASS)
    out['hidden exceptions'] = sum(1 for a in msg['attachments'] if a.get('embedded')
                                   and a['embedded']['props'].get('001A001F') == EXCEPTION_CLASS
                                   and a['props'].get('7FFE000B') == 1 and a['props'].get('7FFD0003', 0) & 2)
    return out


def differences(want, saved):
    out = []
    for label in list(TIMES.values()) + list(RECURRENCE.values()):
        if want.get(label, '') != saved.get(label, ''):
            out.append('%s %r -> %r' % (label, want.get(label, ''), saved.get(label, '')))
    if want.get('Recurrence pattern') and not saved.get('pattern blob'):
        out.append('no recurrence blob')
    if want['exceptions'] != saved['exceptions'] or saved['exceptions'] != saved['hidden exceptions']:
        out.append('%d exceptions -> %d, %d hidden' % (want['exceptions'], saved['exceptions'],
                                                      saved['hidden exceptions']))
    return out


def main():
    source = source_items(sys.argv[1], sys.argv[2])
    result = {'compared': 0, 'recurring': 0, 'problems': []}
    for path in sys.argv[3:]:
        saved = msg_item(path)
        candidates = source.get(saved['Subject'])
        if not candidates:
            continue
        result['compared'] += 1
        # Copies of one item in several folders share a subject: the saved
        # item must be one of them exactly.
        found = [differences(want, saved) for want in candidates]
        best = min(found, key=len)
        if best:
            result['problems'].append('%s: %s' % (saved['Subject'], '; '.join(best)))
        elif saved.get('Recurrence pattern'):
            result['recurring'] += 1
    print(json.dumps(result))


main()
