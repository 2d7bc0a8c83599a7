#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Reruns a fixed set of hand-made mutants against the tests that should catch them.

Each mutant is a plausible real fault: a text of a source file, found by its exact text (not
its line, so the table survives refactoring), replaced by a faulty form. For each mutant the
script applies it, builds the test program(s) named, runs the tests matched by the filter,
reverts the file and reports "caught" (a test failed or the build refused the mutant),
"survived" (every test passed) or "moved" (the original text is no longer there exactly once:
the table needs a look, the mutant is not counted). At the end it prints the score over the
mutants that were run.

Run by hand, not in CI:
    python3 scripts/mutants.py              # every mutant
    python3 scripts/mutants.py B4 O2 D1     # some of them
    python3 scripts/mutants.py --check      # only look that every text is found
    python3 scripts/mutants.py --full       # survivors are also run against the whole suite

It works on a copy of the source tree in build/mutants/tree with a build of its own in
build/mutants/build (no sanitizers: faster, and a mutant is judged by the tests' verdict), so
the working tree is never touched and other builds may run beside it. The copy is refreshed
from the working tree at every start.
"""
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.join(HERE, "build", "mutants", "tree")
BUILD = os.path.join(HERE, "build", "mutants", "build")
JOBS = os.environ.get("JOBS", "2")

# id, file, original text, mutated text, test program, gtest filter.
MUTANTS = [
    # The batch step of scan.
    ("B4", "src/uucp/outbatch.cpp",
     "bool stored = rc == 0 && platform_file_size(batch.dataPath).value_or(0) > 0;",
     "bool stored = rc == 0;",
     "test_uucp", "OutBatch*"),
    ("B5", "src/uucp/outbatch.cpp",
     "if (result == 0 && included[i]) {",
     "if (result == 0) {",
     "test_uucp", "OutBatch*"),
    ("B6", "src/uucp/outbatch.cpp",
     "if (!ok || firstRc != 0) {",
     "if (firstRc != 0) {",
     "test_uucp", "OutBatch*"),
    # The outbound's keep-or-kill decision.
    ("O1", "src/driver/outbound.cpp",
     "    ok = ok && platform_sync(fp.get()) == 0;\n",
     "",
     "test_driver", "Outbound*"),
    ("O2", "src/driver/outbound.cpp",
     "if (allHandled || !cfg.killFiles) {",
     "if (allHandled) {",
     "test_driver", "Outbound*"),
    ("O4", "src/driver/outbound.cpp",
     "if (pkt_read_file(path, flow, consumer) == PktReadStatus::Done)",
     "if (pkt_read_file(path, flow, consumer) != PktReadStatus::Damaged)",
     "test_driver", "Outbound*"),
    # Mail into netmail, decoded files.
    ("M6", "src/toss/mail.cpp",
     "if (!ok || !bodyOk) pkt.reset();",
     "if (!ok) pkt.reset();",
     "test_toss", "Mail*:TossFailure*"),
    ("M7", "src/toss/mail.cpp",
     "if (!announced && !files.empty()) remove_decoded_files(files);",
     "",
     "test_toss", "Mail*:TossFailure*"),
    ("A5", "src/toss/attach.cpp",
     "if (!close_file(fp) && ok) {",
     "if (!(close_file(fp) || true) && ok) {",
     "test_toss", "Attach*:TossFailure*"),
    ("A7", "src/toss/attach.cpp",
     "        durable_written(file.path);\n"
     "        log_notify(1, \"Writing file attach %s\", file.path.c_str());",
     "        log_notify(1, \"Writing file attach %s\", file.path.c_str());",
     "test_toss", "Attach*:Mail*:TossFailure*"),
    ("A8", "src/toss/attach.cpp",
     "    durable_written(file.path);\n"
     "    log_notify(1, \"Writing file attach %s\", file.name.c_str());",
     "    log_notify(1, \"Writing file attach %s\", file.name.c_str());",
     "test_toss", "Attach*:Mail*:TossFailure*"),
    ("NW6", "src/toss/news.cpp",
     "    if (job.messages == 0) {\n"
     "        job.pkt.reset();  // nothing was gated: no empty packet for the tosser\n"
     "        return 0;\n"
     "    }\n",
     "",
     "test_toss", "News*:TossFailure*"),
    # Replies into Fido.
    ("BO1", "src/scan/bounce.cpp",
     "static_cast<uint16_t>((cfg.NetmailAttr | kAttrInTransit) & ~kAttrLocal);",
     "static_cast<uint16_t>(cfg.NetmailAttr | kAttrInTransit);",
     "test_scan", "Bounce*:FidoRfc*"),
    ("BO2", "src/scan/bounce.cpp",
     "(cfg.NetmailAttr | kAttrFileAttached | kAttrInTransit) & ~kAttrLocal);",
     "(cfg.NetmailAttr | kAttrFileAttached | kAttrInTransit));",
     "test_scan", "Bounce*:FidoRfc*"),
    ("BO3", "src/scan/bounce.cpp",
     "if (!name.empty() && (name[0] == '^' || name[0] == '#')) name.erase(0, 1);",
     "if (!name.empty() && name[0] == '^') name.erase(0, 1);",
     "test_scan", "Bounce*:FidoRfc*"),
    ("BO4", "src/scan/bounce.cpp",
     "if (!finish_reply(pkt, stamped)) allWritten = false;",
     "(void)finish_reply(pkt, stamped);",
     "test_scan", "Bounce*:FidoRfc*"),
    # The record of written output.
    ("D1", "src/support/durable.cpp",
     "int err = platform_sync_path(path);",
     "int err = 0;",
     "test_support", "Durable*"),
    ("D2", "src/support/durable.cpp",
     "int err = platform_sync_path(path);\n"
     "            if (err != 0 && err != ENOENT && first == 0) first = err;",
     "int err = platform_sync_path(path);\n"
     "            (void)err;",
     "test_support", "Durable*"),
    ("D4", "src/support/durable.cpp",
     "int err = fileByFile ? platform_sync_dir(dir) : platform_sync_filesystem(dir);",
     "int err = fileByFile ? 0 : platform_sync_filesystem(dir);",
     "test_support", "Durable*"),
    # The UUCP job writer.
    ("J3", "src/uucp/jobwriter.cpp",
     "if (job.command.find_first_of(\"\\r\\n\") != std::string::npos ||\n"
     "        job.sender.find_first_of(\"\\r\\n\") != std::string::npos) {",
     "if (job.command.find_first_of(\"\\r\\n\") != std::string::npos) {",
     "test_uucp", "JobWriter*:JobPublish*"),
    ("J4", "src/uucp/jobwriter.cpp",
     "if (int err = durable_sync(); err != 0) {\n"
     "        log_notify(4, \"Could not sync the UUCP jobs written",
     "if (int err = 0; err != 0) {\n"
     "        log_notify(4, \"Could not sync the UUCP jobs written",
     "test_uucp", "JobWriter*:JobPublish*"),
    ("J7", "src/uucp/jobwriter.cpp",
     "durable_written(path);  // the new name reaches the disk before input is removed",
     "",
     "test_uucp", "JobWriter*:JobPublish*"),
    ("J8", "src/uucp/jobwriter.cpp",
     "        (void)platform_remove(temp);\n"
     "        fp = platform_fopen(temp, \"wbx\");",
     "        fp = platform_fopen(temp, \"wbx\");",
     "test_uucp", "JobWriter*:JobPublish*"),
    # Fido into the Internet.
    ("F3", "src/scan/fidorfc.cpp",
     "if (!recipient && isNetmail && msg.toName.find('@') != std::string::npos)",
     "if (!recipient && msg.toName.find('@') != std::string::npos)",
     "test_scan", "FidoRfc*"),
    ("F7", "src/scan/fidorfc.cpp",
     "if (hours > 14 || minutes > 59) return std::nullopt;",
     "if (hours > 12 || minutes > 59) return std::nullopt;",
     "test_scan", "FidoRfc*"),
    ("F9", "src/scan/headerblock.cpp",
     "\"Return-Path\", \"MIME-Version\", \"Content-Type\", \"Content-Transfer-Encoding\",",
     "\"Return-Path\", \"MIME-Version\", \"Content-Transfer-Encoding\",",
     "test_scan", "FidoRfc*"),
    # Readers.
    ("N3", "src/uucp/newsbatch.cpp",
     "if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;",
     "if (ec != std::errc()) return std::nullopt;",
     "test_uucp", "NewsBatch*"),
    ("I2", "src/support/iconvert.cpp",
     "if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||",
     "if ((n == 4 && cp > 0x10FFFF) ||",
     "test_support", "Iconvert*"),
    ("I3", "src/support/iconvert.cpp",
     "if (b >= 0xC2 && b <= 0xDF) {",
     "if (b >= 0xC0 && b <= 0xDF) {",
     "test_support", "Iconvert*"),
]


def run(cmd, **kw):
    return subprocess.run(cmd, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, errors="replace", **kw)


def copy_tree():
    """Brings the copy up to the working tree: changed files are written anew (so the build
    sees them as new), the others keep their times. The files the mutants touch are always
    written anew, so that an object left from a mutant of an interrupted run is rebuilt."""
    mutated = {m[1] for m in MUTANTS}
    seen = set()
    for d, dirs, files in os.walk(HERE):
        if d == HERE:
            dirs[:] = [x for x in dirs if x not in ("build", ".git")]
        for name in files:
            src = os.path.join(d, name)
            rel = os.path.relpath(src, HERE)
            dst = os.path.join(ROOT, rel)
            seen.add(rel)
            if os.path.islink(src):
                continue
            with open(src, "rb") as f:
                data = f.read()
            old = None
            if os.path.exists(dst):
                with open(dst, "rb") as f:
                    old = f.read()
            if old != data or rel in mutated:
                os.makedirs(os.path.dirname(dst), exist_ok=True)
                with open(dst, "wb") as f:
                    f.write(data)
                shutil.copymode(src, dst)
    for d, dirs, files in os.walk(ROOT):
        for name in files:
            rel = os.path.relpath(os.path.join(d, name), ROOT)
            if rel not in seen:
                os.remove(os.path.join(d, name))


def configure():
    if os.path.exists(os.path.join(BUILD, "CMakeCache.txt")):
        return
    r = run(["cmake", "-S", ".", "-B", BUILD, "-DCMAKE_BUILD_TYPE=Debug",
             "-DKESTRA_SANITIZE=OFF", "-DBUILD_TESTING=ON"])
    if r.returncode != 0:
        sys.exit("configure failed:\n" + r.stdout)


def build(target):
    return run(["cmake", "--build", BUILD, "-j", JOBS, "--target", target, "kestra"])


def tests_pass(binary, gfilter):
    path = os.path.join(BUILD, "tests", binary)
    try:
        r = run([path, "--gtest_filter=" + gfilter, "--gtest_brief=1"], timeout=1800)
    except subprocess.TimeoutExpired:
        return False
    return r.returncode == 0


def suite_passes():
    r = run(["ctest", "--test-dir", BUILD, "-j", JOBS, "-E", "^e2e"], timeout=7200)
    return r.returncode == 0


def main(argv):
    check = "--check" in argv
    full = "--full" in argv
    wanted = [a for a in argv if not a.startswith("--")]
    table = [m for m in MUTANTS if not wanted or m[0] in wanted]
    copy_tree()
    if not check:
        configure()
        # The unmutated tree must pass, or no verdict means anything.
        for binary, gfilter in sorted({(m[4], m[5]) for m in table}):
            if build(binary).returncode != 0 or not tests_pass(binary, gfilter):
                sys.exit(f"the unmutated tree fails {binary} {gfilter}")
    results = []
    for mid, rel, original, mutated, binary, gfilter in table:
        path = os.path.join(ROOT, rel)
        with open(path, encoding="utf-8") as f:
            source = f.read()
        if source.count(original) != 1:
            results.append((mid, "moved", rel))
            print(f"{mid:5} moved     {rel}: original text found {source.count(original)} times",
                  flush=True)
            continue
        if check:
            results.append((mid, "found", rel))
            continue
        started = time.time()
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write(source.replace(original, mutated))
            b = build(binary)
            how = ""
            if b.returncode != 0:
                verdict, how = "caught", "by the compiler"
            elif not tests_pass(binary, gfilter):
                verdict, how = "caught", "by " + gfilter
            elif full and not suite_passes():
                verdict, how = "caught", "by the whole suite"
            else:
                verdict = "survived"
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(source)
            # Newer than the mutant's object: the next build compiles the original again.
            os.utime(path, None)
        results.append((mid, verdict, rel))
        print(f"{mid:5} {verdict:9} {rel} {how} ({time.time() - started:.0f} s)", flush=True)
    if check:
        moved = [r for r in results if r[1] == "moved"]
        print(f"{len(results) - len(moved)} of {len(results)} mutants found")
        return 1 if moved else 0
    counted = [r for r in results if r[1] in ("caught", "survived")]
    caught = [r for r in counted if r[1] == "caught"]
    survived = [r[0] for r in counted if r[1] == "survived"]
    moved = [r[0] for r in results if r[1] == "moved"]
    score = 100.0 * len(caught) / len(counted) if counted else 0.0
    print(f"caught {len(caught)} of {len(counted)} ({score:.0f} %)"
          + (f"; survived: {' '.join(survived)}" if survived else "")
          + (f"; moved: {' '.join(moved)}" if moved else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
