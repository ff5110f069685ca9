#!/usr/bin/env python3
"""Damages copies of sample stores the way disks and tools do and compares
what the engine gets back from each copy with what it gets from the sound
file, item by item (items are keyed by their node id, which damage does not
change).

    bench/damage_samples.py [--build DIR] [--out DIR] [--save] FILE...

For each FILE and each kind of damage it writes the damaged copy into the
output folder (default /tmp/pstr-damage), runs `pst_probe open` in quick
and advance mode on the sound file and on the copy, and prints one line per
damage and mode:

    intact   items that come back with the same folder, fields and document
    changed  items that come back in their folder with other content
    moved    items that come back in another folder
    lost     items of the sound file that do not come back at all
    dup      items listed more often than in the sound file (where an
             item and its stale older copy may both show)
    extra    items the sound file does not show (a damaged copy may find
             stale ones; they are listed, not counted as faults)

With --save, `pst_probe save --as eml` runs on every copy too and the line
adds how many items were saved, skipped and failed.
"""
import argparse
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import zlib

PAGE = 512


def layout_of(data):
    ver = int.from_bytes(data[10:12], "little") if len(data) >= 12 else 0
    return "unicode" if ver in (21, 23) else "ansi"


def roots(data, layout):
    if layout == "unicode":
        return int.from_bytes(data[224:232], "little"), int.from_bytes(data[240:248], "little")
    return int.from_bytes(data[188:192], "little"), int.from_bytes(data[196:200], "little")


def btree_pages(data, layout):
    """(offset, type, level) of every page that looks like a B-tree page."""
    at_type, at_counts = (496, 488) if layout == "unicode" else (500, 496)
    pages = []
    for off in range(0, len(data) - PAGE + 1, PAGE):
        ptype = data[off + at_type]
        if ptype not in (0x80, 0x81) or data[off + at_type + 1] != ptype:
            continue
        level = data[off + at_counts + 3]
        pages.append((off, ptype, level))
    return pages


