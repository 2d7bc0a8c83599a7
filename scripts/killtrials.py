#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Kill trials: `kestra -k scan` and `kestra -k toss` are killed (SIGKILL) at random moments and
then run to the end; afterwards nothing may be lost, sent twice, torn or left behind.

Usage: killtrials.py BINDIR WORKDIR [TRIALS] [COUNT] [SEED] [DIRECTIONS] [--leftovers-told]
                    [--full-disk LEVELS]
  BINDIR  holds kestra, tovak and skeltrip (a release build for the figures, build/test in CI)
  TRIALS  trials per direction (default 100); each kills 1 to 3 runs, then lets one finish
  COUNT   messages of each kind (default 100): mails, articles, netmails, echomails
  DIRECTIONS  "scan,toss" (default), or one of them
  --leftovers-told  leftovers are counted and told, but fail nothing
  --full-disk LEVELS  after the kill trials, LEVELS full-disk trials per direction (needs root):
              the site lies on a tmpfs whose size leaves room for a part of the run's output
              (LEVELS parts evenly between none and all of it), the run goes as far as it can,
              then the tmpfs is grown (space freed) and the run completed

The site is the benchmark's (bench/whole_bench.py), laid once and copied for every trial.
Scan: every netmail and echomail must be in exactly one published UUCP job, whole, and no
staged file, unpublished data or execute file, or packet may remain. Toss: every mail and
article must be in exactly one packet message in Inbound, and no job or .tmp packet may
remain. Prints one summary line per direction; exits 1 when any count is not zero.
"""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "bench"))
import whole_bench  # noqa: E402


def run_killed(kestra, words, env, delay):
    """Starts kestra and kills it after delay seconds; True when it ended by itself first."""
    p = subprocess.Popen([kestra, *words], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    try:
        p.wait(timeout=delay)
        return p.returncode == 0
    except subprocess.TimeoutExpired:
        p.send_signal(signal.SIGKILL)
        p.wait()
        return False


def run_to_end(kestra, words, env):
    r = subprocess.run([kestra, *words], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=600)
    return r.returncode


def spool_jobs(site):
    """Published jobs of the neighbour: {data path: command}, and every file of the spool."""
    spool = os.path.join(site, "spool")
    files = [os.path.join(r, n) for r, _, ns in os.walk(spool) for n in ns]
    commands = [f for f in files if os.path.basename(os.path.dirname(f)) == "C"]
    sent = []
    for c in commands:
        for line in open(c, encoding="latin-1"):
            if line.startswith("S "):
                sent.append(line.split()[1])
    local = []
    if sent:
        out = subprocess.run([os.path.join(site, "tovak"), "-d", spool, "-i", "hub", *sent],
                             check=True, capture_output=True, text=True).stdout.split("\n")
        local = [os.path.join(spool, n) for n in out[:len(sent)]]
    return commands, local, files


def check_scan(site, count, before):
    commands, named, files = spool_jobs(site)
    ids, torn = [], 0
    for path in named:
        data = open(path, "rb").read()
        if data.startswith(b"U daemon"):
            continue  # the execute file
        found = re.findall(rb"^Message-ID: (\S+)", data, re.M | re.I)
        ids += found
        if data.count(b"This line is here to give") < 12:
            torn += 1
    want = 2 * count
    lost = want - len(set(ids))
    dups = len(ids) - len(set(ids))
    # The toss side's jobs lie in the same spool: what was there before is no leftover.
    named_set = set(named) | set(commands) | set(os.path.join(site, f) for f in before)
    left = [f for f in files if f not in named_set]
    left += [f for f in os.listdir(os.path.join(site, "in")) if f.lower().endswith(".tmp")]
    left += [f for f in os.listdir(os.path.join(site, "fido", "pkt")) if f.startswith("3")]
    left += os.listdir(os.path.join(site, "out"))
    return lost, dups, torn, left


def packet_messages(path):
    """(area, MSGID) of every gated message of a packet (subject "Benchmark ..."), and whether
    the packet ends as it should."""
    data = open(path, "rb").read()
    pos, found = 58, []
    while pos + 2 <= len(data):
        if data[pos:pos + 2] == b"\0\0":
            return found, True
        pos += 34
        fields = []
        for _ in range(4):  # to, from, subject, text
            end = data.find(b"\0", pos)
            if end < 0:
                return found, False
            fields.append(data[pos:end])
            pos = end + 1
        subject, text = fields[2], fields[3]
        if not subject.startswith(b"Benchmark"):
            continue
        area = re.match(rb"AREA:(\S+)", text)
        msgid = re.search(rb"\x01MSGID: ([^\r]+)", text)
        found.append((area.group(1) if area else b"", msgid.group(1) if msgid else subject))
    return found, False


def check_toss(site, count, before):
    inbound = os.path.join(site, "in")
    msgs, torn = [], 0
    for name in os.listdir(inbound):
        if not name.lower().endswith(".pkt"):
            continue
        found, whole = packet_messages(os.path.join(inbound, name))
        msgs += found
        torn += not whole
    want = 2 * count
    lost = max(0, want - len(set(msgs)))
    dups = len(msgs) - len(set(msgs))
    left = [os.path.join(site, f) for f in before if os.path.exists(os.path.join(site, f))]
    left += [n for n in os.listdir(inbound) if n.lower().endswith(".tmp")]
    left += [n for n in os.listdir(os.path.join(site, "spool", "hub")) if n.startswith(".kestra")]
    return lost, dups, torn, left


def fresh_site(template, site):
    """A copy of the template whose configuration and flow file name the copy's own files."""
    shutil.rmtree(site, ignore_errors=True)
    shutil.copytree(template, site, symlinks=True)
    for name in ("kestra.cfg", os.path.join("out", "00f00005.flo")):
        path = os.path.join(site, name)
        text = open(path, encoding="latin-1").read()
        open(path, "w", encoding="latin-1").write(text.replace(template + "/", site + "/"))


