#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""End to end without UUCP: the gateway beside a mail system and a news server.

Usage: direct_test.py BINDIR WORKDIR

1. A private exim whose pipe transport delivers mail for the gateway's domain to
   "kestra rmail" (one process per mail), and another whose transport writes batched SMTP
   (use_bsmtp) to "kestra rsmtp": crashmail, the hub Tonode with CHECKPKTDEST, tosses every
   netmail, each recipient's exactly once.
2. A delivery while the Inbound cannot be written is deferred (exit 75) and delivered by the
   next queue run (exim -qff) with nothing lost.
3. A news batch fed to "kestra rnews" as INN's batcher feeds a program (plain and gzip
   compressed): crashmail files every article in its echo area.
4. scan with RnewsCommand hands the Fido echomail to the real rnews of a private innd, which
   files every article; scan with SendmailCommand hands the netmail to the private exim,
   which delivers it (the text read back); a sendmail command that fails keeps the packet.
5. scan with SendmailBSMTP hands the run's netmail to "exim -bS" as one batched-SMTP
   stream, which delivers every mail to each of its recipients (the text read back).

Exit 0 when everything holds, 1 on a failure, 77 when a peer is missing outside CI.
"""
import atexit
import email
import email.policy
import gzip
import importlib.util
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))

spec = importlib.util.spec_from_file_location("e2e", os.path.join(HERE, "e2e_test.py"))
e2e = importlib.util.module_from_spec(spec)
spec.loader.exec_module(e2e)
check, run, summary = e2e.check, e2e.run, e2e.summary
TRAFFIC = os.path.join(SOURCE, "examples", "sample", "traffic")


def lay_site(bindir, extra=""):
    site = tempfile.mkdtemp(prefix="kestra-direct-", dir="/tmp")
    atexit.register(lambda: shutil.rmtree(site, ignore_errors=True) if not e2e.failures
                    else print(f"site kept in {site}"))
    r = run(["bash", os.path.join(SOURCE, "scripts", "sample-site.sh"), bindir, site])
    check(r.returncode == 0, f"sample-site.sh: {r.stderr!r}")
    with open(os.path.join(site, "kestra.cfg"), "a") as f:
        f.write(extra)
    return site


def packets(site):
    return sorted(p for p in summary.files_under(os.path.join(site, "in"))
                  if p.lower().endswith(".pkt"))


def judge(site):
    """crashmail as Tonode (CHECKPKTDEST) tosses every packet; the stored netmail and echomail."""
    home = tempfile.mkdtemp(prefix="kestra-judge-", dir="/tmp")
    atexit.register(shutil.rmtree, home, ignore_errors=True)
    log = e2e.judge_toss(home, packets(site))
    left = os.listdir(os.path.join(home, "in"))
    check(not left and "not to me" not in log, f"crashmail refused {left}\n{log}")
    check(not e2e.stored_messages(os.path.join(home, "bad")), "nothing in BAD")
    return home


# exim never runs a pipe or a delivery as root: those run as this user when the test is root.
RUNNER = "nobody" if os.getuid() == 0 else pwd.getpwuid(os.getuid()).pw_name


def give_to_runner(path):
    if os.getuid() == 0:
        run(["chown", "-R", f"{RUNNER}:", path])


def exim_conf(ex, site, transport):
    user = pwd.getpwuid(os.getuid()).pw_name
    os.makedirs(os.path.join(ex, "mail"), exist_ok=True)
    give_to_runner(os.path.join(ex, "mail"))
    path = os.path.join(ex, "exim.conf")
    open(path, "w").write(
        f"primary_hostname = mta.example.org\nspool_directory = {ex}/spool\n"
        f"log_file_path = {ex}/%slog\nkeep_environment =\nnever_users =\n"
        f"exim_user = {user}\nexim_group = {user}\ntrusted_users = {user}\n"
        "untrusted_set_sender = *\nacl_not_smtp = accept_all\nbegin acl\naccept_all:\n  accept\n"
        "begin routers\nfidonet:\n  driver = accept\n"
        "  domains = gate.example.org : *.fidonet.org\n  transport = kestra\n"
        "local:\n  driver = accept\n  transport = maildir\n"
        "begin transports\n" + transport +
        f"maildir:\n  driver = appendfile\n  directory = {ex}/mail\n  envelope_to_add\n"
        f"  maildir_format\n  user = {RUNNER}\n"
        "begin retry\n* * F,1d,1m\n")
    return path


def exim(conf, *args, data=b""):
    return run(["exim", "-C", conf, *args], input=data)


def mail(i, to):
    return (f"From: Alice Example <alice@example.net>\nTo: {to}\nSubject: Direct {i}\n"
            f"Message-ID: <direct{i}@example.net>\nDate: Thu, 17 Dec 2026 10:00:00 +0000\n\n"
            f"Mail number {i}.\n.\nA dot line above.\n").encode()


def mail_through_exim(bindir, work, bsmtp):
    """Exim delivers eight mails (two recipients each) to the gateway; one delivery meets
    an Inbound it cannot write, is deferred and delivered by the next queue run."""
    site = lay_site(bindir)
    ex = os.path.join(work, "exim-bsmtp" if bsmtp else "exim-rmail")
    kestra = os.path.join(site, "kestra")
    env = f"  environment = TMP={site}/tmp\n  user = {RUNNER}\n"
    give_to_runner(site)
    if bsmtp:
        t = (f"kestra:\n  driver = pipe\n  command = {kestra} rsmtp\n  use_bsmtp\n"
             f"  batch_max = 100\n  return_fail_output\n  temp_errors = 75\n" + env)
    else:
        t = (f"kestra:\n  driver = pipe\n  command = {kestra} rmail $pipe_addresses\n"
             f"  return_fail_output\n  temp_errors = 75\n" + env)
    conf = exim_conf(ex, site, t)
    rcpts = ["john@gate.example.org", "jane@gate.example.org"]
    for i in range(8):
        r = exim(conf, "-odi", "-oi", "-f", "alice@example.net", *rcpts, data=mail(i, rcpts[0]))
        check(r.returncode == 0, f"exim -odi exit {r.returncode}: {r.stderr!r}")

    # A read-only Inbound: the delivery is deferred.
    inbound = os.path.join(site, "in")
    os.chmod(inbound, 0o555)
    r = exim(conf, "-odi", "-oi", "-f", "alice@example.net", rcpts[0], data=mail(8, rcpts[0]))
    log = open(os.path.join(ex, "mainlog")).read()
    check("== john@gate.example.org" in log and "defer" in log,
          f"the delivery into a read-only Inbound is deferred:\n{log}")
    os.chmod(inbound, 0o755)
    r = exim(conf, "-qff")
    check(r.returncode == 0, f"exim -qff: {r.stderr!r}")
    q = exim(conf, "-bpc")
    check(q.stdout.strip() == b"0", f"exim queue empty after the retry: {q.stdout!r}")

    home = judge(site)
    net = [m for m in e2e.stored_messages(os.path.join(home, "net"))
           if m["subject"].startswith("Direct ")]
    got = sorted((m["subject"], m["to"]) for m in net)
    want = sorted([(f"Direct {i}", "John Doe") for i in range(9)] +
                  [(f"Direct {i}", "Jane Roe") for i in range(8)])
    check(got == want, f"{'rsmtp' if bsmtp else 'rmail'}: crashmail stored {got}")
    for m in net:
        check(m["dest"] == e2e.DESTINATIONS[m["to"]], f"{m['subject']} to {m['dest']}")
        check("\rA dot line above." in m["text"] and "\r.\r" in m["text"],
              f"{m['subject']}: the dot line survives: {m['text'][-200:]!r}")


def news_through_rnews(bindir):
    """Batches as INN's batcher hands them to a program: plain "#! rnews" and gunbatch."""
    site = lay_site(bindir)
    arts = []
    for name in ("news1.txt", "news2.txt"):
        raw = open(os.path.join(TRAFFIC, name), "rb").read()
        arts.append(b"#! rnews %d\n" % len(raw) + raw)
    env = dict(os.environ, TMP=os.path.join(site, "tmp"))
    kestra = os.path.join(site, "kestra")
    r = run([kestra, "rnews"], input=arts[0], env=env)
    check(r.returncode == 0, f"rnews plain exit {r.returncode}: {r.stderr!r}")
    r = run([kestra, "rnews"], input=b"#! gunbatch\n" + gzip.compress(arts[1]), env=env)
    check(r.returncode == 0, f"rnews gunbatch exit {r.returncode}: {r.stderr!r}")
    r = run([kestra, "rnews"], input=b"#! xunbatch\nrubbish\n", env=env)
    check(r.returncode == 65, f"rnews of an unknown batch form: exit {r.returncode}")
    home = judge(site)
    echo = e2e.stored_messages(os.path.join(home, "areas", "COMP_OS_LINUX_MISC"))
    subjects = sorted(m["subject"] for m in echo)
    check(len(echo) == 2, f"crashmail filed both articles: {subjects}")


