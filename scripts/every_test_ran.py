#!/usr/bin/env python3
"""Checks that no test was left unrun in every build.

Reads the JUnit reports ctest wrote (--output-junit) for the runs of one `make test`: the sanitizer build's, where
some tests skip themselves, and the Release build's, which runs the programs that hold them. A test that skipped
in each report that has it ran in no build: each such test is named with the reason it gave. Under CI (the CI
variable set) that fails the check; elsewhere, where a test may skip for want of root or of a cgroup, it is a
warning.
"""

import os
import re
import sys
import xml.etree.ElementTree as ET

SKIP_REASON = re.compile(r"^\S+:\d+: Skipped\n(.*)$", re.MULTILINE)


def read_report(path):
    """Each test of the report: name -> (ran, reason it skipped)."""
    tests = {}
    for case in ET.parse(path).getroot().iter("testcase"):
        skipped = case.find("skipped") is not None or case.get("status") in ("notrun", "disabled")
        reason = ""
        if skipped:
            found = SKIP_REASON.search(case.findtext("system-out") or "")
            reason = found.group(1).strip() if found else (case.find("skipped").get("message", "")
                                                          if case.find("skipped") is not None else "")
        tests[case.get("name")] = (not skipped, reason)
    return tests


def main(paths):
    ran = set()
    reasons = {}
    for path in paths:
        for name, (did_run, reason) in read_report(path).items():
            if did_run:
                ran.add(name)
            else:
                reasons.setdefault(name, []).append(f"{os.path.dirname(path) or '.'}: {reason}")
    unrun = sorted(name for name in reasons if name not in ran)
    if not unrun:
        print(f"Every test ran in at least one build ({len(ran)} tests).")
        return 0
    strict = bool(os.environ.get("CI"))
    print(f"{'Error' if strict else 'Warning'}: {len(unrun)} tests ran in no build:", file=sys.stderr)
    for name in unrun:
        print(f"  {name}", file=sys.stderr)
        for reason in reasons[name]:
            print(f"    skipped in {reason}", file=sys.stderr)
    return 1 if strict else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print("usage: every_test_ran.py <junit report>...", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
