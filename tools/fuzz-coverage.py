#!/usr/bin/env python3
"""What the libFuzzer targets of a fuzz build cover, and whether the code they test is
instrumented at all.

libFuzzer steers by the coverage counters the compiler puts into every function. A library built
without them (-fsanitize=fuzzer-no-link) is invisible to it: the fuzzer then "covers" its own
harness and a few hundred edges of inline headers, and mutates blindly. This script catches that.

  1. Every object with code in the build's libraries (build/src/**/lib*.a) must carry the
     counters (an __sancov_cntrs or __sancov_guards section); the ones that do not are listed.
  2. Each fuzz target replays its corpus once (no fuzzing: -runs=0) and the edges it reaches are
     summed by where their code lives: our libraries (per src/ folder), the fuzz target itself,
     and the rest (Qt, the standard library). A target whose libraries show no edges fails.

Run it on a fuzz build:
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBRACKMOOR_LIBFUZZER=ON -DBRACKMOOR_SANITIZE=ON
  cmake --build build/fuzz --target storage_reader_fuzzer
  tools/fuzz-coverage.py build/fuzz                        # every fuzz target that is built
  tools/fuzz-coverage.py build/fuzz storage_reader_fuzzer  # only these
  tools/fuzz-coverage.py --objects-only build/fuzz         # step 1 alone, in a second or two

The corpus folders are the ones the fuzz target's CTest test passes (the scratch folder of earlier
runs first, then the seed corpus). The exit status is 0 when everything is instrumented and
every target reaches its libraries, 1 otherwise, 2 for a usage error.
"""

import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
from collections import defaultdict

SOURCE_DIR = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
COUNTER_SECTIONS = {"__sancov_cntrs", "__sancov_guards", "__sancov_bool_flag"}


def objdump_tool():
    for name in ["llvm-objdump"] + ["llvm-objdump-%d" % v for v in range(20, 10, -1)]:
        path = shutil.which(name)
        if path:
            return path
    sys.exit("fuzz-coverage: llvm-objdump not found (it comes with clang)")


def uninstrumented_objects(build_dir):
    """(archives looked at, [(archive, member)] with code but without coverage counters)."""
    tool = objdump_tool()
    archives = sorted(glob.glob(os.path.join(build_dir, "src", "**", "*.a"), recursive=True))
    missing = []
    member_line = re.compile(r"^(.*)\((.+)\):\s+file format")
    section_line = re.compile(r"^\s*\d+\s+(\S+)\s+([0-9a-fA-F]+)\s")
    for archive in archives:
        listing = subprocess.run([tool, "-h", archive], capture_output=True, text=True, check=True).stdout
        members = []  # [name, has code, has counters]
        for line in listing.splitlines():
            m = member_line.match(line)
            if m:
                members.append([m.group(2), False, False])
                continue
            s = section_line.match(line)
            if s and members:
                name, size = s.group(1), int(s.group(2), 16)
                # The sanitizers' own constructors are in every object, with code or without.
                if name.startswith(".text") and size > 0 and ".module_ctor" not in name and ".module_dtor" not in name:
                    members[-1][1] = True
                if name in COUNTER_SECTIONS:
                    members[-1][2] = True
        missing += [(archive, name) for name, code, counted in members if code and not counted]
    return archives, missing


def fuzz_tests(build_dir):
    """{target name: (executable, [corpus folders])} from the build's CTest tests."""
    listing = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"],
                             capture_output=True, text=True, check=True).stdout
    targets = {}
    for test in json.loads(listing).get("tests", []):
        command = test.get("command") or []
        if not command or not any(arg.startswith("-runs=") for arg in command[1:]):
            continue  # not a libFuzzer target (our own driver takes --runs=)
        folders = [arg for arg in command[1:] if not arg.startswith("-") and os.path.isdir(arg)]
        targets[os.path.basename(command[0])] = (command[0], folders)
    return targets


def repo_parts(path):
    """The path's folders and name inside this repository, or None.

    The debug information may name another checkout of it: with CCACHE_BASEDIR and
    CCACHE_NOHASHDIR the compiler cache hands out objects built in a clone somewhere else, whose
    line tables keep that clone's paths. So the path is matched by its tail: the first tail that
    starts with one of our top folders and exists here."""
    parts = os.path.normpath(path).split(os.sep)
    for i, part in enumerate(parts):
        if part in ("src", "tests", "bench") and os.path.exists(os.path.join(SOURCE_DIR, *parts[i:])):
            return parts[i:]
    return None


