#!/usr/bin/python3
"""Compares every property of each item of a source PST with its saved copy,
each side read independently of the program: the source and a saved PST by
pffexport -d (the message's own values, named ones by the name the file's map
gives them, and its recipient rows) and by pypff (each attachment's values), a
saved MSG file by olefile (with its own name map), attached messages each as an item of its own.
  compare_kept.py pst SOURCE SAVED WORK
  compare_kept.py msg SOURCE WORK MSG...
Items are paired by search key and subject. Prints JSON: {"compared": items,
"unpaired": items of the copy no source item matched, "absent": {object kind
and property: number of items whose copy lacks it}, "differ": {the same for
values that differ}}."""
import collections
import json
import os
import re
import struct
import subprocess
import sys

SEARCH_KEY, SUBJECT = 0x300B, 0x0037


def parse_values(path):
    """The sets of a pffexport ItemValues file: each a dict of key -> (type, bytes)."""
    sets = collections.defaultdict(dict)
    if not os.path.exists(path):
        return []
    text = open(path, 'rb').read().decode('utf-8', 'replace')
    for block in text.split('\n\n'):
        fields = {}
        data = bytearray()
        for line in block.splitlines():
            m = re.match(r'^([A-Za-z][A-Za-z ]*):\t+(.*)$', line)
            if m:
                fields[m.group(1)] = m.group(2).strip()
                continue
            if re.match(r'^0x[0-9a-f]{8}: ', line):
                # Sixteen bytes in two groups of eight, then the same as text.
                data += bytes.fromhex(''.join(line[12:12 + 49].split()))
        if 'Entry type' not in fields or 'Set' not in fields:
            continue
        entry = int(fields['Entry type'], 16)
        vtype = int(fields['Value type'], 16)
        if 'Maps to entry type' in fields:
            # pffexport names no property set: one number may stand in two
            # sets, told apart by their types (an 8-bit string becomes UTF-16).
            key = 'lid:%04x/%04x' % (int(fields['Maps to entry type'], 16), vtype | 1 if vtype & 0xFFF == 0x1E else vtype)
        elif 'Maps to entry' in fields:
            key = 'name:' + fields['Maps to entry']
        elif entry >= 0x8000:
            key = 'unnamed:%04x' % entry
        else:
            key = 'tag:%04x' % entry
        sets[int(fields['Set'])][key] = (vtype, bytes(data))
    return [sets[k] for k in sorted(sets)]


def text_of(vtype, data):
    if vtype == 0x1F:
        return data.decode('utf-16-le', 'replace').rstrip('\0')
    if vtype == 0x1E:
        return data.decode('cp1252', 'replace').rstrip('\0')
    return None


def strings_of(vtype, data):
    """The values of a multi-valued string in a PST's form: count, offsets, values."""
    if vtype not in (0x101E, 0x101F) or len(data) < 4:
        return None
    count = struct.unpack_from('<I', data, 0)[0]
    if 4 + 4 * count > len(data):
        return None
    offsets = list(struct.unpack_from('<%dI' % count, data, 4)) + [len(data)]
    return [text_of(vtype & 0xFF, data[offsets[k]:offsets[k + 1]]) for k in range(count)]


def same(a, b):
    """Equal values; an 8-bit string equals its UTF-16 copy (an HTML body its
    binary copy), a subject its copy without the mark a PST puts before its
    prefix."""
    if a == b:
        return True
    # An HTML body an ANSI store holds as 8-bit text is saved as binary, bytes unchanged.
    if a[1] == b[1] and {a[0], b[0]} == {0x1E, 0x102}:
        return True
    if strings_of(*a) is not None and strings_of(*a) == strings_of(*b):
        return True
    ta, tb = text_of(*a), text_of(*b)
    if ta is not None and len(ta) >= 2 and ta[0] == '\x01':
        ta = ta[2:]
    return ta is not None and ta == tb


def pair_key(props):
    key = props.get('tag:%04x' % SEARCH_KEY, (0, b''))[1]
    subject = props.get('tag:%04x' % SUBJECT)
    text = text_of(*subject) if subject else ''
    # A PST marks the subject's prefix with 0x01 and its length.
    if len(text) >= 2 and text[0] == '\x01':
        text = text[2:]
    return key.hex() + '|' + text


def export(store, target):
    subprocess.run(['pffexport', '-d', '-m', 'items', '-q', '-t', target, store], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=900)
    items = collections.defaultdict(list)
    for folder, _dirs, files in os.walk(target + '.export'):
        # An item's folder has its values and its text; a mail folder has values only.
        if 'ItemValues.txt' not in files or os.path.basename(folder) == 'Attachments':
            continue
        if not any(f.endswith('.txt') and f != 'ItemValues.txt' for f in files):
            continue
        sets = parse_values(os.path.join(folder, 'ItemValues.txt'))
        if not sets:
            continue
        item = {'props': sets[0], 'recipients': parse_values(os.path.join(folder, 'RecipientsItemValues.txt'))}
        items[pair_key(item['props'])].append(item)
    return items


