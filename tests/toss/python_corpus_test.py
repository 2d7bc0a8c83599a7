#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Python's own test mails (Debian's libpython3.11-testsuite, test_email/data/msg_*.txt) through
`kestra -k toss`, one rmail job and one run per mail, judged twice:

- crashmail, the Fido system Tonode with CHECKPKTDEST, tosses every packet without refusing
  one or filing a message as bad;
- a reader of our own checks each netmail against python's email package reading the same mail:
  control lines only at line starts, text valid in its CHRS (UTF-8 here, so every byte is
  checked), no line of a base64 or quoted-printable part left encoded, every attachment a file
  byte-identical to python's decoding under the name the mail gives it, and the date field
  with its TZUTC line stating the moment of the Date header.

The mails are read from the installed package, never copied into the tree. Mails known not to
come out clean are listed in KNOWN with the reason; any other fault fails the test, and so
does a known one that has become clean (the list must shrink with the code).

Usage: python_corpus_test.py BINDIR WORKDIR. Exit 77 when a peer is missing (outside CI).
"""
import email
import email.policy
import email.utils
import glob
import os
import re
import shutil
import struct
import subprocess
import sys

# Mails that still do not come out clean, and why (see the issue note).
KNOWN = {
}

UPLINK = "uplink"


def peers_or_skip(corpus):
    missing = [p for p in ("crashmail",) if shutil.which(p) is None]
    if not corpus:
        missing.append("libpython3.11-testsuite")
    if missing:
        print("missing peers:", ", ".join(missing))
        sys.exit(1 if os.environ.get("CI") == "true" else 77)


def packets_of(path):
    """The messages of one packet: dicts of attr, date, to, from, subject, text (bytes)."""
    b = open(path, "rb").read()
    pos = 58
    out = []
    while pos + 2 <= len(b) and struct.unpack_from("<H", b, pos)[0] == 2:
        attr = struct.unpack_from("<H", b, pos + 10)[0]
        pos += 14
        fields = []
        for _ in range(5):
            end = b.index(b"\0", pos)
            fields.append(b[pos:end])
            pos = end + 1
        out.append({"attr": attr, "date": fields[0], "to": fields[1], "from": fields[2],
                    "subject": fields[3], "text": fields[4]})
    return out


def safe_name(name):
    """The file name the gateway gives a part's name (its last path component, blanks and
    control bytes as "_"), in UTF-8 bytes."""
    name = re.split(r"[/\\]", name)[-1]
    b = name.encode("utf-8", "replace")
    return bytes(0x5F if c <= 0x20 or c == 0x7F else c for c in b)


def leaf_parts(msg):
    for part in msg.walk():
        if part.is_multipart():
            continue
        yield part


def judge_mail(name, raw, msgs, attachdir):
    """The faults of one mail's netmail; empty when clean."""
    faults = []
    mail = email.message_from_bytes(raw, policy=email.policy.compat32)
    main = [m for m in msgs if not m["attr"] & 0x10]
    files = [m for m in msgs if m["attr"] & 0x10]
    if len(main) != 1:
        return [f"{len(main)} netmails"]
    text = main[0]["text"]

    # Control lines only at line starts.
    for i, c in enumerate(text):
        if c == 1 and i > 0 and text[i - 1] != 0x0D:
            faults.append(f"kludge inside a line at {i}: {text[max(0, i - 30):i + 20]!r}")
            break
    if b"\x01CHRS: UTF-8 4\r" not in text:
        faults.append("no CHRS UTF-8 line")
    body = b"\r".join(l for l in text.split(b"\r") if not l.startswith(b"\x01"))
    try:
        decoded = body.decode("utf-8")
        bad = [c for c in decoded if (ord(c) < 0x20 and c not in "\r\t\f") or 0x7F <= ord(c) < 0xA0]
        if bad:
            faults.append(f"control characters in the text: {sorted(set(bad))!r}")
    except UnicodeDecodeError as e:
        faults.append(f"text is not UTF-8: {body[max(0, e.start - 20):e.end + 20]!r}")
    for field in ("from", "to", "subject"):
        if any(c < 0x20 for c in main[0][field]):
            faults.append(f"control byte in the {field} field")

    # No part left encoded.
    lines = set(l.strip() for l in text.split(b"\r"))
    for part in leaf_parts(mail):
        cte = (part.get("Content-Transfer-Encoding") or "").strip().lower()
        if cte not in ("base64", "quoted-printable"):
            continue
        payload = part.get_payload(decode=False)
        if not isinstance(payload, str):
            continue
        for l in payload.splitlines():
            l = l.strip()
            if len(l) < 16 or (cte == "quoted-printable" and not re.search(r"=[0-9A-F]{2}|=$", l)):
                continue
            if l.encode("latin-1", "replace") in lines:
                faults.append(f"{cte} line left encoded: {l[:40]}")
                break

    # Attachments: each base64 part that is no text is a file, byte-exact, under its name.
    attached = {}
    for m in files:
        path = os.path.join(attachdir, m["subject"].decode("latin-1").encode("latin-1").decode(
            "utf-8", "surrogateescape"))
        if os.path.exists(path):
            attached[m["subject"]] = open(path, "rb").read()
        else:
            faults.append(f"announced file missing: {m['subject']!r}")
    for part in leaf_parts(mail):
        cte = (part.get("Content-Transfer-Encoding") or "").strip().lower()
        maintype = part.get_content_maintype()
        if cte != "base64" or maintype in ("text", "message", "multipart"):
            continue
        data = part.get_payload(decode=True)
        fn = part.get_filename()
        want = safe_name(fn) if fn else b"attachment.bin"
        stem, dot, ext = want.rpartition(b".")
        same = [s for s, d in attached.items() if d == data]
        if not same:
            faults.append(f"attachment {fn!r} ({len(data)} bytes) not decoded")
            continue
        if not any(s == want or (dot and s.startswith(stem + b"-") and s.endswith(b"." + ext))
                   for s in same):
            faults.append(f"attachment {fn!r} named {same[0]!r}")

    # The date field and TZUTC state the moment of the Date header.
    date = mail.get("Date")
    parsed = email.utils.parsedate_tz(date) if date else None
    if parsed and parsed[9] is not None:
        y, mo, d, h, mi, s = parsed[:6]
        months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
        want_date = f"{d:02d} {months[mo - 1]} {y % 100:02d}  {h:02d}:{mi:02d}:{s:02d}".encode()
        off = parsed[9] // 60
        want_tz = ("-" if off < 0 else "") + f"{abs(off) // 60:02d}{abs(off) % 60:02d}"
        if main[0]["date"] != want_date:
            faults.append(f"date {main[0]['date']!r}, the header says {want_date!r}")
        if f"\x01TZUTC: {want_tz}\r".encode() not in text:
            m = re.search(rb"\x01TZUTC: ([^\r]*)", text)
            faults.append(f"TZUTC {m.group(1) if m else None!r}, the header says {want_tz}")
    return faults


