#!/usr/bin/python3
"""Reads an Outlook message file with olefile, independently of the writer,
and prints what the tests compare as JSON: the message's properties, its
recipients, attachments (data as hex) and embedded messages, and the named
properties the mapping storage declares."""
import json
import struct
import sys
import zlib

import olefile

PT_UNICODE, PT_BINARY, PT_OBJECT = 0x001F, 0x0102, 0x000D
FIXED = {0x0002: 2, 0x0003: 4, 0x000B: 1, 0x0014: 8, 0x0040: 8}


def read(ole, path):
    return ole.openstream(path).read()


def properties(ole, storage, header):
    data = read(ole, storage + ["__properties_version1.0"])
    props = {}
    for at in range(header, len(data) - 15, 16):
        tag, _flags = struct.unpack_from("<II", data, at)
        ptype, pid = tag & 0xFFFF, tag >> 16
        key = "%04X%04X" % (pid, ptype)
        if ptype in FIXED:
            size = FIXED[ptype]
            props[key] = int.from_bytes(data[at + 8:at + 8 + size], "little", signed=ptype != 0x0040)
        elif ptype == PT_UNICODE:
            size = struct.unpack_from("<I", data, at + 8)[0]
            value = read(ole, storage + ["__substg1.0_" + key])
            assert size == len(value) + 2, ("string size", key, size, len(value))
            props[key] = value.decode("utf-16-le")
        elif ptype == PT_BINARY:
            size = struct.unpack_from("<I", data, at + 8)[0]
            value = read(ole, storage + ["__substg1.0_" + key])
            assert size == len(value), ("binary size", key)
            props[key] = value.hex()
        elif ptype == 0x1102:
            lengths = read(ole, storage + ["__substg1.0_" + key])
            props[key] = [read(ole, storage + ["__substg1.0_%s-%08X" % (key, i)]).hex()
                          for i in range(len(lengths) // 8)]
        elif ptype == PT_OBJECT:
            props[key] = "object"
    return props


def message(ole, storage, embedded):
    header = 24 if embedded else 32
    head = read(ole, storage + ["__properties_version1.0"])[:header]
    _r, _a, recipient_count, attachment_count = struct.unpack_from("<IIII", head, 8)
    result = {"props": properties(ole, storage, header), "recipients": [], "attachments": []}
    children = set()
    for entry in ole.listdir(streams=True, storages=True):
        if entry[:len(storage)] == storage and len(entry) > len(storage):
            children.add(entry[len(storage)])
    for name in sorted(children):
        if name.startswith("__recip_version1.0_#"):
            result["recipients"].append(properties(ole, storage + [name], 8))
        elif name.startswith("__attach_version1.0_#"):
            attachment = {"props": properties(ole, storage + [name], 8)}
            if "__substg1.0_3701000D" in [e[len(storage) + 1] for e in ole.listdir(storages=True)
                                          if e[:len(storage) + 1] == storage + [name] and len(e) > len(storage) + 1]:
                attachment["embedded"] = message(ole, storage + [name, "__substg1.0_3701000D"], True)
            result["attachments"].append(attachment)
    assert len(result["recipients"]) == recipient_count, "recipient count"
    assert len(result["attachments"]) == attachment_count, "attachment count"
    return result


def named(ole):
    base = ["__nameid_version1.0"]
    guids = read(ole, base + ["__substg1.0_00020102"])
    entries = read(ole, base + ["__substg1.0_00030102"])
    strings = read(ole, base + ["__substg1.0_00040102"])
    names = []
    for at in range(0, len(entries), 8):
        key, index_kind = struct.unpack_from("<II", entries, at)
        kind, guid_index, prop_index = index_kind & 1, (index_kind >> 1) & 0x7FFF, index_kind >> 16
        if guid_index == 1:
            guid = "00020328-0000-0000-c000-000000000046"
        elif guid_index == 2:
            guid = "00020329-0000-0000-c000-000000000046"
        else:
            raw = guids[(guid_index - 3) * 16:(guid_index - 2) * 16]
            d1, d2, d3 = struct.unpack_from("<IHH", raw)
            guid = "%08x-%04x-%04x-%s-%s" % (d1, d2, d3, raw[8:10].hex(), raw[10:16].hex())
        entry = {"guid": guid, "id": "%04X" % (0x8000 + prop_index)}
        hashed = key
        if kind:
            length = struct.unpack_from("<I", strings, key)[0]
            entry["name"] = strings[key + 4:key + 4 + length].decode("utf-16-le")
            hashed = name_hash(entry["name"], guid)
        else:
            entry["lid"] = "%04X" % key
        # Each entry sits in the hash stream its key and kind choose.
        bucket = 0x1000 + ((hashed ^ (guid_index << 1 | kind)) % 0x1F)
        stream = read(ole, base + ["__substg1.0_%04X0102" % bucket])
        pairs = [stream[i:i + 8] for i in range(0, len(stream), 8)]
        assert struct.pack("<II", hashed, index_kind) in pairs, ("hash stream", entry)
        names.append(entry)
    return names


def name_hash(name, guid):
    """[MS-OXMSG]: the CRC-32 of the UTF-16LE name as the compressed-RTF format
    computes it (started at 0, not inverted), lower case for internet headers."""
    if guid == "00020386-0000-0000-c000-000000000046":
        name = name.lower()
    return zlib.crc32(name.encode("utf-16-le"), 0xFFFFFFFF) ^ 0xFFFFFFFF


def main():
    ole = olefile.OleFileIO(sys.argv[1])
    out = message(ole, [], False)
    out["named"] = named(ole)
    out["root_clsid"] = ole.root.clsid
    print(json.dumps(out))


if __name__ == "__main__":
    main()