def pypff_attachments(store):
    """pair key -> the attachments of each item with that key: dicts of tag -> (type, bytes)."""
    import pypff
    f = pypff.file()
    f.open(store)
    out = collections.defaultdict(list)

    def values(item):
        props = {}
        for s in range(item.get_number_of_record_sets()):
            rs = item.get_record_set(s)
            for e in range(rs.get_number_of_entries()):
                entry = rs.get_entry(e)
                if entry.entry_type < 0x8000:
                    props['tag:%04x' % entry.entry_type] = (entry.value_type, entry.data or b'')
        return props

    def walk(folder):
        if folder is None:
            return
        for i in range(folder.get_number_of_sub_messages()):
            try:
                m = folder.get_sub_message(i)
                attachments = [values(m.get_attachment(k)) for k in range(m.get_number_of_attachments())]
            except (IOError, OSError):
                continue
            out[pair_key(values(m))].append(attachments)
        for j in range(folder.get_number_of_sub_folders()):
            try:
                walk(folder.get_sub_folder(j))
            except (IOError, OSError):
                continue

    walk(f.get_root_folder())
    return out


def compare(kind, source, copy, absent, differ):
    for key, value in source.items():
        # pffexport lists every column of a table row, also the cells the row
        # does not hold, with no bytes or zeros: such a cell is no property.
        if kind == 'recipient' and not value[1].strip(b'\0'):
            continue
        if key not in copy:
            absent[kind + ' ' + key] += 1
        elif not same(value, copy[key]):
            differ[kind + ' ' + key] += 1


def mismatches(source, copy):
    """How far two objects are apart: what each lacks of the other, what differs."""
    absent, differ = collections.Counter(), collections.Counter()
    compare('', source, copy, absent, differ)
    compare('', copy, source, absent, collections.Counter())
    return sum(absent.values()) + sum(differ.values())


def best(source, candidates, taken):
    """The index of the candidate not yet taken that matches source best."""
    free = [k for k in range(len(candidates)) if k not in taken]
    if not free:
        return None
    return min(free, key=lambda k: mismatches(source, candidates[k]))


def compare_rows(kind, source, copy, absent, differ):
    """Rows paired in order (recipients); attachments each with the copy's
    attachment that matches it best (a picture the body shows moves ahead)."""
    taken = set()
    for k, row in enumerate(source):
        if kind == 'attachment':
            m = best(row, copy, taken)
        else:
            m = k if k < len(copy) else None
        if m is not None:
            taken.add(m)
        compare(kind, row, copy[m] if m is not None else {}, absent, differ)


def list_mismatches(source, copy):
    absent, differ = collections.Counter(), collections.Counter()
    compare_rows('attachment', source, copy, absent, differ)
    # A copy with attachments no source item has is no match for an item without.
    return sum(absent.values()) + sum(differ.values()) + 1000 * abs(len(source) - len(copy))


# ---- MSG files by olefile

