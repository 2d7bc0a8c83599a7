#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Whole-run benchmark: kestra over a site of 2,000 mails, 2,000 articles and packets of 2,000
netmails and 2,000 echomails, next to cat of the same bytes (and cat plus rm for -k).

Usage: whole_bench.py BINDIR WORKDIR [COUNT]   (bench/whole_bench.sh builds and calls it)

The site is the sample site (examples/sample) with its traffic multiplied: the neighbour "hub"
queues COUNT rmail jobs and COUNT articles in plain "#! rnews" batches of 100; the Fido system
leaves COUNT netmails to an Internet address and COUNT echomails in packets of 200 messages,
listed in a flow file. "kestra -k toss" and "kestra -k scan" run once each; every figure is
the wall time of one run and the peak resident size of the process.
"""
import os
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
PER_PACKET = 200
PER_BATCH = 100

BODY = ("This line is here to give the message a body of ordinary size, the way people write.\n"
        * 12)


def mail(i):
    return (f"From alice@hub.example.com Tue Dec 15 09:12:44 2026\n"
            f"Received: by hub.example.com; Tue, 15 Dec 2026 09:12:44 +0100\n"
            f"From: Alice Example <alice@hub.example.com>\n"
            f"To: {'john' if i % 2 else 'jane'}@gate.example.org\n"
            f"Subject: Benchmark mail {i}\n"
            f"Date: Tue, 15 Dec 2026 09:12:40 +0100\n"
            f"Message-ID: <bm{i}.20261215@hub.example.com>\n"
            f"MIME-Version: 1.0\nContent-Type: text/plain; charset=ISO-8859-1\n"
            f"Content-Transfer-Encoding: 8bit\n\nHello number {i},\n\n{BODY}\nAlice\n").encode()


def article(i):
    return (f"Path: hub.example.com!not-for-mail\n"
            f"From: Bob Reader <bob@hub.example.com>\n"
            f"Newsgroups: comp.os.linux.misc\n"
            f"Subject: Benchmark article {i}\n"
            f"Date: Tue, 15 Dec 2026 10:01:02 +0100\n"
            f"Message-ID: <ba{i}.20261215@hub.example.com>\n\n{BODY}\nBob\n").encode()


def packet_header():
    h = struct.pack("<12H", 1, 5, 2026, 11, 15, 10, 0, 0, 0, 2, 240, 240)
    h += bytes([0xFE, 1]) + b"\0" * 8 + struct.pack("<3H", 2, 2, 0)
    h += struct.pack("<H", 0x0100) + bytes([0, 7]) + struct.pack("<5H", 0x0001, 2, 2, 0, 0)
    return h + b"\0" * 4


def fido_message(i, echo):
    attr = 0 if echo else 0x0001
    head = struct.pack("<7H", 2, 7, 5, 240, 240, attr, 0) + b"15 Dec 26  10:00:00\0"
    body = BODY.replace("\n", "\r")
    if echo:
        text = (f"AREA:COMP.OS.LINUX.MISC\r\x01MSGID: 2:240/7 {0x10000000 + i:08x}\r{body}"
                f"--- bench\r * Origin: Jane's point (2:240/7)\rSEEN-BY: 240/1 5\r")
        names = ("All", "Jane Roe", f"Benchmark echo {i}")
    else:
        text = (f"\x01INTL 2:240/5 2:240/7\r\x01MSGID: 2:240/7 {0x20000000 + i:08x}\r"
                f"Hello Alice,\r\r{body}")
        names = ("alice@hub.example.com", "Jane Roe", f"Benchmark netmail {i}")
    return head + b"".join(n.encode("cp437") + b"\0" for n in names) + text.encode("cp437") + b"\0"


def lay_site(bindir, site, count):
    subprocess.run(["bash", os.path.join(HERE, "..", "scripts", "sample-site.sh"), bindir, site],
                   check=True, capture_output=True)
    # Only the generated traffic: clear what the sample laid.
    for d in ("spool", "out", "in"):
        shutil.rmtree(os.path.join(site, d))
        os.makedirs(os.path.join(site, d))
    stage = os.path.join(site, "tmp", "stage")
    os.makedirs(stage)
    canon = []
    for i in range(count):
        n = f"{i:04d}"
        open(f"{stage}/D.hubA{n}", "wb").write(mail(i))
        open(f"{stage}/X.hubX{n}", "w").write(f"U uucp hub\nF D.hubA{n}\nC rmail "
                                             f"{'john' if i % 2 else 'jane'}\n")
        canon += [f"D.hubA{n}", f"X.hubX{n}"]
    for b in range(0, count, PER_BATCH):
        n = f"{b // PER_BATCH:04d}"
        with open(f"{stage}/D.hubB{n}", "wb") as f:
            for i in range(b, min(count, b + PER_BATCH)):
                a = article(i)
                f.write(b"#! rnews %d\n" % len(a) + a)
        open(f"{stage}/X.hubY{n}", "w").write(f"U news hub\nF D.hubB{n}\nC rnews\n")
        canon += [f"D.hubB{n}", f"X.hubY{n}"]
    spool = os.path.join(site, "spool")
    names = subprocess.run([os.path.join(site, "tovak"), "-d", spool, "-i", "hub", *canon],
                           check=True, capture_output=True, text=True).stdout.split("\n")
    for c, local in zip(canon, names):
        os.makedirs(os.path.dirname(os.path.join(spool, local)), exist_ok=True)
        os.rename(f"{stage}/{c}", os.path.join(spool, local))
    os.rmdir(stage)
    # The Fido side: packets of PER_PACKET messages listed in the gateway's flow file.
    mail_dir = os.path.join(site, "fido", "pkt")
    msgs = [fido_message(i, False) for i in range(count)] + \
           [fido_message(i, True) for i in range(count)]
    flow = []
    for p in range(0, len(msgs), PER_PACKET):
        path = os.path.join(mail_dir, f"{0x30000000 + p:08x}.pkt")
        open(path, "wb").write(packet_header() + b"".join(msgs[p:p + PER_PACKET]) + b"\0\0")
        flow.append("^" + path)
    open(os.path.join(site, "out", "00f00005.flo"), "w").write("\n".join(flow) + "\n")
    return [os.path.join(r, n) for r, _, ns in os.walk(spool) for n in ns], \
           [f[1:] for f in flow]


def measure(args, cwd="/", env=None):
    """Wall seconds and peak resident kilobytes of one run, as /usr/bin/time reports them
    (a child forked from this interpreter would count the interpreter's pages)."""
    report = os.path.join(cwd if cwd != "/" else os.environ.get("TMPDIR", "/tmp"),
                          f"whole_bench.{os.getpid()}.time")
    r = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%e %M", *args], cwd=cwd, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        sys.exit(f"{args[0]} exited with {r.returncode}")
    took, rss = open(report).read().split()[-2:]
    os.remove(report)
    return float(took), int(rss)


def baseline(files, work, remove):
    """cat of the same files (from a copy when they are to be removed afterwards)."""
    if remove:
        copy = os.path.join(work, "copy")
        shutil.rmtree(copy, ignore_errors=True)
        os.makedirs(copy)
        listed = []
        for n, f in enumerate(files):
            listed.append(os.path.join(copy, str(n)))
            shutil.copyfile(f, listed[-1])
        files = listed
    script = 'cat "$@" >/dev/null' + (' && rm -f "$@"' if remove else "")
    return measure(["sh", "-c", script, "sh", *files])


def main():
    bindir, work = sys.argv[1], os.path.abspath(sys.argv[2])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    site = os.path.join(work, "site")
    spool_files, packets = lay_site(bindir, site, count)
    env = dict(os.environ, TMP=os.path.join(site, "tmp"))
    kestra = os.path.join(site, "kestra")
    toss_bytes = sum(os.path.getsize(f) for f in spool_files)
    scan_bytes = sum(os.path.getsize(f) for f in packets)
    rows = []
    for direction, files, nbytes, words in (("toss", spool_files, toss_bytes, ["-k", "toss"]),
                                            ("scan", packets, scan_bytes, ["-k", "scan"])):
        cat = baseline(files, work, False)
        catrm = baseline(files, work, True)
        run = measure([kestra, *words], env=env)
        msgs = 2 * count
        rows.append((direction, msgs, nbytes, run, cat, catrm))
    log = open(os.path.join(site, "kestra.log"), encoding="latin-1").read()
    print(f"site: {count} mails, {count} articles (batches of {PER_BATCH}); "
          f"{count} netmails, {count} echomails (packets of {PER_PACKET})")
    print(f"{'run':<12}{'msgs':>7}{'MB':>8}{'seconds':>9}{'msgs/s':>9}{'MB/s':>8}{'peak RSS':>10}")
    for direction, msgs, nbytes, run, cat, catrm in rows:
        mb = nbytes / 1e6
        for name, (sec, rss) in ((f"kestra {direction}", run), ("  cat", cat),
                                 ("  cat+rm", catrm)):
            rate = f"{msgs / sec:9.0f}" if name.startswith("kestra") else f"{'':>9}"
            print(f"{name:<12}{msgs:>7}{mb:8.2f}{sec:9.3f}{rate}{mb / sec:8.1f}{rss / 1024:8.1f}MB")
    for line in log.splitlines():
        if " received, " in line or "byte Mail in" in line:
            print("log: " + line.split("KS", 1)[1].strip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