def scan_to_commands(bindir, work):
    """scan hands echomail to innd's rnews and netmail to exim's sendmail."""
    inn = e2e.PrivateInnd(os.path.join(work, "innd"), ["comp.os.linux.misc", "fido7.ru.linux"])
    innconf = inn.conf
    if not inn.start():
        return
    try:
        rnews_bin = shutil.which("rnews") or "/usr/bin/rnews"
        rnews = f"env INNCONF={innconf} {' '.join(inn.as_news)} {rnews_bin} -r 127.0.0.1 -P {inn.port}"
        site = lay_site(bindir)
        ex = os.path.join(work, "exim-sendmail")
        conf = exim_conf(ex, site, "kestra:\n  driver = pipe\n  command = /bin/false\n")
        with open(os.path.join(site, "kestra.cfg"), "a") as f:
            f.write(f"SendmailCommand exim -C {conf} -odi -oi -f %s\nRnewsCommand {rnews}\n")
        spool = sorted(summary.files_under(os.path.join(site, "spool")))
        e2e.kestra(site, os.path.join(work, "elsewhere"), "-k", "scan")
        log = open(os.path.join(site, "kestra.log"), encoding="latin-1").read()
        check(not os.listdir(os.path.join(site, "out")), f"outbound emptied:\n{log}")
        now = sorted(summary.files_under(os.path.join(site, "spool")))
        check(now == spool, f"no UUCP job written: {sorted(set(now) - set(spool))}")
        gated = len(re.findall(r"News from .* byte RFC out", log))
        filed = [p for p in summary.files_under(os.path.join(inn.root, "spool", "articles"))]
        check(gated > 0 and len(filed) == gated,
              f"innd filed {len(filed)} of {gated} articles:\n{log}")
        sent = len(re.findall(r"Mail from .* byte RFC out", log))
        boxes = os.path.join(ex, "mail")
        delivered = [p for p in summary.files_under(boxes)] if os.path.isdir(boxes) else []
        check(sent > 0 and len(delivered) >= sent,
              f"exim delivered {len(delivered)} mails of {sent}:\n{log}")
        handed = sorted(re.findall(r"-f 'jane@gate\.example\.org' '([^']+)'", log))
        envelopes = []
        for p in delivered:
            text = open(p, "rb").read()
            msg = email.message_from_bytes(text, policy=email.policy.strict)
            envelopes.append(str(msg["Envelope-to"]))
            check(msg["X-Mailer"] is not None and msg["Received"] is not None and
                  not text.startswith(b"From ") and msg.get_payload().strip(),
                  f"delivered mail {p} as the gateway wrote it: {text[:300]!r}")
        check(sorted(envelopes) == handed and len(handed) == sent,
              f"exim delivered to {sorted(envelopes)}, the gateway handed {handed}")
    finally:
        inn.stop()

    # A sendmail command that fails: the packet stays, the reason is logged.
    site = lay_site(bindir)
    with open(os.path.join(site, "kestra.cfg"), "a") as f:
        f.write("SendmailCommand /bin/sh -c 'echo mail system down >&2; exit 69' sendmail %s\n")
    before = sorted(os.listdir(os.path.join(site, "out")))
    e2e.kestra(site, os.path.join(work, "elsewhere2"), "-k", "scan")
    log = open(os.path.join(site, "kestra.log"), encoding="latin-1").read()
    after = sorted(os.listdir(os.path.join(site, "out")))
    check(after and set(after) <= set(before), f"the packets stay: {before} -> {after}")
    check("failed (rc=69): mail system down" in log, f"the failure is logged:\n{log}")


