#!/usr/bin/env python3
"""Every real PST sample saved as PST by the save driver (pst_probe save
--as pst, quick scan), then exported by pffexport -m all and readpst -D -e:
the export of the saved store must hold the same folders and items as the
export of the source, compared by kind, subject, sender, recipients (with
their types where pffexport shows them), text and HTML bodies, attachment
bytes, an item's own times (submit, delivery, creation and modification as
pffexport shows them, the Date readpst writes, an appointment's start and
end) and an appointment's recurrence (pffexport's pattern and first and last
effective times, readpst's RRULE), attached messages included.

A kind of difference that comes from what the scan carries over, or from an
export program's own behaviour, is a rule listed in EXPECTED below by name
with its reason; a single difference of one sample whose cause was traced is
listed in TRACED with that cause, and one not traced yet in OPEN. Any other
difference fails, and so does an expectation that no longer happens. pst-extractor (npm), when a folder holding it is given or NODE_PATH
holds it, must read every saved store and find every saved item.

usage: compare_exports.py --inspect PST_INSPECT --samples DIR [--work DIR]
                          [--pst-extractor NODE_MODULES_DIR] [--only NAME]...
                          [--raw] [--suggest] [--wide]
"""
import argparse
import email.utils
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
# An item's own times, and an appointment's recurrence, as pffexport shows them.
PFF_TIMES = ('Client submit time', 'Delivery time', 'Creation time', 'Modification time')
PFF_RECURRENCE = ('Recurrence pattern', 'First effective time', 'Last effective time')


def run(args, timeout=600, env=None):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout, env=env)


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


def field_lines(value):
    """The "Name:<tabs>value" lines of pffexport text, the first of each name."""
    out = {}
    for line in value.splitlines():
        m = re.match(r'^([A-Za-z][^:\t]*):\t+(.*)$', line)
        if m:
            out.setdefault(m.group(1), m.group(2).strip())
    return out


def fields(path):
    """The "Name:<tabs>value" lines of a pffexport text file."""
    return field_lines(decoded(read(path)))


BRIEF = 60


def brief(value):
    limit = BRIEF
    value = repr(value)
    return value if len(value) <= limit else value[:limit] + '...'


# --- pffexport ------------------------------------------------------------

def pff_recipients(path):
    if not os.path.exists(path):
        return []
    out = []
    for block in re.split(r'\n\s*\n', decoded(read(path)).replace('\r\n', '\n')):
        f = field_lines(block)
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
            'attachments': [], 'embedded': [],
            'times': [head.get(k, '') for k in PFF_TIMES], 'recurrence': [head.get(k, '') for k in PFF_RECURRENCE]}
    if os.path.exists(os.path.join(path, 'Message.txt')):
        item['body'] = text(decoded(read(os.path.join(path, 'Message.txt'))))
    item['rtf'] = os.path.exists(os.path.join(path, 'Message.rtf'))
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
            'html': '', 'attachments': [], 'embedded': [],
            'times': [values.get('DTSTART', ''), values.get('DTEND', '')], 'recurrence': [values.get('RRULE', '')]}


def mailboxes(value):
    """The mail addresses of an address header, as readpst writes them; its
    placeholder for a sender without one does not count."""
    found = {addr.lower() for _, addr in email.utils.getaddresses([value.replace('\n', ' ')]) if '@' in addr}
    return ', '.join(sorted(found))


def eml_item(path):
    s = eml_summary.summary(path, os.path.dirname(path))
    recipients = sorted('%s: %s' % (k, re.sub(r'^<([^<>]*)>$', r'\1', s[k].strip())) for k in ('to', 'cc') if s[k])
    # Header values lose their outer blanks in a message file.
    return {'kind': 'eml', 'subject': s['subject'].strip(), 'sender': mailboxes(s['from']), 'sender_email': '',
            'recipients': recipients, 'body': text(s['body']), 'html': text(s['html']),
            'rtf': any(a['name'] == 'rtf-body.rtf' for a in s['attachments']),
            'attachments': sorted((a['name'], a['sha256']) for a in s['attachments']),
            'embedded': [{'kind': 'eml', 'subject': e} for e in s['embedded_subjects']],
            'times': [s.get('date', '')], 'recurrence': []}


