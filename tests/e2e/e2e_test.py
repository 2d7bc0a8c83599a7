#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""End to end: the built programs on the sample site, judged by the real peers.

Usage: e2e_test.py BINDIR WORKDIR

1. scripts/sample-site.sh lays the site (UUCP jobs from the neighbour, a Fido outbound that
   crashmail made), and "kestra -k toss scan" runs from another working directory.
2. Everything toss wrote: a private crashmail tosses every packet, none goes bad, every
   message is imported where it belongs (netmail, the echo area).
3. Everything scan wrote: python's email package parses each mail and article without a
   defect, the real uudecode restores the attached file, exim -bS takes every mail for every
   recipient of its rmail job, and a private innd on a loopback port accepts every article.
4. A reply travels Internet -> Fido -> Internet: a Fido user answers the batched-SMTP mail and
   the news article (crashwrite with the REPLY of the messages crashmail imported), the Fido
   system tosses the answers into the gateway's outbound, "kestra -k scan" gates them, and
   the mail carries In-Reply-To and the article References of the original Message-IDs.

Exit 0 when everything holds, 1 on a failure, 77 when a peer is missing outside CI.
"""
import email
import email.policy
import email.utils
import atexit
import importlib.util
import os
import pwd
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
INN_BIN = "/usr/lib/news/bin"
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return cond


def run(args, **kw):
    kw.setdefault("capture_output", True)
    return subprocess.run(args, **kw)


def load_summary():
    spec = importlib.util.spec_from_file_location(
        "summary", os.path.join(SOURCE, "scripts", "sample-summary.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


summary = load_summary()


def require_peers():
    missing = [p for p in ("crashmail", "crashwrite", "uudecode", "exim", "setpriv", "gzip")
               if shutil.which(p) is None]
    missing += [p for p in ("innd", "ctlinnd", "makedbz")
                if not os.access(os.path.join(INN_BIN, p), os.X_OK)]
    if missing:
        if os.environ.get("CI") == "true":
            print("peers missing: " + " ".join(missing))
            sys.exit(1)
        print("SKIP: peers not installed: " + " ".join(missing))
        sys.exit(77)


# ---- Fido side ------------------------------------------------------------------------------

def stored_messages(folder):
    """The FTS-0001 stored messages crashmail left in a folder, in number order."""
    out = []
    if not os.path.isdir(folder):
        return out
    names = sorted((n for n in os.listdir(folder) if n.endswith(".msg")), key=lambda n: int(n[:-4]))
    for n in names:
        b = open(os.path.join(folder, n), "rb").read()
        # Names, subject and text read through the message's CHRS line.
        codec = summary.fido_codec(b[190:].split(b"\0")[0])
        field = lambda at, size: b[at:at + size].split(b"\0")[0].decode(codec, "replace")
        text = b[190:].split(b"\0")[0].decode(codec, "replace")
        kludges = {}
        for line in text.split("\r"):
            if line.startswith("\x01"):
                key, _, val = line[1:].partition(" ")
                kludges[key.rstrip(":")] = val
        w = lambda at: struct.unpack_from("<H", b, at)[0]
        dest = f"{w(176)}:{w(174)}/{w(166)}" + (f".{w(180)}" if w(180) else "")
        out.append({"from": field(0, 36), "to": field(36, 36), "subject": field(72, 72),
                    "text": text, "kludges": kludges, "dest": dest, "attr": w(186)})
    return out


def judge_toss(judge, packets):
    """A private crashmail, the Fido system 2:240/1 (Tonode) as a hub runs it: it tosses only
    packets addressed to itself. Its log."""
    for d in ("in", "out", "tmp", "pkt", "net", "bad", "areas"):
        os.makedirs(os.path.join(judge, d), exist_ok=True)
    prefs = ['SYSOP "Judge"', "AKA 2:240/1"]
    for kw, d in (("INBOUND", "in"), ("OUTBOUND", "out"), ("TEMPDIR", "tmp"),
                  ("CREATEPKTDIR", "tmp"), ("PACKETDIR", "pkt"), ("LOGFILE", "log"),
                  ("STATSFILE", "stats")):
        prefs.append(f'{kw} "{judge}/{d}"')
    prefs += ["LOGLEVEL 6", f'DUPEFILE "{judge}/dupes" 200', "DUPEMODE BAD", "NOROUTE",
              "IMPORTEMPTYNETMAIL", "CHECKPKTDEST", 'NODE 2:240/5 "" "" AUTOADD',
              f'NETMAIL "NETMAIL" 2:240/1 MSG "{judge}/net"',
              f'AREA "BAD" 2:240/1 MSG "{judge}/bad"',
              f'AREA "DEFAULT" 2:240/1 MSG "{judge}/areas/%a"']
    open(os.path.join(judge, "prefs"), "w").write("\n".join(prefs) + "\n")
    for p in packets:
        shutil.copy(p, os.path.join(judge, "in", os.path.basename(p)))
    r = run(["crashmail", "SETTINGS", os.path.join(judge, "prefs"), "TOSS"])
    check(r.returncode == 0, f"crashmail TOSS exit {r.returncode}")
    return open(os.path.join(judge, "log"), encoding="latin-1").read()


def fido_write(site, name, addr, text, *args):
    """One message of a Fido user into the site's Fido system inbound (crashwrite)."""
    f = os.path.join(site, "fido")
    path = os.path.join(f, "reply.txt")
    open(path, "w", encoding="latin-1").write(text)
    r = run(["crashwrite", "FROMNAME", name, "FROMADDR", addr, *args, "DIR", f + "/in",
             "PKTFROMADDR", addr, "PKTTOADDR", "2:240/1", "TEXT", path])
    check(r.returncode == 0, f"crashwrite: {r.stdout!r} {r.stderr!r}")
    time.sleep(1.1)  # crashwrite names its packets by the time of day