def tree_bytes(path):
    return sum(os.path.getsize(os.path.join(r, n)) for r, _, ns in os.walk(path) for n in ns
               if not os.path.islink(os.path.join(r, n)))


def inputs_left(site, direction, before):
    """True when a run left input for the next one (the full disk stopped it)."""
    if direction == "toss":
        return any(os.path.exists(os.path.join(site, f)) for f in before)
    unarc = os.path.join(site, "kestra.unarc")
    return bool(os.listdir(os.path.join(site, "fido", "pkt")) or os.listdir(os.path.join(site, "out"))
                or (os.path.isdir(unarc) and os.listdir(unarc)))


def full_disk_trials(template, work, direction, check, count, before, levels):
    """Full-disk trials of one direction; the totals (lost, duplicates, torn, leftovers) and
    whether every trial passed."""
    words = ["-k", direction]
    # The output of one undisturbed run gives the sizes: room for a part of it is left.
    plain = os.path.join(work, "site")
    fresh_site(template, plain)
    env = dict(os.environ, TMP=os.path.join(plain, "tmp"))
    out_dir = os.path.join(plain, "in" if direction == "toss" else "spool")
    before_bytes = tree_bytes(out_dir)
    run_to_end(os.path.join(plain, "kestra"), words, env)
    output = max(4096, tree_bytes(out_dir) - before_bytes)
    mnt = os.path.join(work, "disk")
    os.makedirs(mnt, exist_ok=True)
    totals, ok, full = [0, 0, 0, 0], True, 0
    for level in range(levels):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512m", "tmpfs", mnt], check=True)
        try:
            site = os.path.join(mnt, "site")
            fresh_site(template, site)
            env = dict(os.environ, TMP=os.path.join(site, "tmp"))
            st = os.statvfs(mnt)
            used = (st.f_blocks - st.f_bfree) * st.f_frsize
            room = int(output * (level + 0.5) / levels)
            subprocess.run(["mount", "-o", f"remount,size={used + room}", mnt], check=True)
            first = run_to_end(os.path.join(site, "kestra"), words, env)
            full += inputs_left(site, direction, before)
            subprocess.run(["mount", "-o", "remount,size=512m", mnt], check=True)
            rc = run_to_end(os.path.join(site, "kestra"), words, env)
            lost, dups, torn, left = check(site, count, before)
            for i, v in enumerate((lost, dups, torn, len(left))):
                totals[i] += v
            if rc != 0 or lost or dups or torn or left:
                ok = False
                print(f"  {direction} full disk, room {room} bytes: rc={first}/{rc} lost={lost} "
                      f"dups={dups} torn={torn} left={left[:3]}", file=sys.stderr)
        finally:
            subprocess.run(["umount", mnt], check=True)
    print(f"{direction} full disk: {levels} trials ({full} first runs stopped by it), "
          f"rerun after space was freed: lost {totals[0]}, duplicates {totals[1]}, "
          f"torn {totals[2]}, leftovers {totals[3]}")
    return ok


def main():
    bindir, work = sys.argv[1], os.path.abspath(sys.argv[2])
    trials = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 25)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    template = os.path.join(work, "template")
    whole_bench.lay_site(os.path.abspath(bindir), template, count)
    spool = os.path.join(template, "spool")
    before = [os.path.relpath(os.path.join(r, n), template) for r, _, ns in os.walk(spool)
              for n in ns]
    directions = (sys.argv[6] if len(sys.argv) > 6 else "scan,toss").split(",")
    leftovers_fail = "--leftovers-told" not in sys.argv[7:]
    levels = 0
    if "--full-disk" in sys.argv[7:]:
        levels = int(sys.argv[sys.argv.index("--full-disk") + 1])
    failed = False
    for direction, check in (("scan", check_scan), ("toss", check_toss)):
        if direction not in directions:
            continue
        words = ["-k", direction]
        site = os.path.join(work, "site")
        # Undisturbed runs give the time scale of the kills (the shortest: the first one may
        # read a cold disk).
        env = dict(os.environ, TMP=os.path.join(site, "tmp"))
        spans = []
        for _ in range(3):
            fresh_site(template, site)
            start = time.monotonic()
            run_to_end(os.path.join(site, "kestra"), words, env)
            spans.append(time.monotonic() - start)
        span = max(0.05, min(spans))
        totals = [0, 0, 0, 0]
        kills = 0
        for _ in range(trials):
            fresh_site(template, site)
            kestra = os.path.join(site, "kestra")
            for _ in range(rng.randint(1, 3)):
                if run_killed(kestra, words, env, rng.uniform(0, span)):
                    break
                kills += 1
            rc = run_to_end(kestra, words, env)
            lost, dups, torn, left = check(site, count, before)
            for i, v in enumerate((lost, dups, torn, len(left))):
                totals[i] += v
            if rc != 0 or lost or dups or torn or (left and leftovers_fail):
                failed = True
                print(f"  {direction} trial: rc={rc} lost={lost} dups={dups} torn={torn} "
                      f"left={left[:3]}", file=sys.stderr)
        print(f"{direction}: {trials} trials, {kills} kills, run {span:.2f}s: lost {totals[0]}, "
              f"duplicates {totals[1]}, torn {totals[2]}, leftovers {totals[3]}")
        if levels and not full_disk_trials(template, work, direction, check, count, before,
                                           levels):
            failed = True
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
