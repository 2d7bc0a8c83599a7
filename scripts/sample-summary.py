#!/usr/bin/env python3
"""Prints what a gateway run did on a site, the way a sysop reads it at a glance.

Usage: sample-summary.py SITE
Reads SITE/in (the packets written for the Fido system), SITE/spool (the UUCP jobs queued)
and SITE/kestra.log (statistics line and notify texts of the last run).
"""
import os
import struct
import sys


def cstr(data, pos):
    end = data.index(b"\0", pos)
    return data[pos:end].decode("cp437", "replace"), end + 1


def read_packet(path):
    """The packet header and its messages; raises ValueError on a damaged packet."""
    data = open(path, "rb").read()
    if len(data) < 60:
        raise ValueError("shorter than a packet header")
    w = struct.unpack_from("<13H", data, 0)
    head = {"orig": f"{w[2]}:{w[10]}/{w[0]}", "dest": f"{w[3]}:{w[11]}/{w[1]}"}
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
        lines = text.replace("\r\n", "\r").split("\r")
        m = {"from": frm, "to": to, "subject": subj, "area": None, "attr": attr,
             "orig": f"{onet}/{on}", "dest": f"{dnet}/{dn}", "body": [], "kludges": {}}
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


def header(text, name):
    for line in text.split("\n"):
        if line == "":
            break
        if line.lower().startswith(name.lower() + ":"):
            return line.split(":", 1)[1].strip()
    return ""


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
            where = f"area {m['area']}" if m["area"] else "netmail"
            print(f"    {where}: {m['from']} ({m['orig']}) -> {m['to']} ({m['dest']})")
            print(f"      subject: {m['subject']}")
            body = [l for l in m["body"] if l.strip()]
            if body and ("Posting not allowed" in "\n".join(body)
                         or "had errors" in "\n".join(body)):
                bounces.append(m)
            if m["subject"] == "Important messages from UUCP":
                notify.append(m)
    if not pkts:
        print("  (none)")

    print("== UUCP jobs queued (spool/)")
    jobs = 0
    for path in files_under(os.path.join(site, "spool")):
        try:
            text = open(path, encoding="latin-1").read()
        except OSError:
            continue
        rel = os.path.relpath(path, site)
        if text.startswith("From ") or text.startswith("Path: "):
            jobs += 1
            if text.startswith("Path: "):
                print(f"  news  {rel}: {header(text, 'Newsgroups')}  \"{header(text, 'Subject')}\"")
            else:
                print(f"  mail  {rel}: to {header(text, 'To')}  \"{header(text, 'Subject')}\"")
        elif "\nC " in "\n" + text and ("\nU " in "\n" + text):
            cmd = [l[2:] for l in text.splitlines() if l.startswith("C ")][0]
            print(f"  job   {rel}: C {cmd}")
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
