#!/usr/bin/env python3
"""Lists the tests that were skipped in a run, with the reason each gave.

CTest counts a test executable as passed when some of its tests skipped, so a run that skipped
every printer test (a user without root, say) still reads "100% tests passed". Each test
executable writes its results to <build folder>/test-results/ (GoogleTest's XML report); this
reads them after the run and prints the skipped tests, grouped by their reason.

  tools/skipped-tests.py <build folder> [title]
"""
import collections
import glob
import os
import re
import sys
import xml.etree.ElementTree as ET


def skipped_tests(results):
    by_reason = collections.OrderedDict()
    for path in sorted(glob.glob(os.path.join(results, "*.xml"))):
        try:
            root = ET.parse(path).getroot()
        except (ET.ParseError, OSError) as error:
            print(f"{path}: cannot be read ({error})")
            continue
        for case in root.iter("testcase"):
            skipped = case.find("skipped")
            if skipped is None:
                continue
            reason = (skipped.get("message") or skipped.text or "no reason given").strip()
            # GoogleTest puts the place of the skip before its message: keep the message only.
            lines = [l for l in reason.splitlines() if l.strip() and not re.fullmatch(r"\S+:\d+(: Skipped)?\s*", l)]
            reason = " ".join(lines) or "no reason given"
            name = f"{case.get('classname')}.{case.get('name')}"
            by_reason.setdefault(reason, set()).add(name)
    return by_reason


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip())
        return 2
    build = sys.argv[1]
    title = sys.argv[2] if len(sys.argv) > 2 else build
    by_reason = skipped_tests(os.path.join(build, "test-results"))
    total = sum(len(names) for names in by_reason.values())
    if total == 0:
        print(f"{title}: no test was skipped")
        return 0
    print(f"{title}: {total} tests were skipped (CTest counts them as passed):")
    for reason, names in by_reason.items():
        print(f"  {len(names)} because {reason}")
        for name in sorted(names):
            print(f"    {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