def msg_object(ole, storage, header, names):
    data = ole.openstream(storage + ['__properties_version1.0']).read()
    props = {}
    for at in range(header, len(data) - 15, 16):
        tag = struct.unpack_from('<I', data, at)[0]
        vtype, pid = tag & 0xFFFF, tag >> 16
        stream = storage + ['__substg1.0_%08X' % tag]
        if vtype in (0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0xA, 0xB, 0x14, 0x40):
            size = {0x2: 2, 0x3: 4, 0x4: 4, 0xA: 4, 0xB: 1}.get(vtype, 8)
            value = data[at + 8:at + 8 + size]
        elif vtype == 0xD:
            continue
        elif vtype & 0x1000 and vtype & 0xFFF in (0x1E, 0x1F, 0x102):
            lengths = ole.openstream(stream).read()
            step = 8 if vtype == 0x1102 else 4
            parts = [ole.openstream(storage + ['__substg1.0_%08X-%08X' % (tag, i)]).read()
                     for i in range(len(lengths) // step)]
            # Strings are stored with their terminator, which the PST form has not.
            unit = {0x101F: 2, 0x101E: 1}.get(vtype, 0)
            parts = [p[:-unit] if unit and p.endswith(b'\0' * unit) else p for p in parts]
            head = struct.pack('<I', len(parts))
            at_ = 4 + 4 * len(parts)
            for p in parts:
                head += struct.pack('<I', at_)
                at_ += len(p)
            value = head + b''.join(parts)
        else:
            value = ole.openstream(stream).read() if ole.exists('/'.join(stream)) else b''
        if pid >= 0x8000:
            name = names.get(pid)
            key = name if name else 'unnamed:%04x' % pid
            if key.startswith('lid:'):
                key += '/%04x' % (vtype | 1 if vtype & 0xFFF == 0x1E else vtype)
        else:
            key = 'tag:%04x' % pid
        props[key] = (vtype, value)
    return props


def msg_names(ole):
    root = ['__nameid_version1.0']
    entries = ole.openstream(root + ['__substg1.0_00030102']).read()
    strings = ole.openstream(root + ['__substg1.0_00040102']).read()
    names = {}
    for at in range(0, len(entries) - 7, 8):
        key, index_kind = struct.unpack_from('<II', entries, at)
        index = index_kind >> 16
        if index_kind & 1:
            length = struct.unpack_from('<I', strings, key)[0]
            names[0x8000 + index] = 'name:' + strings[key + 4:key + 4 + length].decode('utf-16-le')
        else:
            names[0x8000 + index] = 'lid:%04x' % key
    return names


def msg_message(ole, storage, header, names, items):
    """The message in the storage, and each attached message after it, into items."""
    item = {'props': msg_object(ole, storage, header, names), 'recipients': [], 'attachments': []}
    items.append(item)
    children = sorted({e[len(storage)] for e in ole.listdir(streams=True, storages=True)
                       if e[:len(storage)] == storage and len(e) > len(storage)})
    for entry in children:
        if entry.startswith('__recip_version1.0_#'):
            item['recipients'].append(msg_object(ole, storage + [entry], 8, names))
        elif entry.startswith('__attach_version1.0_#'):
            item['attachments'].append(msg_object(ole, storage + [entry], 8, names))
            inner = storage + [entry, '__substg1.0_3701000D']
            if ole.exists('/'.join(inner)):
                msg_message(ole, inner, 24, names, items)
    return item


def read_msg(path):
    """The message of an MSG file."""
    return read_msg_items(path)[0]


def read_msg_items(path):
    """The message of an MSG file and every message attached to it, at any depth."""
    import olefile
    with olefile.OleFileIO(path) as ole:
        items = []
        msg_message(ole, [], 32, msg_names(ole), items)
        return items


def main():
    mode = sys.argv[1]
    absent, differ = collections.Counter(), collections.Counter()
    compared = unpaired = 0
    source_store, work = (sys.argv[2], sys.argv[4]) if mode == 'pst' else sys.argv[2:4]
    source = export(source_store, os.path.join(work, 'source'))
    source_attachments = pypff_attachments(source_store)
    # Each copy with its key, and the attachments of each copy by key: pypff
    # reads them (PST), or olefile with the rest (MSG).
    if mode == 'pst':
        copies = [(key, item) for key, items in export(sys.argv[3], os.path.join(work, 'copy')).items()
                  for item in items]
        copy_attachments = pypff_attachments(sys.argv[3])
    else:
        copies = [(pair_key(item['props']), item) for path in sys.argv[4:] for item in read_msg_items(path)]
        copy_attachments = collections.defaultdict(list)
        for key, item in copies:
            copy_attachments[key].append(item['attachments'])
    # Copies of one search key and subject go with the source items they
    # match best; so do their attachments, read apart.
    taken = collections.defaultdict(set)
    for key, item in copies:
        # A source item without a search key has one the writer made.
        if key not in source:
            key = '|' + key.split('|', 1)[1]
        originals = source.get(key, [])
        k = best(item['props'], [o['props'] for o in originals], taken[key]) if originals else None
        if k is None:
            unpaired += 1
            continue
        taken[key].add(k)
        compared += 1
        compare('message', originals[k]['props'], item['props'], absent, differ)
        compare_rows('recipient', originals[k]['recipients'], item['recipients'], absent, differ)
    for key, lists in copy_attachments.items():
        if key not in source_attachments:
            key = '|' + key.split('|', 1)[1]
        originals = source_attachments.get(key, [])
        used = set()
        for attachments in lists:
            free = [k for k in range(len(originals)) if k not in used]
            if not free:
                continue
            k = min(free, key=lambda k: list_mismatches(originals[k], attachments))
            used.add(k)
            compare_rows('attachment', originals[k], attachments, absent, differ)
    json.dump({'compared': compared, 'unpaired': unpaired, 'absent': dict(sorted(absent.items())),
               'differ': dict(sorted(differ.items()))}, sys.stdout, indent=1)


if __name__ == '__main__':
    main()