def main():
    bindir, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    corpus = sorted(glob.glob("/usr/lib/python3*/test/test_email/data/msg_*.txt"))
    peers_or_skip(corpus)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # crashmail cuts long paths: its site lies in a short directory.
    judge = os.path.join("/tmp", f"kcorpus-{os.getpid()}")
    shutil.rmtree(judge, ignore_errors=True)
    for d in ("in", "out", "tmp", "pkt", "net", "bad", "areas"):
        os.makedirs(os.path.join(judge, d))
    inbound = os.path.join(work, "inbound")
    os.makedirs(inbound)

    results = {}
    for n, path in enumerate(corpus):
        name = os.path.basename(path)
        raw = open(path, "rb").read()
        attachdir = os.path.join(work, "attach", name)
        spool = os.path.join(work, "spool", UPLINK)
        os.makedirs(attachdir)
        os.makedirs(spool, exist_ok=True)
        cfgfile = os.path.join(work, "kestra.cfg")
        open(cfgfile, "w").write(
            "Nodename gw\nDomain dom\nUUCP-Uplink uplink\nTonode 2:240/1\nUUCPaddr 2:240/5\n"
            f"UUCPname Gateway\nInbound {inbound}\nOutbound {work}/out\nSpoolDir {work}/spool\n"
            f"UUCPTruenames yes\nLogfile {work}/kestra.log\nLoglevel 5\nAttachDir {attachdir}\n"
            "AttachInbound yes\nFidoCharset UTF-8\nFidoUser joe Joe_Fido 2:240/7\n")
        seq = f"{n:04d}"
        open(os.path.join(spool, f"D.uplinkA{seq}"), "wb").write(
            b"From sender@example.org Tue Dec 15 10:00:00 2026 remote from uplink\n" + raw)
        open(os.path.join(spool, f"X.uplinkX{seq}"), "w").write(
            f"U uucp uplink\nF D.uplinkA{seq}\nI D.uplinkA{seq}\nC rmail joe\n")
        before = set(os.listdir(inbound))
        # Several corpus mails share a Message-ID: each is judged as a mail of its own, so the
        # record of gated messages (which would take it for a duplicate) starts empty.
        if os.path.exists(os.path.join(work, "kestra.gated")):
            os.remove(os.path.join(work, "kestra.gated"))
        env = dict(os.environ, TMP=work, TZ="CET-1CEST,M3.5.0,M10.5.0/3", KESTRAOPT="")
        r = subprocess.run([os.path.join(bindir, "kestra"), "-k", "-c", cfgfile, "toss"],
                           env=env, cwd=work, capture_output=True)
        new = sorted(set(os.listdir(inbound)) - before)
        msgs = []
        for p in new:
            msgs += packets_of(os.path.join(inbound, p))
            shutil.copy(os.path.join(inbound, p), os.path.join(judge, "in", p))
        faults = [] if r.returncode == 0 else [f"kestra exit {r.returncode}"]
        faults += judge_mail(name, raw, msgs, attachdir)
        results[name] = faults

    prefs = ['SYSOP "Judge"', "AKA 2:240/1"]
    for kw, d in (("INBOUND", "in"), ("OUTBOUND", "out"), ("TEMPDIR", "tmp"),
                  ("CREATEPKTDIR", "tmp"), ("PACKETDIR", "pkt"), ("LOGFILE", "log")):
        prefs.append(f'{kw} "{judge}/{d}"')
    prefs += ["LOGLEVEL 6", f'DUPEFILE "{judge}/dupes" 200', "DUPEMODE BAD", "NOROUTE",
              "IMPORTEMPTYNETMAIL", "CHECKPKTDEST", 'NODE 2:240/5 "" "" AUTOADD',
              f'NETMAIL "NETMAIL" 2:240/1 MSG "{judge}/net"',
              f'AREA "BAD" 2:240/1 MSG "{judge}/bad"',
              f'AREA "DEFAULT" 2:240/1 MSG "{judge}/areas/%a"']
    open(os.path.join(judge, "prefs"), "w").write("\n".join(prefs) + "\n")
    subprocess.run(["crashmail", "SETTINGS", os.path.join(judge, "prefs"), "TOSS"],
                   capture_output=True)
    refused = [p for p in os.listdir(os.path.join(judge, "in"))]
    bad = [p for p in os.listdir(os.path.join(judge, "bad")) if p.endswith(".msg")]
    log = open(os.path.join(judge, "log"), encoding="latin-1").read()
    shutil.rmtree(judge, ignore_errors=True)

    ok = True
    if refused or bad:
        print(f"crashmail refused {refused} and filed {len(bad)} bad messages:\n{log}")
        ok = False
    clean = [n for n, f in results.items() if not f]
    print(f"{len(clean)} of {len(results)} mails clean")
    for n, f in results.items():
        if f and n not in KNOWN:
            ok = False
            print(f"FAULT {n}: " + "; ".join(f))
        elif f:
            print(f"known {n} ({KNOWN[n]}): " + "; ".join(f))
        elif n in KNOWN:
            ok = False
            print(f"CLEAN NOW {n}: remove it from KNOWN")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
