#!/usr/bin/env python3
"""Every real PST sample saved as PST by the save driver (pst_inspect save
--as pst, quick scan), then exported by pffexport -m all and readpst -D -e:
the export of the saved store must hold the same folders and items as the
export of the source, compared by kind, subject, sender, recipients (with
their types where pffexport shows them), text and HTML bodies and attachment
bytes, attached messages included.

A difference that comes from what the scan carries over, or from an export
program's own behaviour, is listed in EXPECTED below by name with its reason;
any other difference fails, and so does an expectation that no longer
happens. pst-extractor (npm), when a folder holding it is given, must read
every saved store and find every saved item.

usage: compare_exports.py --inspect PST_INSPECT --samples DIR [--work DIR]
                          [--pst-extractor NODE_MODULES_DIR] [--only NAME]...
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eml_summary  # noqa: E402

IPM_NAMES = ('top of personal folders', 'ipm_subtree')
SAVED_TOP = 'Top of Personal Folders'
ITEM_DIR = re.compile(r'^(?!Folder|Attachment)([A-Za-z]+)\d{5}$')
HEADER_FILES = ('OutlookHeaders.txt', 'Contact.txt', 'Appointment.txt', 'Task.txt', 'Activity.txt',
                'DistributionList.txt', 'Note.txt', 'Meeting.txt', 'Document.txt')


def run(args, timeout=600):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)


def text(value):
    """Text as compared: line ends, trailing blanks and NULs do not count."""
    value = value.replace('\r\n', '\n').replace('\r', '\n').replace('\0', '')
    return '\n'.join(line.rstrip() for line in value.split('\n')).strip('\n')


def decoded(data):
    """Bytes of a body file: UTF-8 where valid, else the Western code page."""
    try:
        return data.decode('utf-8')
    except UnicodeDecodeError:
        return data.decode('cp1252', errors='replace')


def sha(data):
    return hashlib.sha256(data).hexdigest()


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def fields(path):
    """The "Name:<tabs>value" lines of a pffexport text file."""
    out = {}
    for line in decoded(read(path)).splitlines():
        m = re.match(r'^([A-Za-z][^:\t]*):\t+(.*)$', line)
        if m and m.group(1) not in out:
            out[m.group(1)] = m.group(2).strip()
    return out


def brief(value, limit=60):
    value = repr(value)
    return value if len(value) <= limit else value[:limit] + '...'


# --- pffexport ------------------------------------------------------------

def pff_recipients(path):
    if not os.path.exists(path):
        return []
    out = []
    for block in re.split(r'\n\s*\n', decoded(read(path)).replace('\r\n', '\n')):
        f = {}
        for line in block.splitlines():
            m = re.match(r'^([A-Za-z][^:\t]*):\t+(.*)$', line)
            if m:
                f.setdefault(m.group(1), m.group(2).strip())
        if f:
            out.append('%s <%s> %s' % (f.get('Display name', ''), f.get('Email address', ''),
                                        f.get('Recipient type', '')))
    return sorted(out)


def pff_item(path):
    kind = ITEM_DIR.match(os.path.basename(path)).group(1)
    head = {}
    for name in HEADER_FILES:
        if os.path.exists(os.path.join(path, name)):
            for k, v in fields(os.path.join(path, name)).items():
                head.setdefault(k, v)
    item = {'kind': kind, 'subject': head.get('Subject', ''), 'sender': head.get('Sender name', ''),
            'sender_email': head.get('Sender email address', ''),
            'recipients': pff_recipients(os.path.join(path, 'Recipients.txt')), 'body': '', 'html': '',
            'attachments': [], 'embedded': []}
    if os.path.exists(os.path.join(path, 'Message.txt')):
        item['body'] = text(decoded(read(os.path.join(path, 'Message.txt'))))
    if os.path.exists(os.path.join(path, 'Message.html')):
        item['html'] = text(decoded(read(os.path.join(path, 'Message.html'))))
    attachments = os.path.join(path, 'Attachments')
    if os.path.isdir(attachments):
        for name in sorted(os.listdir(attachments)):
            full = os.path.join(attachments, name)
            if os.path.isdir(full):
                for inner in sorted(os.listdir(full)):
                    if ITEM_DIR.match(inner) and os.path.isdir(os.path.join(full, inner)):
                        item['embedded'].append(pff_item(os.path.join(full, inner)))
            else:
                # "NN_name": the number is the attachment's place.
                item['attachments'].append((name.split('_', 1)[-1], sha(read(full))))
        item['attachments'].sort()
    return item


def pff_walk(root, prefix, items, folders):
    for folder, dirs, _ in os.walk(root):
        rel = os.path.relpath(folder, root)
        rel = prefix if rel == '.' else os.path.join(prefix, rel)
        keep = []
        for d in sorted(dirs):
            if ITEM_DIR.match(d):
                items.setdefault(rel, []).append(pff_item(os.path.join(folder, d)))
            else:
                keep.append(d)
                folders.add(os.path.join(rel, d) if rel else d)
        dirs[:] = keep


def pffexport(store, target):
    """Folders and items that pffexport -m all writes: the folder tree, and
    what it recovers from unallocated data under "<recovered>"."""
    result = run(['pffexport', '-m', 'all', '-f', 'all', '-q', '-t', target, store])
    items, folders = {}, set()
    pff_walk(target + '.export', '', items, folders)
    if os.path.isdir(target + '.recovered'):
        recovered, ignored = {}, set()
        pff_walk(target + '.recovered', '', recovered, ignored)
        for group in recovered.values():
            items.setdefault('<recovered>', []).extend(group)
    return result.returncode, items, folders


# --- readpst --------------------------------------------------------------

def card_item(path, kind):
    """A vCard or iCalendar file as an item: its name line, organizer and
    attendees, and its description."""
    lines = decoded(read(path)).replace('\r\n', '\n').replace('\n ', '').split('\n')
    values = {}
    people = []
    for line in lines:
        name, _, value = line.partition(':')
        key = name.split(';', 1)[0].upper()
        if key in ('ATTENDEE', 'EMAIL'):
            people.append(value)
        values.setdefault(key, value)
    subject = values.get('SUMMARY', values.get('FN', ''))
    body = values.get('DESCRIPTION', values.get('NOTE', ''))
    return {'kind': kind, 'subject': subject, 'sender': values.get('ORGANIZER', ''), 'sender_email': '',
            'recipients': sorted(people), 'body': text(body.replace('\\n', '\n').replace('\\,', ',')),
            'html': '', 'attachments': [], 'embedded': []}


def eml_item(path):
    s = eml_summary.summary(path, os.path.dirname(path))
    recipients = sorted('%s: %s' % (k, s[k]) for k in ('to', 'cc') if s[k])
    return {'kind': 'eml', 'subject': s['subject'], 'sender': s['from'], 'sender_email': '',
            'recipients': recipients, 'body': text(s['body']), 'html': text(s['html']),
            'attachments': sorted((a['name'], a['sha256']) for a in s['attachments']),
            'embedded': [{'kind': 'eml', 'subject': e} for e in s['embedded_subjects']]}


def readpst(store, target):
    """Items readpst -D -e writes, by folder below the store's own folder
    (readpst names that one after the store)."""
    os.makedirs(target)
    result = run(['readpst', '-D', '-e', '-q', '-o', target, store])
    items, folders = {}, set()
    tops = os.listdir(target)
    if len(tops) != 1:
        return result.returncode, items, folders
    root = os.path.join(target, tops[0])
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        rel = '' if rel == '.' else rel
        if rel:
            folders.add(rel)
        for name in sorted(files):
            full = os.path.join(folder, name)
            if name.endswith('.eml'):
                items.setdefault(rel, []).append(eml_item(full))
            elif name.endswith('.vcf'):
                items.setdefault(rel, []).append(card_item(full, 'vcf'))
            elif name.endswith('.ics'):
                items.setdefault(rel, []).append(card_item(full, 'ics'))
    return result.returncode, items, folders


# --- comparison -----------------------------------------------------------

FIELDS = ('sender', 'sender_email', 'recipients', 'body', 'html', 'attachments')


class Diff:
    """One difference: what `tool` exports from the source (`source`) and
    from the saved store (`saved`) for `field` of an item or a folder."""

    def __init__(self, tool, folder, subject, field, source=None, saved=None, detail=''):
        self.tool, self.folder, self.subject, self.field = tool, folder, subject, field
        self.source, self.saved, self.detail = source, saved, detail

    def __str__(self):
        detail = self.detail
        if not detail and self.source is not None and self.saved is not None and self.field in FIELDS:
            detail = '%s -> %s' % (brief(self.source[self.field]), brief(self.saved[self.field]))
        return '%s | %s | %s | %s | %s' % (self.tool, self.folder, self.subject, self.field, detail)


def compare_items(tool, folder, subject, source, saved, out):
    for field in FIELDS:
        if source[field] != saved[field]:
            out.append(Diff(tool, folder, subject, field, source, saved))
    a = sorted(source['embedded'], key=lambda e: e['subject'])
    b = sorted(saved['embedded'], key=lambda e: e['subject'])
    if [e['subject'] for e in a] != [e['subject'] for e in b]:
        out.append(Diff(tool, folder, subject, 'embedded', source, saved,
                        '%s -> %s' % (brief([e['subject'] for e in a]), brief([e['subject'] for e in b]))))
    elif a and 'body' in a[0]:
        for x, y in zip(a, b):
            compare_items(tool, folder, subject + ' > ' + x['subject'], x, y, out)


def compare(tool, source_items, saved_items, folder_map, out):
    mapped = {}
    for folder, items in source_items.items():
        mapped.setdefault(folder_map(folder), []).extend(items)
    for folder in sorted(set(mapped) | set(saved_items)):
        a = sorted(mapped.get(folder, []), key=lambda i: (i['kind'], i['subject'], i['body']))
        b = list(saved_items.get(folder, []))
        for item in a:
            match = [j for j, other in enumerate(b) if (other['kind'], other['subject']) == (item['kind'], item['subject'])]
            if not match:
                out.append(Diff(tool, folder, item['subject'], 'missing', item, None, item['kind']))
                continue
            # Among items of the same subject, the one that differs least.
            best = min(match, key=lambda j: sum(item[f] != b[j][f] for f in FIELDS))
            compare_items(tool, folder, item['subject'], item, b.pop(best), out)
        for item in b:
            out.append(Diff(tool, folder, item['subject'], 'extra', None, item, item['kind']))


def saved_folder(path):
    """A folder path of the scan as the save lays it out: below the saved
    store's IPM subtree; a first folder with the standard name of an IPM
    subtree is that subtree itself."""
    if path == '<recovered>':
        return path
    first, _, rest = path.partition('/')
    if first.lower() in IPM_NAMES:
        return SAVED_TOP + ('/' + rest if rest else '')
    return SAVED_TOP + '/' + path


def readpst_folder_map(scan_paths, source_folders, saved_folders):
    """readpst exports the folders below a store's IPM subtree. The mapping
    of a source folder onto the saved one goes through the scan path of the
    source's IPM subtree: the scanned folder whose mapping puts most of the
    source's folders where readpst finds them in the saved store."""
    def mapping_for(ipm):
        def mapping(folder):
            full = saved_folder(ipm + ('/' + folder if folder else '') if ipm else folder)
            return full[len(SAVED_TOP) + 1:] if full.startswith(SAVED_TOP + '/') else ''
        return mapping
    candidates = [mapping_for(p) for p in sorted(scan_paths, key=len)]
    return max(candidates, key=lambda m: len({m(f) for f in source_folders} & saved_folders)) \
        if candidates else mapping_for('')