def scan_to_bsmtp(bindir, work):
    """scan hands the run's netmail to exim -bS as one batched-SMTP stream."""
    site = lay_site(bindir)
    ex = os.path.join(work, "exim-bs")
    conf = exim_conf(ex, site, "kestra:\n  driver = pipe\n  command = /bin/false\n")
    with open(os.path.join(site, "kestra.cfg"), "a") as f:
        f.write(f"SendmailCommand exim -C {conf} -odi -bS\nSendmailBSMTP yes\n")
    e2e.kestra(site, os.path.join(work, "elsewhere3"), "-k", "scan")
    log = open(os.path.join(site, "kestra.log"), encoding="latin-1").read()
    check(not os.listdir(os.path.join(site, "out")), f"outbound emptied:\n{log}")
    sent = len(re.findall(r"Mail from .* byte RFC out", log))
    check(len(re.findall(r"mails? in batched SMTP\)", log)) == 1,
          f"one batched-SMTP hand-over:\n{log}")
    handed = sorted(r for rs in re.findall(r"bsmtp from \S+ to (.*)", log) for r in rs.split())
    boxes = os.path.join(ex, "mail")
    delivered = [p for p in summary.files_under(boxes)] if os.path.isdir(boxes) else []
    envelopes = []
    for p in delivered:
        text = open(p, "rb").read()
        msg = email.message_from_bytes(text, policy=email.policy.strict)
        envelopes.append(str(msg["Envelope-to"]))
        check(msg["X-Mailer"] is not None and b"with local-bsmtp" in text and
              b"(envelope-from <jane@gate.example.org>)" in text and msg.get_payload().strip(),
              f"delivered mail {p} from batched SMTP as the gateway wrote it: {text[:300]!r}")
    check(sent > 0 and len(handed) >= sent and sorted(envelopes) == handed,
          f"exim -bS delivered to {sorted(envelopes)}, the gateway handed {handed} ({sent} mails):\n{log}")


def main():
    bindir, work = sys.argv[1], os.path.abspath(sys.argv[2])
    e2e.require_peers()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    mail_through_exim(bindir, work, bsmtp=False)
    mail_through_exim(bindir, work, bsmtp=True)
    news_through_rnews(bindir)
    scan_to_commands(bindir, work)
    scan_to_bsmtp(bindir, work)
    if e2e.failures:
        print(f"{len(e2e.failures)} failure(s)")
        return 1
    print("all direct end-to-end checks hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