def data_blocks(data, layout, pages):
    """(offset, size) of the data blocks the BBT leaf pages name."""
    size_entry = 24 if layout == "unicode" else 12
    at_counts = 488 if layout == "unicode" else 496
    blocks = []
    for off, ptype, level in pages:
        if ptype != 0x80 or level != 0:
            continue
        count = data[off + at_counts]
        for i in range(min(count, 488 // size_entry)):
            e = off + i * size_entry
            if layout == "unicode":
                bid = int.from_bytes(data[e:e + 8], "little")
                ib = int.from_bytes(data[e + 8:e + 16], "little")
                cb = int.from_bytes(data[e + 16:e + 18], "little")
            else:
                bid = int.from_bytes(data[e:e + 4], "little")
                ib = int.from_bytes(data[e + 4:e + 8], "little")
                cb = int.from_bytes(data[e + 8:e + 10], "little")
            if bid & 2 == 0 and cb >= 128 and ib + cb <= len(data):
                blocks.append((ib, cb))
    return sorted(set(blocks))


def zeroed(data, offset, length):
    out = bytearray(data)
    end = min(len(out), offset + length)
    out[offset:end] = bytes(end - offset)
    return bytes(out)


def damages(data, seed):
    """name -> damaged bytes."""
    layout = layout_of(data)
    nbt, bbt = roots(data, layout)
    pages = btree_pages(data, layout)
    out = {}
    out["header-zeroed"] = zeroed(data, 0, PAGE)
    crc = bytearray(data)
    crc[4] ^= 0xFF
    if layout == "unicode" and len(crc) > 525:
        crc[524] ^= 0xFF
    out["header-crc"] = bytes(crc)
    out["nbt-root-zeroed"] = zeroed(data, nbt, PAGE)
    out["bbt-root-zeroed"] = zeroed(data, bbt, PAGE)
    # One page of each tree below its root, from the middle of the file.
    for ptype, name in ((0x81, "nbt"), (0x80, "bbt")):
        inner = [p for p in pages if p[1] == ptype and p[0] not in (nbt, bbt)]
        if inner:
            off, _, level = inner[len(inner) // 2]
            out[f"{name}-page-zeroed-L{level}"] = zeroed(data, off, PAGE)
    for fraction in (0.25, 0.5, 0.75):
        off = int(len(data) * fraction) // 4096 * 4096
        out[f"zero-4k-at-{int(fraction * 100)}%"] = zeroed(data, off, 4096)
    out["zero-64k-at-50%"] = zeroed(data, len(data) // 2 // 65536 * 65536, 65536)
    out["truncated-50%"] = data[:len(data) // 2]
    out["truncated-90%"] = data[:int(len(data) * 0.9)]
    blocks = data_blocks(data, layout, pages)
    if blocks:
        rng = random.Random(seed)
        ib, cb = blocks[len(blocks) // 2]
        noisy = bytearray(data)
        start = ib + rng.randrange(0, max(1, cb - 64))
        for i in range(start, min(start + 64, ib + cb)):
            noisy[i] = rng.randrange(256)
        out["random-bytes-in-block"] = bytes(noisy)
    return out


BOUNDARY = re.compile(rb'boundary="?([^";\r\n]+)"?')


def document_hash(path):
    """Hash of a document with its MIME boundaries (fresh on every run) replaced."""
    try:
        with open(path, "rb") as f:
            text = f.read()
    except OSError:
        return None
    for i, b in enumerate(dict.fromkeys(BOUNDARY.findall(text))):
        text = text.replace(b, b"BOUNDARY%d" % i)
    return hashlib.sha256(text).hexdigest()


def open_items(inspect, path, mode, out):
    """nid -> list of (folder path, fields) of every item the engine opens."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    try:
        run = subprocess.run([inspect, "open", "--mode", mode, "--out", out, path],
                             capture_output=True, timeout=900)
    except subprocess.TimeoutExpired:
        return None, "timeout"
    items = {}
    for line in run.stdout.splitlines():
        try:
            o = json.loads(line)
        except ValueError:
            continue
        if "nid" not in o:
            continue  # the line of the reads that failed
        doc = document_hash(os.path.join(out, o["document"])) if o.get("document") else None
        fields = (o["subject"], o["sender"], o["to"], o["cc"], o["body"], o["item_text"],
                  json.dumps(o["attachments"], sort_keys=True), o["embedded"], doc)
        items.setdefault(o["nid"], []).append((o["path"], fields))
    shutil.rmtree(out, ignore_errors=True)
    status = "ok" if run.returncode == 0 else f"exit {run.returncode}"
    if run.returncode < 0 or b"Sanitizer" in run.stderr:
        status = "CRASH " + run.stderr.decode(errors="replace")[-400:]
    return items, status


def save_counts(inspect, path, mode, out):
    shutil.rmtree(out, ignore_errors=True)
    try:
        run = subprocess.run([inspect, "save", "--mode", mode, "--as", "eml", "--out", out, path],
                             capture_output=True, timeout=900)
    except subprocess.TimeoutExpired:
        return "save timeout"
    files = sum(len(f) for _, _, f in os.walk(out))
    shutil.rmtree(out, ignore_errors=True)
    lines = run.stdout.splitlines()
    if not lines:
        return f"save exit {run.returncode}"
    last = json.loads(lines[-1])
    return f"saved {last['saved']} skipped {last['skipped']} failed {last['failed']} files {files}"


def compare(sound, damaged):
    counts = dict(intact=0, changed=0, moved=0, lost=0, dup=0, extra=0)
    notes = []
    for nid, seen in sound.items():
        path, fields = seen[0]
        got = damaged.get(nid)
        if not got:
            counts["lost"] += 1
            notes.append(f"lost {nid} {path!r} {fields[0]!r}")
            continue
        if len(got) > len(seen):
            counts["dup"] += 1
            notes.append(f"dup {nid} {[p for p, _ in got]}")
        same_folder = [f for p, f in got if p == path]
        if not same_folder:
            counts["moved"] += 1
            notes.append(f"moved {nid} {path!r} -> {got[0][0]!r}")
        elif fields in same_folder:
            counts["intact"] += 1
        else:
            counts["changed"] += 1
            diff = [i for i, (a, b) in enumerate(zip(fields, same_folder[0])) if a != b]
            notes.append(f"changed {nid} {fields[0]!r} fields {diff}")
    counts["extra"] = sum(1 for nid in damaged if nid not in sound)
    return counts, notes


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(here, "..", "build"))
    ap.add_argument("--out", default="/tmp/pstr-damage")
    ap.add_argument("--save", action="store_true")
    ap.add_argument("--only", help="run only the damages whose name contains this")
    ap.add_argument("--verbose", action="store_true", help="list each item that is not intact")
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    inspect = os.path.join(a.build, "bench", "pst_probe")
    if not os.access(inspect, os.X_OK):
        sys.exit(f"no {inspect}: build the project first")
    os.makedirs(a.out, exist_ok=True)
    for path in a.files:
        with open(path, "rb") as f:
            data = f.read()
        base = os.path.splitext(os.path.basename(path))[0]
        work = os.path.join(a.out, "work")
        sound = {}
        for mode in ("quick", "advance"):
            sound[mode], status = open_items(inspect, path, mode, work)
            print(f"{base} sound {mode}: {len(sound[mode] or {})} items ({status})")
        for name, bytes_ in damages(data, zlib.crc32(base.encode())).items():
            if a.only and a.only not in name:
                continue
            copy = os.path.join(a.out, f"{base}.{name}.pst")
            with open(copy, "wb") as f:
                f.write(bytes_)
            for mode in ("quick", "advance"):
                got, status = open_items(inspect, copy, mode, work)
                if got is None:
                    print(f"  {name:24} {mode:7} {status}")
                    continue
                counts, notes = compare(sound[mode], got)
                line = " ".join(f"{k} {v}" for k, v in counts.items())
                if a.save:
                    line += " | " + save_counts(inspect, copy, mode, os.path.join(a.out, "save"))
                print(f"  {name:24} {mode:7} {line} ({status})")
                if a.verbose:
                    for n in notes[:30]:
                        print("      " + n)


if __name__ == "__main__":
    main()