# ---- UUCP side ------------------------------------------------------------------------------

def uucp_jobs(site):
    """The jobs queued in the spool: (command file, command line, data text)."""
    jobs = []
    spool = os.path.join(site, "spool")
    for cfile in summary.files_under(spool):
        if os.sep + "C" + os.sep not in cfile[len(spool):]:
            continue
        system = os.path.relpath(cfile, spool).split(os.sep)[0]
        files = {}
        for line in open(cfile, encoding="latin-1").read().splitlines():
            f = line.split()
            if line.startswith("S ") and len(f) >= 3:
                files[f[2][:2]] = summary.local_name(site, system, f[1])
        check("D." in files and "X." in files, f"{cfile}: no data or execute file")
        if "D." not in files or "X." not in files:
            continue
        command = [l[2:] for l in open(files["X."], encoding="latin-1").read().splitlines()
                   if l.startswith("C ")]
        check(len(command) == 1, f"{files['X.']}: one C line")
        jobs.append((cfile, command[0] if command else "", open(files["D."], "rb").read()))
    return jobs


def check_rfc(name, raw, news):
    """python's email package parses the text without a defect; the headers a peer needs."""
    if not news:
        check(raw.startswith(b"From "), f"{name}: mail begins with the From_ line")
        raw = raw.split(b"\n", 1)[1]
    longest = max(len(line) for line in raw.split(b"\n"))
    check(longest <= 998, f"{name}: a line of {longest} octets")
    head = raw.split(b"\n\n", 1)[0]
    try:
        strict = email.message_from_bytes(raw, policy=email.policy.strict)
        for hname, value in strict.items():
            check(not getattr(value, "defects", ()), f"{name}: {hname} defects {value.defects}")
        for once in ("Subject", "Organization", "Reply-To", "In-Reply-To", "References", "To",
                     "Cc", "From", "Date", "Message-ID", "Newsgroups", "Distribution"):
            check(len(strict.get_all(once) or []) <= 1, f"{name}: more than one {once}")
    except Exception as e:  # the strict policy raises on a defect
        check(False, f"{name}: strict parse: {e!r}\n{head!r}")
    msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    check(not msg.defects, f"{name}: defects {msg.defects}")
    for part in msg.walk():
        check(not part.defects, f"{name}: part defects {part.defects}")
    mid = msg["Message-ID"] or ""
    check(re.fullmatch(r"<[^<>@\s:]+@[^<>@\s]+>", mid) is not None, f"{name}: Message-ID {mid!r}")
    check(msg["From"] and email.utils.parseaddr(msg["From"])[1], f"{name}: From")
    check(email.utils.parsedate_to_datetime(msg["Date"]) is not None, f"{name}: Date")
    check(msg["Subject"] is not None, f"{name}: Subject")
    if news:
        check(raw.startswith(b"Path: ") and msg["Newsgroups"], f"{name}: Path and Newsgroups")
    else:
        check(msg["To"] is not None, f"{name}: To")
    return msg