def readpst(store, target, runs=3):
    """readpst's export of the first of `runs` runs, and the (folder, subject)
    of the items whose export is not the same in every run: readpst names a
    meeting request's calendar attachment "i<random number>.ics" and stamps
    it with the time of the run."""
    results = [readpst_once(store, '%s-%d' % (target, attempt)) for attempt in range(runs)]

    def by_key(items):
        out = {}
        for folder, group in items.items():
            if folder.startswith('<'):
                continue
            for item in group:
                out.setdefault((folder, item['subject']), []).append(json.dumps(item, sort_keys=True))
        return {k: sorted(v) for k, v in out.items()}
    keyed = [by_key(r[1]) for r in results]
    unstable = {k for k in set().union(*keyed) if len({json.dumps(x.get(k)) for x in keyed}) > 1}
    # Three runs do not always tell: they can agree with each other and not
    # with the runs over the other store (seen on items that share a
    # subject), so an item holding such an attachment is unstable whatever
    # the runs say.
    for folder, group in results[0][1].items():
        for item in group if not folder.startswith('<') else []:
            if any(re.fullmatch(r'i\d+\.ics', name) for name, _ in item['attachments']):
                unstable.add((folder, item['subject']))
    return results[0] + (unstable,)


def readpst_once(store, target):
    """Items readpst -D -e writes, by folder below the store's own folder
    (readpst names that one after the store). It runs as one process (-j 0):
    the processes it forks by default share the file's read offset, so a
    block read in two pieces (over 4 KB) now and then gets its second piece
    from where another process had moved the offset, and bodies, RTF bodies
    and senders change from run to run."""
    os.makedirs(target)
    result = run(['readpst', '-j', '0', '-D', '-e', '-o', target, store])
    items, folders = {}, set()
    # '\t"Sent Items" - 7 items done, 2 items skipped.'
    skipped = {}
    for line in result.stdout.decode('utf-8', 'replace').splitlines():
        m = re.match(r'^\s*"(.*)" - \d+ items done, (\d+) items skipped\.$', line)
        if m and int(m.group(2)):
            skipped[m.group(1)] = int(m.group(2))
    items['<skipped>'] = skipped
    tops = os.listdir(target)
    if len(tops) != 1:
        del items['<skipped>']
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


def count(items):
    return sum(len(v) for k, v in items.items() if not k.startswith('<skipped>'))


# --- comparison -----------------------------------------------------------

FIELDS = ('sender', 'sender_email', 'recipients', 'body', 'html', 'attachments', 'times', 'recurrence')


class Diff:
    """One difference: what `tool` exports from the source (`source`) and
    from the saved store (`saved`) for `field` of an item or a folder."""

    def __init__(self, tool, folder, subject, field, source=None, saved=None, detail=''):
        self.tool, self.folder, self.subject, self.field = tool, folder, subject, field
        self.source, self.saved, self.detail = source, saved, detail
        self.unstable = False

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


def compare(tool, source_items, saved_items, folder_map, out, extra_note=lambda folder: ''):
    mapped = {}
    for folder, items in source_items.items():
        mapped.setdefault(folder_map(folder), []).extend(items)
    for folder in sorted(set(mapped) | set(saved_items)):
        a = sorted(mapped.get(folder, []), key=lambda i: (i['kind'], i['subject'], i['body']))
        b = list(saved_items.get(folder, []))
        # Items exported alike pair up first; the rest by kind and subject.
        rest = []
        for item in a:
            same = next((j for j, other in enumerate(b) if all(other[f] == item[f] for f in ('kind', 'subject') + FIELDS)
                         and other['embedded'] == item['embedded']), None)
            if same is None:
                rest.append(item)
            else:
                b.pop(same)
        for item in rest:
            match = [j for j, other in enumerate(b) if (other['kind'], other['subject']) == (item['kind'], item['subject'])]
            if not match:
                out.append(Diff(tool, folder, item['subject'], 'missing', item, None, item['kind']))
                continue
            # Among items of the same subject, the one that differs least.
            best = min(match, key=lambda j: sum(item[f] != b[j][f] for f in FIELDS))
            compare_items(tool, folder, item['subject'], item, b.pop(best), out)
        for item in b:
            out.append(Diff(tool, folder, item['subject'], 'extra', None, item, extra_note(folder)))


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
    candidates = [(mapping_for(p), p) for p in [''] + sorted(scan_paths, key=len)]
    return max(candidates, key=lambda c: len({c[0](f) for f in source_folders} & saved_folders))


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
    return sorted((f, subject.strip()) for f, subject in json.loads(result.stdout)), ''


# --- what differs for a stated reason -------------------------------------