def area_of(path):
    """Where a function's code lives: a src/ folder, the fuzz target, or elsewhere."""
    relative = repo_parts(path)
    if relative is None:
        return "other"
    if relative[0] == "src":
        # src/<folder>, or src/<folder>/<sub-folder> where the folder is only a parent (platform)
        depth = 3 if len(relative) > 3 and relative[1] in ("platform", "pages", "_common") else 2
        return "/".join(relative[:min(depth, len(relative) - 1)])
    return "fuzz target" if relative[0] == "tests" else "other"


def measure(executable, folders):
    """(cov, ft, inputs, {area: [covered edges, edges, functions]}), or an error text."""
    env = dict(os.environ, QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"))
    try:
        run = subprocess.run([executable, "-runs=0", "-print_coverage=1"] + folders, capture_output=True,
                             text=True, errors="replace", env=env, timeout=1800)
    except subprocess.TimeoutExpired:
        return "the corpus did not replay within 30 minutes"
    output = run.stdout + run.stderr
    done = re.findall(r"#(\d+)\s+(?:INITED|DONE)\s+cov: (\d+) ft: (\d+)", output)
    if run.returncode != 0 or not done:
        return "exit status %d:\n%s" % (run.returncode, output[-2000:])
    inputs, cov, ft = (int(x) for x in done[-1])
    areas = defaultdict(lambda: [0, 0, 0])
    function = re.compile(r"^(?:UN)?COVERED_FUNC: hits: \d+ edges: (\d+)/(\d+) .* (\S+):\d+$")
    for line in output.splitlines():
        m = function.match(line)
        if m:
            area = areas[area_of(m.group(3))]
            area[0] += int(m.group(1))
            area[1] += int(m.group(2))
            area[2] += 1
    return cov, ft, inputs, dict(areas)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir", help="a build configured with -DBRACKMOOR_LIBFUZZER=ON (clang)")
    parser.add_argument("targets", nargs="*", help="fuzz targets to measure (default: every one built)")
    parser.add_argument("--objects-only", action="store_true", help="only check the libraries' objects")
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    if not os.path.isfile(os.path.join(build_dir, "CMakeCache.txt")):
        print("fuzz-coverage: %s is no build folder" % build_dir, file=sys.stderr)
        return 2
    failed = False

    archives, missing = uninstrumented_objects(build_dir)
    if not archives:
        print("No libraries built in %s yet." % build_dir)
        failed = True
    elif missing:
        failed = True
        print("Objects with code but without coverage counters (not built with -fsanitize=fuzzer-no-link):")
        for archive, member in missing:
            print("  %s: %s" % (os.path.relpath(archive, build_dir), member))
    else:
        print("All %d libraries carry coverage counters in every object with code." % len(archives))
    if args.objects_only:
        return 1 if failed else 0

    tests = fuzz_tests(build_dir)
    if not tests:
        print("No libFuzzer targets in %s: configure it with -DBRACKMOOR_LIBFUZZER=ON and clang." % build_dir)
        return 1
    for name in args.targets:
        if name not in tests:
            print("%s: no such libFuzzer target (there are: %s)" % (name, ", ".join(sorted(tests))))
            failed = True
    for name in sorted(args.targets or tests):
        if name not in tests:
            continue
        executable, folders = tests[name]
        if not os.path.isfile(executable):
            if args.targets:
                print("%s: not built" % name)
                failed = True
            continue
        result = measure(executable, folders)
        if isinstance(result, str):
            print("%s: %s" % (name, result))
            failed = True
            continue
        cov, ft, inputs, areas = result
        print("\n%s: cov %d, ft %d over %d inputs of %s" % (name, cov, ft, inputs,
                                                          ", ".join(os.path.relpath(f) for f in folders)))
        libraries = [(a, v) for a, v in sorted(areas.items()) if a.startswith("src/")]
        for area, (covered, edges, functions) in libraries + [(a, areas[a]) for a in ("fuzz target", "other") if a in areas]:
            print("  %-28s edges %6d / %-6d in %d functions" % (area, covered, edges, functions))
        if sum(v[0] for _, v in libraries) == 0:
            print("  no edge of our libraries is covered: they are not instrumented, or the corpus never reaches them")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
