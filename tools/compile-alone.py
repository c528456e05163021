#!/usr/bin/env python3
"""Compiles changed source files one by one, each outside its unity batch (syntax only).

In a unity build a file that forgets an include or a using-declaration still compiles when an
earlier file of its batch brings it in, and the build file by file then stops there. This check
takes each changed .cpp of src/ and tests/, finds the batch that holds it in the build folder,
and compiles it alone with that batch's own command.

  tools/compile-alone.py <build folder> [files...]

Without files it takes those changed on this branch: against the merge base with main when the
branch has one that differs from HEAD, otherwise those the last commit brought in (against its
first parent, so a merge commit on main brings the whole merged branch), plus anything not yet
committed. A clone with no history to compare with checks nothing and says so.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys


def git(*args):
    try:
        return subprocess.run(["git", *args], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None


def changed_files():
    head = git("rev-parse", "HEAD")
    if head is None:
        return None
    base = git("merge-base", "HEAD", "main")
    if base is None or base.strip() == head.strip():
        base = git("rev-parse", "--verify", "-q", "HEAD^1")
    if base is None:
        return None
    names = set((git("diff", "--name-only", "--diff-filter=AM", base.strip()) or "").split())
    names |= set((git("ls-files", "--others", "--exclude-standard") or "").split())
    return sorted(names)


def batches_by_source(build):
    """Maps each source file included by a unity batch to the batch's path."""
    holder = {}
    include = re.compile(r'^#include "(.+)"\s*$')
    for root, _, files in os.walk(build):
        if os.path.basename(root) != "Unity":
            continue
        for name in files:
            if not name.startswith("unity_") or not name.endswith(".cxx"):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8") as batch:
                for line in batch:
                    match = include.match(line)
                    if match:
                        holder[os.path.realpath(match.group(1))] = os.path.realpath(path)
    return holder


def alone_command(entry, source):
    """The batch's command turned into a syntax-only compile of source."""
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    kept = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-c", "-MT", "-MF", "-MQ"):
            skip = True
            continue
        if arg in ("-MD", "-MMD"):
            continue
        kept.append(arg)
    return kept + ["-fsyntax-only", source]


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.realpath(sys.argv[1])
    files = sys.argv[2:]
    if not files:
        files = changed_files()
        if files is None:
            print("compile-alone: no history to compare with; nothing checked")
            return 0
    files = [os.path.realpath(f) for f in files
             if f.endswith(".cpp") and re.match(r"^(src|tests)/", os.path.relpath(f)) and os.path.isfile(f)]
    commands_path = os.path.join(build, "compile_commands.json")
    if not files:
        print("compile-alone: no changed source files")
        return 0
    if not os.path.isfile(commands_path):
        print(f"compile-alone: {commands_path} is missing (configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON)",
              file=sys.stderr)
        return 2
    with open(commands_path, encoding="utf-8") as f:
        commands = {os.path.realpath(os.path.join(e["directory"], e["file"])): e for e in json.load(f)}
    holder = batches_by_source(build)
    jobs = []
    for source in files:
        batch = holder.get(source)
        if batch and batch in commands:
            jobs.append((source, commands[batch]))
    if not jobs:
        print("compile-alone: none of the changed files is built in a unity batch")
        return 0

    def run(job):
        source, entry = job
        done = subprocess.run(alone_command(entry, source), cwd=entry["directory"], capture_output=True, text=True)
        return source, done.returncode, done.stderr

    failed = 0
    workers = int(os.environ.get("COMPILE_ALONE_JOBS", os.cpu_count() or 2))
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, workers)) as pool:
        for source, code, errors in pool.map(run, jobs):
            if code != 0:
                failed += 1
                print(f"compile-alone: {os.path.relpath(source)} does not compile on its own:\n{errors}")
    print(f"compile-alone: {len(jobs) - failed} of {len(jobs)} changed files compile on their own")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