def pst_extractor_items(modules, store):
    """(folder path, subject) of every item pst-extractor finds in a store."""
    script = r'''
const {PSTFile} = require('pst-extractor');
const out = [];
function walk(folder, path) {
  if (folder.contentCount > 0) {
    let item = folder.getNextChild();
    while (item != null) { out.push([path, item.subject]); item = folder.getNextChild(); }
  }
  if (folder.hasSubfolders)
    for (const child of folder.getSubFolders()) walk(child, path ? path + '/' + child.displayName : child.displayName);
}
const pst = new PSTFile(process.argv[1]);
walk(pst.getRootFolder(), '');
console.log(JSON.stringify(out));
'''
    env = dict(os.environ, NODE_PATH=modules)
    result = subprocess.run(['node', '-e', script, store], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=env, timeout=600)
    if result.returncode != 0:
        return None, result.stderr.decode('utf-8', 'replace')
    return sorted(tuple(x) for x in json.loads(result.stdout)), ''


# --- what differs for a stated reason -------------------------------------

class Rule:
    """A kind of difference that is not the writer's fault: `name` says
    what, `reason` why; `test` takes a Diff and says whether it is one."""

    def __init__(self, name, reason, test):
        self.name, self.reason, self.test = name, reason, test


RULES = [
]
RULE_NAMES = {r.name for r in RULES}

