#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Prints what a gateway run did on a site, the way a sysop reads it at a glance.

Usage: sample-summary.py SITE
Reads SITE/in (the packets written for the Fido system), SITE/spool (the UUCP jobs queued)
and SITE/kestra.log (statistics line and notify texts of the last run).
"""
import codecs
import email.header
import os
import struct
import subprocess
import sys


def cstr(data, pos):
    end = data.index(b"\0", pos)
    return data[pos:end], end + 1


def fido_codec(text):
    """The Python codec of a Fido message's text (bytes) by its CHRS line; code page 437
    without one or for a name Python does not know."""
    at = text.find(b"\x01CHRS: ")
    if at < 0:
        return "cp437"
    name = text[at + 7:].split(b"\r")[0].split(b" ")[0].decode("ascii", "replace").lower()
    name = {"ibmpc": "cp437", "latin-1": "latin-1", "latin-2": "iso8859-2"}.get(name, name)
    try:
        return codecs.lookup(name).name
    except LookupError:
        return "cp437"


def read_packet(path):
    """The packet header and its messages; raises ValueError on a damaged packet."""
    data = open(path, "rb").read()
    if len(data) < 60:
        raise ValueError("shorter than a packet header")
    w = lambda at: struct.unpack_from("<H", data, at)[0]
    zone = w(46)
    head = {"orig": f"{zone}:{w(20)}/{w(0)}" + (f".{w(50)}" if w(50) else ""),
            "dest": f"{w(48)}:{w(22)}/{w(2)}" + (f".{w(52)}" if w(52) else "")}
    msgs = []
    pos = 58
    while True:
        if pos + 2 > len(data):
            raise ValueError(f"no end mark after message {len(msgs)}")
        (kind,) = struct.unpack_from("<H", data, pos)
        if kind == 0:
            break
        if kind != 2:
            raise ValueError(f"bad message type {kind} at offset {pos}")
        on, dn, onet, dnet, attr, _cost = struct.unpack_from("<6H", data, pos + 2)
        p = pos + 14 + 20
        to, p = cstr(data, p)
        frm, p = cstr(data, p)
        subj, p = cstr(data, p)
        text, p = cstr(data, p)
        pos = p
        # Names, subject and text read through the message's CHRS line.
        codec = fido_codec(text)
        to, frm, subj, text = (b.decode(codec, "replace") for b in (to, frm, subj, text))
        lines = text.replace("\r\n", "\r").split("\r")
        m = {"from": frm, "to": to, "subject": subj, "area": None, "attr": attr, "codec": codec,
             "orig": f"{zone}:{onet}/{on}", "dest": f"{zone}:{dnet}/{dn}", "body": [],
             "kludges": {}}
        if lines and lines[0].startswith("AREA:"):
            m["area"] = lines.pop(0)[5:]
        for line in lines:
            if line.startswith("\x01"):
                key, _, val = line[1:].partition(" ")
                m["kludges"][key.rstrip(":")] = val
            else:
                m["body"].append(line)
        k = m["kludges"]
        if "INTL" in k:
            dst, _, org = k["INTL"].partition(" ")
            m["orig"], m["dest"] = org, dst
        if "FMPT" in k:
            m["orig"] += "." + k["FMPT"]
        if "TOPT" in k:
            m["dest"] += "." + k["TOPT"]
        msgs.append(m)
    return head, msgs


def files_under(top):
    for root, _dirs, names in os.walk(top):
        for n in sorted(names):
            yield os.path.join(root, n)


def local_name(site, system, canonical):
    """The local file of a canonical spool name, as the spool name tool maps it."""
    out = subprocess.run([os.path.join(site, "tovak"), "-d", os.path.join(site, "spool"), "-i",
                          system, canonical], capture_output=True, text=True, check=True)
    return os.path.join(site, "spool", out.stdout.strip())


def header(text, name):
    """A header's value, unfolded, its encoded words decoded."""
    value = None
    for line in text.split("\n"):
        if line == "":
            break
        if value is not None:
            if line[0] not in " \t":
                break
            value += line
        elif line.lower().startswith(name.lower() + ":"):
            value = line.split(":", 1)[1]
    if value is None:
        return ""
    try:
        return str(email.header.make_header(email.header.decode_header(value.strip())))
    except (ValueError, LookupError):
        return value.strip()