class Rule:
    """A kind of difference that is not the writer's fault: `name` says
    what, `reason` why; `test` takes a Diff and says whether it is one."""

    def __init__(self, name, reason, test):
        self.name, self.reason, self.test = name, reason, test


def differs(diff, field):
    return diff.field == field and diff.source is not None and diff.saved is not None


def recipients_pair_up(diff, allowed):
    """Both sides have as many recipients, and each pair of them, as (name,
    address, type) in sorted order, is the same or `allowed(source, saved)`."""
    if not differs(diff, 'recipients'):
        return False

    def split(entry):
        m = re.match(r'^(.*) <(.*)> (\S*)$', entry)
        return m.groups() if m else (entry, '', '')
    a = sorted(split(e) for e in diff.source['recipients'])
    b = sorted(split(e) for e in diff.saved['recipients'])
    return len(a) == len(b) and all(x == y or allowed(x, y) for x, y in zip(a, b))


def address_from_name(diff):
    """pffexport's recipients that differ only in the address of a recipient
    the source names by an address-shaped display name and gives none."""
    return diff.tool == 'pffexport' and recipients_pair_up(
        diff, lambda x, y: x[0] == y[0] and x[2] == y[2] and x[1] == '' and y[1] == x[0])


def times_a_store_gives(diff):
    """The item's creation or modification time that the source lacks and
    the saved store has; every other time the same."""
    if diff.field != 'times' or diff.tool != 'pffexport':
        return False
    src, saved = diff.source['times'], diff.saved['times']
    return src[:2] == saved[:2] and all(a == b or (a == '' and b) for a, b in zip(src[2:], saved[2:]))


RULES = [
    Rule('recovered-items', 'pffexport -m all also exports what it recovers from unallocated space (its '
         '.recovered folder); the quick scan lists the items of the folder tree only',
         lambda d: d.tool == 'pffexport' and d.field == 'missing' and d.folder == '<recovered>'),
    Rule('unscanned-folders', 'search folders (Search Root\'s children, SPAM Search Folder 2, Reminders, To-Do '
         'Search, Tracked Mail Processing, ItemProcSearch, ...) are not listed by the quick scan, so the save '
         'has no such folder to write',
         lambda d: d.field == 'folder missing' and d.detail == 'not scanned'),
    Rule('source-not-exported', 'the export program gets no item out of the source at all (a damaged source '
         'that the engine still reads, or property types libpff cannot handle), while the saved store exports '
         'every item the scan found',
         lambda d: d.field == 'extra' and d.detail == 'no source items'),
    Rule('readpst-unstable', 'readpst\'s export of this item is not the same in three runs over the same '
         'file: a meeting request\'s calendar attachment gets a random name ("i<number>.ics") and the time of '
         'the run, which also upsets the pairing of items that share a subject, so its differences say nothing '
         'about the saved store. Not tied to a sample',
         lambda d: d.unstable),
    Rule('ansi-code-page', 'the source is an ANSI store in a non-Western code page; the export programs show '
         'its strings in the wrong code page, the saved store holds them as Unicode, so subjects and folder '
         'names differ in the exports',
         lambda d: d.field in ('missing', 'extra') and any(ord(c) > 0x7F for c in d.subject + d.folder)),
    Rule('body-from-rtf', 'the source item has an RTF body and no plain text of its own; the saved item keeps '
         'that RTF as stored and, beside it, the plain text the RTF converter makes of it',
         lambda d: differs(d, 'body') and not d.source['body'] and d.saved['body'] and d.source.get('rtf')),
    Rule('html-from-rtf', 'the source item\'s body is RTF that wraps HTML and it has no HTML body of its own; '
         'the item document carries that HTML, and the saved item has it as its HTML body beside the RTF',
         lambda d: differs(d, 'html') and not d.source['html'] and d.saved['html'] and d.source.get('rtf')),
    Rule('address-from-name', 'a recipient that the source names only by an address-shaped display name, '
         'without an address of its own, is written to the item document as that address; the saved recipient '
         'keeps the source\'s values and, beside them, that mail address',
         address_from_name),
    Rule('times-a-store-gives', 'the source item has no creation or no modification time; every message '
         'object of a store carries both, so the store writer gives the missing one the item\'s delivery or '
         'submit time, or the time of the save where it has neither',
         times_a_store_gives),]
RULE_NAMES = {r.name for r in RULES}
# Rules for what happens at random: every sample may need them, none must.
ALWAYS = {'readpst-unstable'}

