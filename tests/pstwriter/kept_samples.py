#!/usr/bin/python3
"""Every real sample saved as PST and as MSG by pst_probe; compare_kept.py
then reads each source item and its copy with independent readers. The
source properties a copy lacks must be only those a store makes for itself,
listed below. Exits 77 (skipped) without samples, pffexport, pypff or olefile.
  kept_samples.py --inspect PST_PROBE --samples DIR"""
import argparse
import collections
import json
import os
import shutil
import subprocess
import sys
import tempfile

# What a copy may lack of its source: the message's size (an MSG file has
# none), the store's own ids of table rows and parent nodes (0x67F2-0x67F4),
# its support mask and an attachment's record key, and of an attached message
# in an MSG file, the size and object entry its storage stands for.
COMPUTED = {
    'message tag:0e08', 'message tag:67f4', 'message tag:340d',
    'recipient tag:67f2', 'recipient tag:67f3',
    'attachment tag:0e20', 'attachment tag:3701', 'attachment tag:0ff9', 'attachment tag:340d',
}


def have_readers():
    try:
        import olefile  # noqa: F401
        import pypff  # noqa: F401
    except ImportError:
        return False
    return shutil.which('pffexport') is not None


def main():
    if not have_readers():
        # The system's python has the Debian readers (scripts/setup).
        if sys.executable != '/usr/bin/python3' and os.path.exists('/usr/bin/python3'):
            os.execv('/usr/bin/python3', ['/usr/bin/python3'] + sys.argv)
        print('pffexport, pypff or olefile not installed: skipped')
        return 77
    parser = argparse.ArgumentParser()
    parser.add_argument('--inspect', required=True)
    parser.add_argument('--samples', required=True)
    args = parser.parse_args()
    samples = sorted(os.listdir(args.samples)) if os.path.isdir(args.samples) else []
    if not samples:
        print('no samples: skipped')
        return 77
    compare = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'compare_kept.py')
    absent, differ = collections.Counter(), collections.Counter()
    compared = 0
    faults = []
    env = dict(os.environ, QT_QPA_PLATFORM='offscreen')
    with tempfile.TemporaryDirectory() as work:
        for name in samples:
            source = os.path.join(args.samples, name)
            for kind in ('pst', 'msg'):
                out = os.path.join(work, name, kind)
                subprocess.run([args.inspect, 'save', '--mode', 'quick', '--as', kind, '--out', out, source],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, timeout=900)
                cmp_work = os.path.join(work, name, 'cmp-' + kind)
                os.makedirs(cmp_work)
                copies = [os.path.join(d, f) for d, _, files in os.walk(out) for f in files
                          if f.lower().endswith('.' + kind)]
                if not copies:
                    continue
                argv = ['pst', source, copies[0], cmp_work] if kind == 'pst' else ['msg', source, cmp_work] + copies
                run = subprocess.run([sys.executable, compare] + argv, capture_output=True, timeout=1800)
                if run.returncode != 0:
                    faults.append('%s %s: compare_kept.py failed: %s' % (name, kind, run.stderr.decode()[-500:]))
                    continue
                result = json.loads(run.stdout)
                compared += result['compared']
                for key, count in result['absent'].items():
                    absent[kind + ' ' + key] += count
                    if key not in COMPUTED:
                        faults.append('%s %s: %d copies lack %s' % (name, kind, count, key))
                for key, count in result['differ'].items():
                    differ[kind + ' ' + key] += count
            shutil.rmtree(os.path.join(work, name), ignore_errors=True)
    print(json.dumps({'compared': compared, 'absent': dict(sorted(absent.items())),
                      'differ': dict(sorted(differ.items()))}, indent=1))
    for fault in faults:
        print('FAULT', fault)
    return 1 if faults or compared == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