def exim_accepts(work, mails):
    """Every mail in one batched-SMTP stream to exim -bS; each recipient is delivered."""
    ex = os.path.join(work, "exim")
    os.makedirs(ex, exist_ok=True)
    user = pwd.getpwuid(os.getuid()).pw_name
    open(ex + "/exim.conf", "w").write(
        f"primary_hostname = gate.example.org\nspool_directory = {ex}/spool\n"
        f"log_file_path = {ex}/%slog\nkeep_environment =\nnever_users =\n"
        f"exim_user = {user}\nexim_group = {user}\ntrusted_users = {user}\n"
        "untrusted_set_sender = *\nacl_not_smtp = accept_all\nbegin acl\naccept_all:\n  accept\n"
        "begin routers\nall:\n  driver = redirect\n  data = :blackhole:\n")
    stream = [b"HELO gate.example.org"]
    recipients = 0
    for command, raw in mails:
        first, text = raw.split(b"\n", 1)
        sender = first.split()[1].decode()
        rcpts = command.split()[1:]
        stream.append(f"MAIL FROM:<{sender}@gate.example.org>".encode())
        for r in rcpts:
            stream.append(f"RCPT TO:<{r}>".encode())
            recipients += 1
        stream.append(b"DATA")
        for line in text.split(b"\n")[:-1]:
            stream.append((b"." if line.startswith(b".") else b"") + line)
        stream.append(b".")
    stream.append(b"QUIT")
    r = run(["exim", "-C", ex + "/exim.conf", "-odi", "-bS"], input=b"\n".join(stream) + b"\n")
    check(r.returncode == 0, f"exim -bS exit {r.returncode}: {r.stdout!r} {r.stderr!r}")
    log = open(ex + "/mainlog").read() if os.path.exists(ex + "/mainlog") else ""
    accepted = log.count(" <= ")
    delivered = log.count("=> :blackhole:")
    check(accepted == len(mails) and delivered == recipients,
          f"exim took {accepted} of {len(mails)} mails, {delivered} of {recipients} recipients:\n{log}")