def main():
    site = sys.argv[1]
    log = open(os.path.join(site, "kestra.log"), encoding="latin-1").read().splitlines()
    # The last run: from its last start line on.
    starts = [i for i, l in enumerate(log) if "FidoNet-UUCP gateway" in l]
    run = log[starts[-1]:] if starts else log

    print("== Packets for the Fido system (in/)")
    bounces, notify = [], []
    pkts = sorted(p for p in files_under(os.path.join(site, "in")) if p.lower().endswith(".pkt"))
    for path in pkts:
        try:
            head, msgs = read_packet(path)
        except ValueError as e:
            print(f"  {os.path.basename(path)}: DAMAGED: {e}")
            continue
        print(f"  {os.path.basename(path)}  {head['orig']} -> {head['dest']}, {len(msgs)} message(s)")
        for m in msgs:
            if m["area"]:
                print(f"    area {m['area']}: {m['from']} ({m['orig']}) -> {m['to']}")
            else:
                kind = "file attach" if m["attr"] & 0x0010 else "netmail"
                print(f"    {kind}: {m['from']} ({m['orig']}) -> {m['to']} ({m['dest']})")
            chrs = m["kludges"].get("CHRS")
            print(f"      subject: {m['subject']}" + (f"   [CHRS {chrs}]" if chrs else ""))
            if m["subject"] == "Posting not allowed" or \
                    any("had errors" in line for line in m["body"][:3]):
                bounces.append(m)
            if m["subject"] == "Important messages from UUCP":
                notify.append(m)
    if not pkts:
        print("  (none)")

    print("== UUCP jobs queued (spool/)")
    jobs = 0
    spool = os.path.join(site, "spool")
    for cfile in files_under(spool):
        if os.sep + "C" + os.sep not in cfile[len(spool):]:
            continue
        system = os.path.relpath(cfile, spool).split(os.sep)[0]
        sends = [l.split() for l in open(cfile, encoding="latin-1").read().splitlines()
                 if l.startswith("S ")]
        files = {}
        for f in sends:
            if len(f) >= 3:
                files[f[2][:2]] = local_name(site, system, f[1])
        try:
            command = [l[2:] for l in open(files["X."], encoding="latin-1").read().splitlines()
                       if l.startswith("C ")][0]
            text = open(files["D."], encoding="latin-1").read(65536)
        except (KeyError, OSError, IndexError):
            print(f"  {os.path.relpath(cfile, site)}: incomplete job")
            continue
        jobs += 1
        print(f"  {system}!{command}")
        ctype = header(text, "Content-Type")
        charset = f"   [{ctype.split('charset=')[1].split(';')[0]}]" if "charset=" in ctype else ""
        if text.startswith("Path: "):
            print(f"      {header(text, 'Newsgroups')}: \"{header(text, 'Subject')}\"{charset}")
        else:
            print(f"      to {header(text, 'To')}: \"{header(text, 'Subject')}\"{charset}")
    if jobs == 0:
        print("  (none)")

    print("== Bounces")
    for m in bounces:
        print(f"  to {m['to']} ({m['dest']}): {m['subject']}")
    if not bounces:
        print("  (none)")

    print("== Statistics")
    for l in run:
        if "byte Mail in" in l or " received, " in l:
            print("  " + l)

    print("== Notify netmail")
    for m in notify:
        print(f"  to {m['to']} ({m['dest']}): {m['subject']}")
        for l in m["body"]:
            print("    " + l)
    if not notify:
        print("  (none)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