# The rules each sample is expected to need. A rule that a sample does not
# list fails it; a listed rule that finds nothing to explain fails it too.
EXPECTED = {
}


def check_sample(args, name, work):
    """Differences of one sample, and lines telling what ran."""
    diffs, notes = [], []
    source = os.path.join(work, 'source.pst')
    shutil.copyfile(os.path.join(args.samples, name), source)
    out = os.path.join(work, 'out')
    os.makedirs(out)
    saved = run([args.inspect, 'save', '--mode', 'quick', '--as', 'pst', '--out', out, source])
    lines = [json.loads(line) for line in saved.stdout.decode('utf-8').splitlines() if line.startswith('{')]
    total = lines[-1] if lines else {}
    if not total.get('started'):
        diffs.append(Diff('save', '', '', 'not saved', detail=total.get('error', '')))
        return diffs, notes
    stores = total.get('stores', [])
    if len(stores) != 1 or total.get('failed'):
        diffs.append(Diff('save', '', '', 'stores', detail='%s, failed %s' % (stores, total.get('failed'))))
        return diffs, notes
    store = stores[0]
    scan = json.loads(run([args.inspect, 'scan', '--mode', 'quick', source]).stdout)
    scan_paths = [f['path'] for f in scan.get('folders', [])]
    notes.append('saved %d' % total.get('saved', 0))

    if shutil.which('pffexport'):
        rc_a, items_a, folders_a = pffexport(source, os.path.join(work, 'pff-source'))
        rc_b, items_b, folders_b = pffexport(store, os.path.join(work, 'pff-saved'))
        if rc_b != 0:
            diffs.append(Diff('pffexport', '', '', 'exit code', detail=str(rc_b)))
        compare('pffexport', items_a, items_b, saved_folder, diffs)
        for f in sorted({saved_folder(f) for f in folders_a} - folders_b):
            diffs.append(Diff('pffexport', f, '', 'folder missing'))
        notes.append('pffexport %d -> %d items' % (sum(map(len, items_a.values())), sum(map(len, items_b.values()))))
    if shutil.which('readpst'):
        rc_a, items_a, folders_a = readpst(source, os.path.join(work, 'readpst-source'))
        rc_b, items_b, folders_b = readpst(store, os.path.join(work, 'readpst-saved'))
        if rc_b != 0:
            diffs.append(Diff('readpst', '', '', 'exit code', detail=str(rc_b)))
        mapping = readpst_folder_map(scan_paths, folders_a | set(items_a), folders_b | set(items_b))
        compare('readpst', items_a, items_b, mapping, diffs)
        for f in sorted({mapping(f) for f in folders_a} - folders_b):
            diffs.append(Diff('readpst', f, '', 'folder missing'))
        notes.append('readpst %d -> %d items' % (sum(map(len, items_a.values())), sum(map(len, items_b.values()))))
    if args.pst_extractor:
        found, error = pst_extractor_items(args.pst_extractor, store)
        if found is None:
            diffs.append(Diff('pst-extractor', '', '', 'failed', detail=' '.join(error.strip().splitlines()[-1:])))
        else:
            want = [(saved_folder(line['path']), line['subject']) for line in lines[:-1]
                    if line.get('result') == 'saved']
            got = list(found)
            for item in want:
                if item in got:
                    got.remove(item)
                else:
                    diffs.append(Diff('pst-extractor', item[0], item[1], 'missing'))
            notes.append('pst-extractor %d items' % len(found))
    return diffs, notes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--inspect', required=True)
    parser.add_argument('--samples', required=True)
    parser.add_argument('--work')
    parser.add_argument('--pst-extractor')
    parser.add_argument('--only', action='append')
    parser.add_argument('--raw', action='store_true', help='also print the differences that rules explain')
    args = parser.parse_args()
    if not os.path.isdir(args.samples):
        print('no samples: skipped')
        return 77
    if not shutil.which('pffexport') and not shutil.which('readpst'):
        print('neither pffexport nor readpst installed: skipped')
        return 77
    unknown = {n for names in EXPECTED.values() for n in names} - RULE_NAMES
    if unknown:
        print('EXPECTED names rules that do not exist: %s' % sorted(unknown))
        return 1
    names = sorted(n for n in os.listdir(args.samples) if n.lower().endswith(('.pst', '.ost')))
    if args.only:
        names = [n for n in names if n in args.only]
    failed = False
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        for index, name in enumerate(names):
            sample_work = os.path.join(work, str(index))
            os.makedirs(sample_work)
            diffs, notes = check_sample(args, name, sample_work)
            listed = EXPECTED.get(name, set())
            used = dict.fromkeys(listed, 0)
            unexplained = []
            for d in diffs:
                rule = next((r for r in RULES if r.name in listed and r.test(d)), None)
                if rule is None:
                    other = next((r.name for r in RULES if r.test(d)), None)
                    unexplained.append((d, other))
                else:
                    used[rule.name] += 1
                    if args.raw:
                        print('  [%s] %s' % (rule.name, d))
            stale = sorted(n for n, count in used.items() if count == 0)
            print('%s: %s; %d differences, %d explained by %s' % (
                name, ', '.join(notes), len(diffs), len(diffs) - len(unexplained),
                ', '.join('%s %d' % kv for kv in sorted(used.items())) or 'no rule'))
            for d, other in unexplained:
                print('  UNEXPLAINED %s%s' % (d, ' (rule %s would, not listed for this sample)' % other
                                              if other else ''))
            for n in stale:
                print('  STALE rule %s: listed for this sample, explains nothing' % n)
            failed = failed or bool(unexplained or stale)
            shutil.rmtree(sample_work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