# The rules each sample is expected to need. A rule that a sample does not
# list fails it; a listed rule that finds nothing to explain fails it too.
EXPECTED = {
    'aranetic-four_nesting_levels.pst': {'recovered-items', 'unscanned-folders'},
    'aspose-java-MapiNoteToPST_out.pst': {'unscanned-folders'},
    'aspose-java-Personal-folders_part0.pst': {'source-not-exported', 'unscanned-folders'},
    'aspose-net-CSharp-Outlook-before-damage.pst': {'unscanned-folders'},
    'aspose-net-Outlook.pst': {'recovered-items', 'unscanned-folders'},
    'aspose-net-PersonalStorageFile1-contacts.pst': {'times-a-store-gives', 'unscanned-folders'},
    'aspose-net-SampleOstFile.ost': {'body-from-rtf', 'html-from-rtf', 'recovered-items', 'times-a-store-gives',
                                     'unscanned-folders'},
    'aspose-net-passwordprotectedPST.pst': {'address-from-name', 'ansi-code-page', 'recovered-items',
                                            'unscanned-folders'},
    'damaged-aspose-net-CSharp-Outlook.pst': {'source-not-exported'},
    'gopst-edrm-enron-32bit-ansi.pst': set(),
    'hughbe-Outlook.pst': {'unscanned-folders'},
    'javalibpst-dist-list.pst': {'recovered-items', 'unscanned-folders'},
    'javalibpst-passworded.pst': {'unscanned-folders'},
    'jtr-2003_high-encryption.pst': {'unscanned-folders'},
    'jtr-2003_no-encryption.pst': {'unscanned-folders'},
    'jtr-2k_outlook_qwerty1234-ansi.pst': set(),
    'jtr-97_outlook_pass12345-ansi.pst': {'address-from-name', 'unscanned-folders'},
    'libyal-outlook.pst': set(),
    'pst2msg-nonUnicodeCP932-ansi.pst': {'ansi-code-page', 'unscanned-folders'},
    'pst2msg-unicodeAttachmentFilename.pst': {'unscanned-folders'},
    'pstsdk-sample1.pst': {'recovered-items', 'unscanned-folders'},
    'pstsdk-sample2-ansi.pst': {'recovered-items', 'unscanned-folders'},
    'pstsdk-submessage.pst': {'html-from-rtf', 'recovered-items', 'unscanned-folders'},
    'pstsdk-test_ansi-password.pst': {'unscanned-folders'},
    'pstx-alpha-beta-gamma-delta.pst': {'unscanned-folders'},
    'pstx-contacts97-2002-ansi.pst': {'ansi-code-page', 'recovered-items', 'unscanned-folders'},
    'rubymsg-200-recipients.pst': {'unscanned-folders'},
    'rubymsg-attachAndInline.pst': {'unscanned-folders'},
    'tika-testPST.pst': {'recovered-items', 'unscanned-folders'},
    'tika-testPST_variousBodyTypes.pst': {'recovered-items', 'unscanned-folders'},
    'vitam-ContactCalendar-test.pst': {'recovered-items', 'unscanned-folders'},
}

class Known:
    """A single difference of one sample, named by sample, program ('*' for
    either), field and subject pattern, so that any other difference still
    fails. `check`, when given, takes the Diff and must hold for it too, so a
    traced difference that changes its nature fails again. A known
    difference that no longer happens fails."""

    def __init__(self, sample, tool, field, subject, cause, check=None):
        self.sample, self.tool, self.field, self.subject = sample, tool, field, subject
        self.cause, self.check = cause, check

    def matches(self, d):
        return (self.tool in ('*', d.tool) and self.field == d.field and re.fullmatch(self.subject, d.subject)
                and (self.check is None or self.check(d)))

    def __str__(self):
        return '%s %s %r' % (self.tool, self.field, self.subject)


def names(attachments):
    return sorted(n for n, _ in attachments)


def hashes(attachments, skip=('rtf-body.rtf',)):
    return sorted(h for n, h in attachments if n not in skip)


OLE_NAME = 'Picture (Device Independent Bitmap)'

