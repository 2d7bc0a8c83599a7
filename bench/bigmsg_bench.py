#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Peak memory of one large message: `kestra -k toss` over a spool that holds a single mail of
SIZE MB (a short text and a Base64 attachment of 90 % of it) or a single article of SIZE MB,
next to cat of the same bytes.

Usage: bigmsg_bench.py BINDIR WORKDIR [SIZE_MB]   (bench/bigmsg_bench.sh builds and calls it)

BINDIR holds kestra and tovak (a release build). The site is the sample site
(examples/sample) with its spool cleared; every figure is one run: wall seconds, CPU seconds
(user + system) and the peak resident size of the process as /usr/bin/time reports it.
"""
import base64
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import whole_bench  # noqa: E402  (the sample site and its layout)

TEXT_LINE = b"This line is here to give the message a body of ordinary size, the way people write.\n"


def text_of(size):
    return TEXT_LINE * (size // len(TEXT_LINE) + 1)


def big_mail(size):
    raw = os.urandom(int(size * 0.9 * 3 / 4))
    encoded = base64.encodebytes(raw)  # lines of 76 characters
    text = TEXT_LINE * (max(size - len(encoded), 1024) // len(TEXT_LINE) + 1)
    return (b"From alice@hub.example.com Tue Dec 15 09:12:44 2026\n"
            b"From: Alice Example <alice@hub.example.com>\nTo: john@gate.example.org\n"
            b"Subject: A large mail\nDate: Tue, 15 Dec 2026 09:12:40 +0100\n"
            b"Message-ID: <big1.20261215@hub.example.com>\nMIME-Version: 1.0\n"
            b"Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\n"
            b"Content-Type: text/plain; charset=us-ascii\n\n" + text +
            b"--b1\nContent-Type: application/octet-stream; name=\"big.bin\"\n"
            b"Content-Transfer-Encoding: base64\n\n" + encoded + b"--b1--\n")


def big_article(size):
    a = (b"Path: hub.example.com!not-for-mail\nFrom: Bob Reader <bob@hub.example.com>\n"
         b"Newsgroups: comp.os.linux.misc\nSubject: A large article\n"
         b"Date: Tue, 15 Dec 2026 10:01:02 +0100\n"
         b"Message-ID: <bigart1.20261215@hub.example.com>\n\n" + text_of(size)[:size])
    return b"#! rnews %d\n" % len(a) + a


def lay_site(bindir, site, data, command):
    subprocess.run(["bash", os.path.join(whole_bench.HERE, "..", "scripts", "sample-site.sh"),
                    bindir, site], check=True, capture_output=True)
    for d in ("spool", "out", "in"):
        shutil.rmtree(os.path.join(site, d))
        os.makedirs(os.path.join(site, d))
    spool = os.path.join(site, "spool")
    canon = ["D.hubA0001", "X.hubX0001"]
    names = subprocess.run([os.path.join(site, "tovak"), "-d", spool, "-i", "hub", *canon],
                           check=True, capture_output=True, text=True).stdout.split("\n")
    contents = [data, f"U uucp hub\nF D.hubA0001\nC {command}\n".encode()]
    paths = []
    for local, body in zip(names, contents):
        path = os.path.join(spool, local)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "wb").write(body)
        paths.append(path)
    return paths[0]


def measure(args, env=None):
    report = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"bigmsg_bench.{os.getpid()}.time")
    r = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%e %U %S %M", *args], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        sys.exit(f"{args[0]} exited with {r.returncode}")
    wall, user, system, rss = open(report).read().split()[-4:]
    os.remove(report)
    return float(wall), float(user) + float(system), int(rss)


def main():
    bindir, work = sys.argv[1], os.path.abspath(sys.argv[2])
    size = int(float(sys.argv[3]) * 1e6) if len(sys.argv) > 3 else 100 * 1000 * 1000
    print(f"{'run':<26}{'MB':>8}{'wall s':>9}{'CPU s':>8}{'peak RSS':>11}")
    for kind, make, command in (("mail", big_mail, "rmail john"),
                                ("article", big_article, "rnews")):
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        site = os.path.join(work, "site")
        data = make(size)
        path = lay_site(bindir, site, data, command)
        mb = len(data) / 1e6
        cat = measure(["cat", path])
        tmp = os.path.join(site, "tmp")
        os.makedirs(tmp, exist_ok=True)
        env = dict(os.environ, TMP=tmp)
        run = measure([os.path.join(site, "kestra"), "-k", "toss"], env=env)
        out = sum(os.path.getsize(os.path.join(r, n))
                  for r, _, ns in os.walk(os.path.join(site, "in")) for n in ns)
        for name, (wall, cpu, rss) in ((f"kestra toss, one {kind}", run), ("  cat", cat)):
            print(f"{name:<26}{mb:8.1f}{wall:9.2f}{cpu:8.2f}{rss / 1024:9.1f}MB")
        print(f"  (Inbound after the run: {out / 1e6:.1f} MB)")
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
