#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""One process per mail, as a pipe transport starts them, measured in alternation.

Each round runs, in a random order, one `cat` of the mail (the floor of one process per
mail), one `kestra rmail` per given build (each with a site of its own) and Debian's
`ifmail` (when installed), all on the same mail; the report gives the median time of each.
Alternating in one sitting keeps the drift of a shared machine out of the comparison, which
loops of one program after the other do not. The site is the one bench/direct_bench.sh
builds; its state grows over the rounds as a sysop's would.

Usage: bench/direct_alternate.py KESTRA_BINARY [KESTRA_BINARY...] [--mails N]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

IFMAIL = '/usr/lib/ifmail/ifmail'

CONFIG = """Nodename gate
Domain example.org
UUCP-Uplink hub
Tonode 2:240/1
UUCPaddr 2:240/5
UUCPname UUCP Gateway
Inbound {site}/in
SpoolDir {site}/spool
StateDir {site}/state
Logfile {site}/kestra.log
Loglevel 2
FidoUser postmaster Sam_Sysop 2:240/1
FidoUser john John_Doe 2:240/5.1
"""

MAIL = """From: Alice Example <alice@example.net>
To: john@gate.example.org
Subject: Benchmark mail {i}
Message-ID: <bench{i}@example.net>
Date: Thu, 17 Dec 2026 10:00:00 +0000
MIME-Version: 1.0
Content-Type: text/plain; charset=us-ascii

Hello John, this is mail number {i} of the benchmark.
It has a few lines of text, as a short personal mail has.

Regards, Alice
"""


def ifmail_site(work):
    """An outbound of ifmail's own under work, as bench/direct_bench.sh makes it."""
    ftn = os.path.join(work, 'ftn')
    for sub in ('outb', 'inb', 'log'):
        os.makedirs(os.path.join(ftn, sub))
    with open('/etc/ifmail/config') as f:
        text = f.read()
    text = text.replace('/var/log/ifmail', ftn + '/log').replace('/var/spool/ftn', ftn)
    text = '\n'.join('' if line.startswith('include') else line for line in text.split('\n'))
    config = os.path.join(work, 'ifmail.cfg')
    with open(config, 'w') as f:
        f.write(text)
    open(os.path.join(ftn, 'seq'), 'w').close()
    # ifmail, started by root, works as its own user ftn.
    if os.getuid() == 0:
        subprocess.run(['chown', '-R', 'ftn', ftn], check=False)
    return [IFMAIL, '-I' + config, '-rf1.n240.z2.fidonet.org',
            'John_Doe@p1.f5.n240.z2.fidonet.org']


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('kestra', nargs='+')
    parser.add_argument('--mails', type=int, default=500)
    args = parser.parse_args()

    base = '/dev/shm' if os.path.isdir('/dev/shm') else '/tmp'
    work = tempfile.mkdtemp(prefix='kestra-alternate-', dir=base)
    os.chmod(work, 0o755)  # ifmail reads its configuration as user ftn
    try:
        os.makedirs(os.path.join(work, 'tmp'))
        env = dict(os.environ, TMP=os.path.join(work, 'tmp'), TZ='UTC', KESTRAOPT='')
        mails = os.path.join(work, 'mails')
        os.makedirs(mails)
        for i in range(args.mails):
            with open(os.path.join(mails, str(i)), 'w') as f:
                f.write(MAIL.format(i=i))

        programs = [('cat', ['/bin/cat'])]
        for n, binary in enumerate(args.kestra):
            site = os.path.join(work, 'site%d' % n)
            for sub in ('in', 'state', 'spool'):
                os.makedirs(os.path.join(site, sub))
            config = os.path.join(site, 'kestra.cfg')
            with open(config, 'w') as f:
                f.write(CONFIG.format(site=site))
            label = '%d:%s' % (n, os.path.basename(binary))
            programs.append((label, [os.path.abspath(binary), '-c', config, 'rmail', '-f',
                                     'alice@example.net', 'john@gate.example.org']))
        if os.access(IFMAIL, os.X_OK):
            programs.append(('ifmail', ifmail_site(work)))

        times = {label: [] for label, _ in programs}
        devnull = os.open('/dev/null', os.O_WRONLY)
        for i in range(args.mails):
            order = list(programs)
            random.shuffle(order)
            for label, argv in order:
                actions = [(os.POSIX_SPAWN_OPEN, 0, os.path.join(mails, str(i)), os.O_RDONLY, 0),
                           (os.POSIX_SPAWN_DUP2, devnull, 1)]
                start = time.perf_counter_ns()
                pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
                _, status = os.waitpid(pid, 0)
                took = time.perf_counter_ns() - start
                if status != 0:
                    sys.exit('%s failed on mail %d (status %d)' % (label, i, status))
                times[label].append(took / 1000)

        floor = statistics.median(times['cat'])
        print('%d mails, one process each, median microseconds per mail' % args.mails)
        for label, _ in programs:
            median = statistics.median(times[label])
            line = '%-24s %7.0f us  %5.1f %% of the cat floor' % (label, median,
                                                                   100 * floor / median)
            if 'ifmail' in times and label != 'ifmail':
                line += '  %.2f times ifmail' % (statistics.median(times['ifmail']) / median)
            print(line)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