# Single differences traced to their cause in the source or in an export
# program: each states what was found, and where.
TRACED = [
    Known('damaged-aspose-net-AddingBulkMessages.pst', 'save', 'not saved', '',
          'the source is damaged: both header CRCs are wrong and, as the samples\' manifest records, its root BBT '
          'reference names a block id the page does not carry; the quick scan, which reads the trees from the '
          'header, lists no folder, so the save has nothing to save and says so (pffinfo and readpst '
          'cannot open the file at all)',
          lambda d: d.detail.startswith('Nothing was recovered from this file: the quick scan found no folder')),
    Known('aranetic-four_nesting_levels.pst', 'readpst', 'missing', '',
          'readpst walks the node tree by parent and exports the associated-contents message of the source\'s IPM '
          'subtree (NID 0x100028, class "IPM", no subject) as an item; the quick scan lists contents-table rows, '
          'never associated contents',
          lambda d: d.source['kind'] == 'eml' and d.source['subject'] == ''),
    Known('aranetic-four_nesting_levels.pst', 'readpst', 'folder missing', '',
          'readpst makes a folder\'s directory only when the folder has a child node: the source\'s Sent Items '
          'holds one associated-contents message (NID 0x100088, IPM.Microsoft.FolderDesign.NamedView) that readpst '
          'skips ("1 items skipped") and no item; the saved Sent Items is empty, like the source\'s Deleted Items '
          'and Junk E-mail, which get no directory in either export',
          lambda d: d.folder.endswith('Sent Items') and d.detail == 'scanned'),
    Known('aspose-net-SampleOstFile.ost', 'readpst', 'folder missing', '',
          'readpst makes a folder\'s directory only when the folder has a child node: the source\'s Contacts holds '
          'one associated-contents message (NID 0x100328) that readpst skips ("1 items skipped") and no item, so '
          'the saved Contacts is empty',
          lambda d: d.folder.endswith('/Contacts') and d.detail == 'scanned'),
    Known('aspose-net-SampleOstFile.ost', 'pffexport', 'attachments', 'RTF newsletter copy',
          'the source\'s attachments are OLE objects (PR_ATTACH_METHOD 6, ATTACH_OLE) whose data is a compound '
          'file (the bytes both exporters write start D0 CF 11 E0); the item document carries that compound '
          'file as an attachment named by the display name "%s" '
          '(display name first, then the long and the short file name), and the saved attachment keeps those '
          'bytes under that name. pffexport names the source\'s by their file name ("ATTnnnnn"; "Attachment.txt" '
          'where the copy in Sent Items has none); the bytes are the same' % OLE_NAME,
          lambda d: hashes(d.source['attachments']) == hashes(d.saved['attachments'])
          and set(names(d.saved['attachments'])) == {OLE_NAME}),
    Known('aspose-net-SampleOstFile.ost', 'readpst', 'attachments', 'RTF newsletter copy',
          'the OLE attachments as for pffexport: readpst writes the source\'s copy in Sent Items without a file '
          'name (so they are not counted) and the one in Inbox as "ATTnnnnn"; the saved ones carry the display name, '
          'which Python\'s mail parser reads from readpst\'s unquoted RFC 2231 parameter only up to its '
          'parenthesis ("Picture"); the bytes are the same',
          lambda d: set(hashes(d.source['attachments'])) <= set(hashes(d.saved['attachments']))
          and set(names(d.saved['attachments'])) == {'Picture', 'rtf-body.rtf'}),
    *[Known('aspose-net-passwordprotectedPST.pst', 'pffexport', field, 'Message with Attachments',
            'the source item (an unsent draft) has only the sent-representing name and address (sender@sender.com) '
            'and no PR_SENDER_NAME or PR_SENDER_EMAIL_ADDRESS; its document\'s From is that address, which the '
            'store writer gives the saved item as its sender too, and pffexport shows PR_SENDER_* alone',
            lambda d, field=field: d.source[field] == '' and d.saved[field] == 'sender@sender.com')
      for field in ('sender', 'sender_email')],
]