class PrivateInnd:
    """A private innd on a loopback port, run as the news user, with its own files."""

    def __init__(self, root, groups):
        self.root = root
        self.port = None
        self.proc = None
        for d in ("etc", "db", "spool/articles", "spool/archive", "log", "run", "tmp",
                  "overview", "incoming", "outgoing", "http"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        self.conf = os.path.join(root, "etc", "inn.conf")
        self.groups = groups

    def start(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        r = self.root
        paths = {"pathdb": "db", "pathetc": "etc", "pathrun": "run", "pathlog": "log",
                 "pathhttp": "http", "pathtmp": "tmp", "pathspool": "spool",
                 "patharticles": "spool/articles", "pathoverview": "overview",
                 "pathoutgoing": "outgoing", "pathincoming": "incoming",
                 "patharchive": "spool/archive"}
        conf = ["domain: example.org", "pathhost: news.example.org", "server: 127.0.0.1",
                f"port: {self.port}", "bindaddress: 127.0.0.1", 'mta: "/bin/true"',
                "artcutoff: 0", "enableoverview: false", "ovmethod: tradindexed",
                "hismethod: hisv6", "wanttrash: false", "pathnews: /usr/lib/news",
                f"pathbin: {INN_BIN}", "pathfilter: /etc/news/filter",
                f"pathcontrol: {INN_BIN}/control"]
        conf += [f"{k}: {r}/{v}" for k, v in paths.items()]
        open(self.conf, "w").write("\n".join(conf) + "\n")
        open(f"{r}/etc/storage.conf", "w").write("method timehash {\n  newsgroups: *\n  class: 0\n}\n")
        open(f"{r}/etc/incoming.conf", "w").write('peer ME {\n  hostname: "localhost, 127.0.0.1"\n}\n')
        open(f"{r}/etc/newsfeeds", "w").write("ME:*::\n")
        active = ["control 0000000000 0000000001 n", "control.cancel 0000000000 0000000001 n",
                  "junk 0000000000 0000000001 y"]
        active += [f"{g} 0000000000 0000000001 y" for g in self.groups]
        open(f"{r}/db/active", "w").write("\n".join(active) + "\n")
        for f in ("newsgroups", "active.times", "history"):
            open(f"{r}/db/{f}", "w").close()
        env = dict(os.environ, INNCONF=self.conf)
        as_news = []
        if os.getuid() == 0:
            news = pwd.getpwnam("news")
            run(["chown", "-R", f"{news.pw_uid}:{news.pw_gid}", r])
            as_news = ["setpriv", "--reuid=news", "--regid=news", "--init-groups"]
        self.as_news, self.env = as_news, env
        made = run(as_news + [f"{INN_BIN}/makedbz", "-i", "-o"], cwd=f"{r}/db", env=env)
        check(made.returncode == 0, f"makedbz: {made.stderr!r}")
        self.log = open(f"{r}/log/innd.out", "w")
        self.proc = subprocess.Popen(as_news + [f"{INN_BIN}/innd", "-d"], env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 60  # a loaded machine may take long to start innd
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=2) as s:
                    if s.makefile("rb").readline().startswith(b"200"):
                        return True
            except OSError:
                time.sleep(0.1)
            if self.proc.poll() is not None:
                break
        check(False, "innd did not start: " + open(f"{r}/log/innd.out").read())
        return False

    def ihave(self, articles):
        """Offers each article; the server's answer for each."""
        answers = []
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            f = s.makefile("rwb")
            f.readline()
            for raw in articles:
                msg = email.message_from_bytes(raw)
                f.write(f"IHAVE {msg['Message-ID']}\r\n".encode())
                f.flush()
                first = f.readline().decode().strip()
                if not first.startswith("335"):
                    answers.append(first)
                    continue
                for line in raw.split(b"\n")[:-1]:
                    f.write((b"." if line.startswith(b".") else b"") + line + b"\r\n")
                f.write(b".\r\n")
                f.flush()
                answers.append(f.readline().decode().strip())
            f.write(b"QUIT\r\n")
            f.flush()
        return answers

    def stop(self):
        if self.proc is None:
            return
        run(self.as_news + [f"{INN_BIN}/ctlinnd", "-t", "10", "shutdown", "test done"],
            env=self.env)
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


# ---- text beyond Latin-1 --------------------------------------------------------------------

def text_beyond_latin1(judge, jobs):
    """The sample's UTF-8 mail and KOI8-R article reach the Fido side whole (crashmail's stored
    messages read through their CHRS lines: UTF-8 netmail, CP866 echomail in RU.LINUX), and
    its CP866 echomail and UTF-8 netmail reach the Internet side whole (python's email package
    decodes subject and body back to the texts Jane wrote)."""
    sample = os.path.join(SOURCE, "examples", "sample")
    for name, folder, chrs in (("utf8mail.txt", "net", "UTF-8"),
                               ("news3.txt", os.path.join("areas", "RU_LINUX"), "CP866")):
        raw = open(os.path.join(sample, "traffic", name), "rb").read()
        if raw.startswith(b"From "):
            raw = raw.split(b"\n", 1)[1]
        head, body = raw.split(b"\n\n", 1)  # the body is kept in UTF-8 in the repository
        orig = email.message_from_bytes(head + b"\n\n", policy=email.policy.default)
        subject = str(orig["Subject"])
        stored = stored_messages(os.path.join(judge, folder))
        found = [m for m in stored if m["subject"] == subject]
        if not check(len(found) == 1, f"{name}: crashmail stored {subject!r} once in {folder}: "
                                      f"{[m['subject'] for m in stored]}"):
            continue
        m = found[0]
        check(m["kludges"].get("CHRS", "").startswith(chrs + " "),
              f"{name}: CHRS {m['kludges'].get('CHRS')!r}, not {chrs}")
        check(m["from"] == orig["From"].addresses[0].display_name, f"{name}: from {m['from']!r}")
        text = body.decode("utf-8").rstrip("\n").replace("\n", "\r")
        check("\r" + text + "\r" in m["text"], f"{name}: text {m['text']!r}")
        check(not re.search(r"[\x00\x02-\x0c\x0e-\x1f\x7f]", m["text"] + m["subject"] + m["from"]),
              f"{name}: a control byte in {m!r}")

    fido = os.path.join(sample, "fido")
    wanted = {"Re: Zażółć gęślą jaźń – привет":
              open(os.path.join(fido, "utf8net.txt"), encoding="utf-8").read().split("\n\n", 1)[1],
              "Тоссер для маленького узла":
              open(os.path.join(fido, "echo866.txt"), encoding="utf-8").read()}
    for _, command, raw in jobs:
        if command.startswith("rmail "):
            raw = raw.split(b"\n", 1)[1]
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        subject = str(msg["Subject"])
        if subject in wanted:
            check(msg.get_content().strip() == wanted.pop(subject).strip(),
                  f"{subject}: body {msg.get_content()!r}")
    check(not wanted, f"not gated whole to the Internet: {list(wanted)}")


# ---- the run --------------------------------------------------------------------------------

def kestra(site, elsewhere, *words):
    env = dict(os.environ, TMP=os.path.join(site, "tmp"))
    # Run from a directory of its own, away from the site: the configuration must not depend
    # on the working directory, and what a run keeps there (its MSGID serials, the unpacking
    # area) stays apart from other runs on the machine.
    os.makedirs(elsewhere, exist_ok=True)
    r = run([os.path.join(site, "kestra"), *words], cwd=elsewhere, env=env)
    check(r.returncode == 0, f"kestra {' '.join(words)} exit {r.returncode}: {r.stderr!r}")
    return r


# Where the sample's netmail must arrive: the user table's addresses, the sysop at Tonode, the
# stranger whose netmail bounces at his own node.
DESTINATIONS = {"John Doe": "2:240/5.1", "Jane Roe": "2:240/7", "Sam Sysop": "2:240/1",
                "Nick Nobody": "2:240/11"}


def every_packet_to_tonode(site, elsewhere):
    """Every kind of packet the gateway writes goes to the hub's tosser, Tonode, which tosses
    only what is addressed to itself; each message keeps its own final destination.

    On top of the traffic so far (mail, file attaches, news, the stranger's bounce, notify
    netmails), Jane sends a netmail without a recipient (it is returned to her) and a file
    attach for john at the gateway's own domain (forwarded inside Fido, with its file)."""
    f = os.path.join(site, "fido")
    shutil.copy(os.path.join(f, "NODELIST.TXT"), os.path.join(f, "in", "FWD.TXT"))
    fido_write(site, "Jane Roe", "2:240/7", "Is anybody reading this?\n",
               "TONAME", "UUCP", "TOADDR", "2:240/5", "SUBJECT", "Nowhere to go")
    fido_write(site, "Jane Roe", "2:240/7", "The nodelist, as promised.\n",
               "TONAME", "john@gate.example.org", "TOADDR", "2:240/5", "SUBJECT", "FWD.TXT",
               "FILEATTACH")
    r = run(["crashmail", "SETTINGS", os.path.join(f, "prefs"), "TOSS"])
    check(r.returncode == 0, "the Fido system tossed the return and the forward")
    kestra(site, elsewhere, "-k", "scan")

    packets = sorted(p for p in summary.files_under(os.path.join(site, "in"))
                     if p.lower().endswith(".pkt"))
    written = []
    for p in packets:
        try:
            head, msgs = summary.read_packet(p)
        except ValueError as e:
            check(False, f"{p}: {e}")
            continue
        check(head["dest"] == "2:240/1" and head["orig"] == "2:240/5",
              f"{os.path.basename(p)}: packet from {head['orig']} to {head['dest']}")
        written += msgs
    net_written = [m for m in written if not m["area"]]
    subjects = [m["subject"] for m in net_written]
    for want in ("Posting not allowed", "Your internet message had errors", "FWD.TXT",
                 "agenda.txt", "Batched hello"):
        check(any(s == want or s.endswith("/" + want) for s in subjects),
              f"a netmail {want!r} among {subjects}")

    judge = tempfile.mkdtemp(prefix="kestra-judge-", dir="/tmp")
    atexit.register(shutil.rmtree, judge, ignore_errors=True)
    cmlog = judge_toss(judge, packets)
    left = os.listdir(os.path.join(judge, "in"))
    check(not left and "not to me" not in cmlog, f"crashmail refused {left}\n{cmlog}")
    check(not stored_messages(os.path.join(judge, "bad")), "nothing in BAD")
    net = stored_messages(os.path.join(judge, "net"))
    check(len(net) == len(net_written),
          f"crashmail imported {len(net)} of {len(net_written)} netmails")
    for m in net:
        want = DESTINATIONS.get(m["to"])
        check(want is not None and m["dest"] == want,
              f"netmail {m['subject']!r} to {m['to']!r} at {m['dest']}, not {want}")
    # The forwarded file travels on to john with the file-attach flag.
    fwd = [m for m in net if m["subject"].endswith("FWD.TXT")]
    check(any(m["attr"] & 0x10 and m["dest"] == "2:240/5.1" for m in fwd),
          f"the forwarded attach reaches john: {[(m['dest'], m['attr']) for m in fwd]}")


def main():
    bindir, work = sys.argv[1], os.path.abspath(sys.argv[2])
    require_peers()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # The site's own Fido system is crashmail, which cuts the paths of its settings at about 80
    # bytes: the site lies in a short directory (kept when the suite fails, for a look).
    site = tempfile.mkdtemp(prefix="kestra-e2e-", dir="/tmp")
    atexit.register(lambda: shutil.rmtree(site, ignore_errors=True) if not failures
                    else print(f"site kept in {site}"))
    r = run(["bash", os.path.join(SOURCE, "scripts", "sample-site.sh"), bindir, site])
    if not check(r.returncode == 0, f"sample-site.sh: {r.stderr!r}"):
        return 1
    kestra(site, os.path.join(work, "elsewhere"), "-k", "toss", "scan")
    # Nothing lands in the working directory: the run's own state (its MSGID serials, the
    # unpacking area) lies beside the configuration, in the site.
    cwd_files = sorted(os.listdir(os.path.join(work, "elsewhere")))
    check(not cwd_files, f"nothing in the working directory: {cwd_files}")
    check(os.path.isfile(os.path.join(site, "kestra.msgid")) and
          os.path.isdir(os.path.join(site, "kestra.unarc")),
          "the run's state in the site, beside kestra.cfg")
    log = open(os.path.join(site, "kestra.log"), encoding="latin-1").read()
    print(log)

    # Input consumed: -k removed the spool jobs and the outbound.
    left = [p for p in summary.files_under(os.path.join(site, "spool"))
            if os.sep + "X" + os.sep in p]
    check(not left, f"execute files left: {left}")
    check(not os.listdir(os.path.join(site, "out")), "outbound emptied")

    # Everything toss wrote, judged by crashmail.
    packets = sorted(p for p in summary.files_under(os.path.join(site, "in"))
                     if p.lower().endswith(".pkt"))
    written = []
    for p in packets:
        try:
            written += summary.read_packet(p)[1]
        except ValueError as e:
            check(False, f"{p}: {e}")
    net_written = [m for m in written if not m["area"]]
    echo_written = [m for m in written if m["area"]]
    check(len(net_written) == 6 and len(echo_written) == 3,
          f"written {len(net_written)} netmails, {len(echo_written)} echomails")
    # crashmail cuts the paths of its settings at about 80 bytes: a short directory of its own.
    judge = tempfile.mkdtemp(prefix="kestra-judge-", dir="/tmp")
    atexit.register(shutil.rmtree, judge, ignore_errors=True)
    cmlog = judge_toss(judge, packets)
    bad = [n for n in os.listdir(os.path.join(judge, "in"))]
    check(not bad, f"crashmail left in its inbound: {bad}\n{cmlog}")
    net = stored_messages(os.path.join(judge, "net"))
    echo = stored_messages(os.path.join(judge, "areas", "COMP_OS_LINUX_MISC"))
    check(not stored_messages(os.path.join(judge, "bad")), "nothing in BAD")
    check(sorted(m["subject"] for m in net) == sorted(m["subject"] for m in net_written),
          f"crashmail imported netmail {[m['subject'] for m in net]}")
    check(sorted(m["subject"] for m in echo) ==
          sorted(m["subject"] for m in echo_written if m["area"] == "COMP.OS.LINUX.MISC"),
          f"crashmail imported echomail {[m['subject'] for m in echo]}")
    # The attachment of alice's mail, decoded by toss, matches what the real uudecode makes.
    mail = open(os.path.join(SOURCE, "examples", "sample", "traffic", "mail.txt"), "rb").read()
    dec = run(["uudecode", "-o", "/dev/stdout"], input=mail[mail.index(b"begin 644"):])
    check(dec.returncode == 0 and dec.stdout ==
          open(os.path.join(site, "attach", "agenda.txt"), "rb").read(), "agenda.txt decoded")

    # A reply travels Internet -> Fido -> Internet.
    long_subject = "A subject given in the header block, longer than any Fido subject field"
    batched = [m for m in net if m["subject"] == "Batched hello"]
    article = [m for m in echo if m["subject"] == "Which tosser for a small node?"]
    if check(batched and article, "the messages to answer were imported"):
        fido_write(site, "Jane Roe", "2:240/7",
                   f"\x01REPLY: {batched[0]['kludges'].get('MSGID', '')}\n"
                   "To: Dave Sender <dave@hub.example.com>\n\nThanks, Dave.\n",
                   "TONAME", "UUCP", "TOADDR", "2:240/5", "SUBJECT", "Re: Batched hello")
        fido_write(site, "Jane Roe", "2:240/7",
                   f"\x01REPLY: {article[0]['kludges'].get('MSGID', '')}\nA second answer.\n",
                   "TONAME", "Bob Reader", "AREA", "COMP.OS.LINUX.MISC", "ORIGIN", "Jane's point",
                   "SUBJECT", "Re: Which tosser for a small node?")
        # Header blocks as users write them: a list with a quoted comma and a group, a long
        # subject, an 8-bit organization (code page 437), a line far beyond 998 octets; and
        # an article whose block replaces the gateway's own once-only headers.
        with open(os.path.join(site, "kestra.cfg"), "a", encoding="latin-1") as cfgfile:
            cfgfile.write("\nEchomailHeaderlines yes\nLinebreak 0\n")
        fido_write(site, "Jane Roe", "2:240/7",
                   "To: \"Sender, Dave\" <dave@hub.example.com>\n"
                   "CC: Carl Copy <carl@hub.example.com>, undisclosed-recipients:;\n"
                   f"Subject: {long_subject}\nOrganization: K\x94ln\n\n"
                   + "word " * 400 + "\nshort = line\n",
                   "TONAME", "UUCP", "TOADDR", "2:240/5", "SUBJECT", "Header block")
        fido_write(site, "Jane Roe", "2:240/7",
                   "Subject: Block subject of an article\nOrganization: Jane's own\n"
                   "Distribution: world\nReferences: <n1.20261215@hub.example.com>\n\n"
                   "A third answer.\n",
                   "TONAME", "All", "AREA", "COMP.OS.LINUX.MISC", "ORIGIN", "Jane's point",
                   "SUBJECT", "Fido subject")
        r = run(["crashmail", "SETTINGS", os.path.join(site, "fido", "prefs"), "TOSS"])
        check(r.returncode == 0, "the Fido system tossed the answers")
        kestra(site, os.path.join(work, "elsewhere"), "-k", "scan")

    # Everything scan wrote, judged by python's email package, uudecode, exim and innd.
    jobs = uucp_jobs(site)
    mails = [(c, d) for _, c, d in jobs if c.startswith("rmail ")]
    news = [d for _, c, d in jobs if c == "rnews"]
    check(len(mails) == 5 and len(news) == 4, f"{len(mails)} mail and {len(news)} news jobs")
    parsed = {}
    for cfile, command, raw in jobs:
        msg = check_rfc(cfile, raw, command == "rnews")
        parsed[re.sub(r"\r?\n(?=[ \t])", "", msg["Subject"] or "")] = msg
        if b"\nbegin 644 " in raw:
            dec = run(["uudecode", "-o", "/dev/stdout"], input=raw[raw.index(b"\nbegin 644 ") + 1:])
            check(dec.returncode == 0 and dec.stdout == open(
                os.path.join(SOURCE, "examples", "sample", "fido", "NODELIST.TXT"), "rb").read(),
                f"{cfile}: uudecode restores NODELIST.TXT: {dec.stderr!r}")
    check(any(b"\nbegin 644 NODELIST.TXT\n" in d for _, d in mails), "the file attach travelled")
    reply = parsed.get("Re: Batched hello")
    check(reply is not None and reply["In-Reply-To"] == "<bs1.20261215@hub.example.com>",
          f"mail reply keeps its thread: {reply and reply['In-Reply-To']}")
    answer = [m for s, m in parsed.items() if m["References"]]
    check(any("<n1.20261215@hub.example.com>" in m["References"] for m in answer),
          "news reply keeps its thread")
    block = parsed.get(long_subject)
    if check(block is not None, f"the header block's subject wins: {sorted(parsed)}"):
        check(email.message_from_bytes(block.as_bytes(), policy=email.policy.default)
              ["Organization"] == "K\u00f6ln", f"8-bit organization: {block['Organization']!r}")
        check(block["Content-Transfer-Encoding"] == "quoted-printable", "long line goes QP")
        body = block.get_payload(decode=True).decode("latin-1")
        check(("word " * 400).rstrip() in body, "the long line arrives whole")
    check([c for c, _ in mails if "carl@hub.example.com" in c] ==
          ["rmail dave@hub.example.com carl@hub.example.com"],
          f"every recipient of the list: {[c for c, _ in mails]}")
    article = parsed.get("Block subject of an article")
    if check(article is not None, "the article's block subject wins"):
        check(article["Organization"] == "Jane's own" and article["Distribution"] == "world",
              "the block's once-only headers replace the gateway's")
    text_beyond_latin1(judge, jobs)
    # innd runs as the news user and exim as its own: their files lie where every user can
    # enter, whatever the mode of the build tree.
    peers = tempfile.mkdtemp(prefix="kestra-peers-", dir="/tmp")
    os.chmod(peers, 0o755)
    atexit.register(shutil.rmtree, peers, ignore_errors=True)
    exim_accepts(peers, mails)
    inn = PrivateInnd(os.path.join(peers, "inn"), ["comp.os.linux.misc", "fido7.ru.linux"])
    try:
        if inn.start():
            answers = inn.ihave(news)
            check(len(answers) == len(news) and all(a.startswith("235") for a in answers),
                  f"innd answers {answers}")
    finally:
        inn.stop()

    every_packet_to_tonode(site, os.path.join(work, "elsewhere"))

    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("end-to-end: all peers accepted everything")
    return 0


if __name__ == "__main__":
    sys.exit(main())
