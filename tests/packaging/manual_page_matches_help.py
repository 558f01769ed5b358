#!/usr/bin/env python3
"""The manual page renders without a warning and names every command and option that the
program's --help texts name, each where it belongs, and no option of a command that the
command's help does not know: the page and the program cannot drift apart.

    manual_page_matches_help.py PROGRAM PAGE
"""
import os
import re
import subprocess
import sys

program, page = sys.argv[1:3]
OPTION = re.compile(r"(?<![\w-])(--?[a-z][\w-]*)")
failures = []


def run(*arguments, env=None):
    result = subprocess.run(arguments, capture_output=True, text=True, env=env)
    return result.returncode, result.stdout, result.stderr


environment = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="300")
status, rendered, warnings = run("man", "--warnings", "-E", "UTF-8", "-l", page, env=environment)
if status != 0 or warnings.strip():
    failures.append(f"man --warnings: status {status}\n{warnings}")
# Hyphens and minus signs as groff may draw them.
rendered = rendered.replace("\u2010", "-").replace("\u2212", "-")
lines = rendered.splitlines()


def section(heading, indent):
    """The lines under a heading at that indent, up to the next heading at the same or a
    smaller indent."""
    start = next((i for i, line in enumerate(lines) if line == " " * indent + heading), None)
    if start is None:
        failures.append(f"the page has no heading {heading!r}")
        return ""
    body = []
    for line in lines[start + 1:]:
        stripped = line.lstrip(" ")
        if stripped and len(line) - len(stripped) <= indent and not stripped.startswith("-"):
            break
        body.append(line)
    return "\n".join(body)


status, overview, _ = run(program, "--help")
commands = re.findall(r"^  ([a-z][a-z-]*)\s{2,}", overview, re.MULTILINE)
if len(commands) < 4:
    failures.append(f"--help lists too few commands: {commands}")
synopsis = section("SYNOPSIS", 0)
common = set(OPTION.findall(section("OPTIONS", 0)))
for option in set(OPTION.findall(overview)):
    if option not in synopsis:
        failures.append(f"{option} of --help is not in the SYNOPSIS")

for command in commands:
    _, help_text, _ = run(program, command, "--help")
    known = set(OPTION.findall(help_text))
    if not known:
        failures.append(f"{command} --help names no option")
    usage = next((line for line in synopsis.splitlines() if f"quorvel-send {command}" in line), None)
    if usage is None:
        failures.append(f"the SYNOPSIS has no line for {command}")
        usage = ""
    own = section(command, 3)
    for option in sorted(known):
        if option not in own and option not in common:
            failures.append(f"{command}: {option} of its --help is described neither under it nor in OPTIONS")
        if option not in usage and option not in ("-h", "--help"):
            failures.append(f"{command}: {option} is missing from its SYNOPSIS line")
    for option in sorted(set(OPTION.findall(own)) - known):
        failures.append(f"{command}: the page describes {option}, which its --help does not know")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