# Single differences not traced to their cause yet (Known entries as above).
OPEN = []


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
        compare('pffexport', items_a, items_b, saved_folder, diffs,
                lambda folder: 'no source items' if not count(items_a) else '')
        for f in sorted(folders_a):
            if saved_folder(f) not in folders_b:
                diffs.append(Diff('pffexport', saved_folder(f), '', 'folder missing',
                                  detail='scanned' if f in scan_paths else 'not scanned'))
        notes.append('pffexport %d -> %d items' % (count(items_a), count(items_b)))
    if shutil.which('readpst'):
        rc_a, items_a, folders_a, unstable_a = readpst(source, os.path.join(work, 'readpst-source'))
        rc_b, items_b, folders_b, unstable_b = readpst(store, os.path.join(work, 'readpst-saved'))
        if rc_b != 0:
            diffs.append(Diff('readpst', '', '', 'exit code', detail=str(rc_b)))
        skipped_a = items_a.pop('<skipped>', {})
        items_b.pop('<skipped>', None)
        mapping, ipm = readpst_folder_map(scan_paths, folders_a | set(items_a), folders_b | set(items_b))
        compare('readpst', items_a, items_b, mapping, diffs, lambda folder: (
            'no source items' if not count(items_a) else
            'source skipped %d' % skipped_a.get(folder.rsplit('/', 1)[-1], 0)))
        unstable = {(mapping(f), subject) for f, subject in unstable_a} | unstable_b
        for d in diffs:
            if d.tool == 'readpst' and (d.folder, d.subject.split(' > ')[0]) in unstable:
                d.unstable = True
        for f in sorted(folders_a):
            if mapping(f) not in folders_b:
                diffs.append(Diff('readpst', mapping(f), '', 'folder missing',
                                  detail='scanned' if (ipm + '/' + f if ipm else f) in scan_paths else 'not scanned'))
        notes.append('readpst %d -> %d items' % (count(items_a), count(items_b)))
    if args.pst_extractor:
        found, error = pst_extractor_items(args.pst_extractor, store)
        if found is None:
            lines_ = [l for l in error.splitlines() if re.match(r'^\w*Error', l)]
            diffs.append(Diff('pst-extractor', '', '', 'failed', detail=(lines_ or error.strip().splitlines()[-1:])[0]))
        else:
            want = [(saved_folder(line['path']), line['subject'].strip()) for line in lines[:-1]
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
    parser.add_argument('--suggest', action='store_true',
                        help='let every rule explain every sample, to see which ones a sample needs')
    parser.add_argument('--wide', action='store_true', help='print values whole')
    args = parser.parse_args()
    if not args.pst_extractor:
        # The pst-extractor package where node would find it.
        found = [d for d in os.environ.get('NODE_PATH', '').split(os.pathsep)
                 if d and os.path.isdir(os.path.join(d, 'pst-extractor'))]
        args.pst_extractor = found[0] if found and shutil.which('node') else None
    print('pst-extractor: %s' % (args.pst_extractor or 'not found (NODE_PATH), not run'))
    if args.wide:
        global BRIEF
        BRIEF = 1 << 20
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
            listed = RULE_NAMES if args.suggest else EXPECTED.get(name, set()) | ALWAYS
            used = dict.fromkeys(listed, 0)
            unexplained = []
            known_items = [k for k in TRACED + OPEN if k.sample == name]
            known_used = [0] * len(known_items)
            for d in diffs:
                rule = next((r for r in RULES if r.name in listed and r.test(d)), None)
                known = next((i for i, k in enumerate(known_items) if k.matches(d)), None)
                if rule is None and known is not None:
                    known_used[known] += 1
                    if args.raw:
                        print('  [%s] %s' % ('open' if known_items[known] in OPEN else 'traced', d))
                elif rule is None:
                    other = next((r.name for r in RULES if r.test(d)), None)
                    unexplained.append((d, other))
                else:
                    used[rule.name] += 1
                    if args.raw:
                        print('  [%s] %s' % (rule.name, d))
            stale = [] if args.suggest else sorted(n for n, count in used.items() if count == 0 and n not in ALWAYS)
            stale += ['%s difference %s' % ('open' if k in OPEN else 'traced', k)
                      for k, c in zip(known_items, known_used) if not c]
            traced = sum(c for k, c in zip(known_items, known_used) if k in TRACED)
            if traced:
                notes.append('%d traced differences' % traced)
            if sum(known_used) > traced:
                notes.append('%d open differences' % (sum(known_used) - traced))
            print('%s: %s; %d differences, %d explained by %s' % (
                name, ', '.join(notes), len(diffs), len(diffs) - len(unexplained),
                ', '.join('%s %d' % kv for kv in sorted(used.items()) if kv[1]) or 'no rule'))
            for d, other in unexplained:
                print('  UNEXPLAINED %s%s' % (d, ' (rule %s would, not listed for this sample)' % other
                                              if other else ''))
            for n in stale:
                print('  STALE %s: listed for this sample, explains nothing' % n)
            failed = failed or bool(unexplained or stale)
            shutil.rmtree(sample_work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
