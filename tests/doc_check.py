#!/usr/bin/env python3
"""Checks the documentation against the program.

  doc_check.py manual SOURCE_DIR
      Renders doc/reljoin.1 with groff, every warning on; any warning fails.
      Then checks that the rendered manual and README.md name every fatal
      message that the sources define.
  doc_check.py examples RELJOIN SOURCE_DIR
      Runs RELJOIN on every example input of README.md and doc/reljoin.1 and
      compares its report with the one the document shows, byte for byte.

An example is a pair of blocks marked with the same name. In README.md:

    <!-- example: NAME input -->      followed by a ``` block
    <!-- example: NAME report -->     followed by a ``` block

In the manual, the comment line  .\\" example: NAME input  (or report) comes
before the .EX ... .EE block.

Without groff, `manual` is skipped (exit status 77) unless the environment
variable CI is set: continuous integration installs groff and must run it.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


# --- manual --------------------------------------------------------------


def defined_messages(source_dir):
    """The fatal messages the sources define, as text (bytes read as
    ISO 8859-1, so that 0xE1 is á)."""
    pattern = re.compile(r'inline\s+constexpr\s+char\s+k\w+\[\]\s*=\s*"((?:[^"\\]|\\.)*)"')
    messages = []
    src = os.path.join(source_dir, "src")
    for folder, _, names in sorted(os.walk(src)):
        for name in sorted(names):
            if not name.endswith(".h"):
                continue
            for literal in pattern.findall(read_text(os.path.join(folder, name))):
                messages.append(literal.encode("latin-1").decode("unicode_escape"))
    return messages


def check_manual(source_dir):
    page = os.path.join(source_dir, "doc", "reljoin.1")
    groff = shutil.which("groff")
    if groff is None:
        if os.environ.get("CI"):
            fail("groff not found (install groff-base)")
        print("groff not found: the manual is not checked (install groff-base)")
        return SKIP

    lint = subprocess.run([groff, "-man", "-Tutf8", "-ww", "-z", page],
                          capture_output=True)
    if lint.returncode != 0 or lint.stderr:
        fail(f"groff warns about {page} (status {lint.returncode}):\n"
             + lint.stderr.decode("utf-8", "replace"))

    rendered = subprocess.run([groff, "-man", "-Tutf8", "-P-cbou", page],
                              capture_output=True, check=True)
    manual = " ".join(rendered.stdout.decode("utf-8").split())
    readme = " ".join(read_text(os.path.join(source_dir, "README.md")).split())
    messages = defined_messages(source_dir)
    if not messages:
        fail("found no fatal messages under src/")
    for message in messages:
        if message not in manual:
            fail(f"the manual does not name the message {message!r}")
        if message not in readme:
            fail(f"README.md does not name the message {message!r}")
    print(f"manual: no groff warnings; {len(messages)} messages named in the "
          "manual and the README")
    return 0


# --- examples ------------------------------------------------------------


def readme_examples(text):
    """{name: {"input": str, "report": str}} from the marked fenced blocks."""
    found = {}
    marker = re.compile(r"^<!-- example: (\S+) (input|report) -->\n```[^\n]*\n(.*?)^```$",
                        re.M | re.S)
    for name, kind, body in marker.findall(text):
        found.setdefault(name, {})[kind] = body
    return found


def manual_examples(text):
    """The same from the manual's .EX ... .EE blocks; their lines are taken
    as they stand, so they must hold no roff escapes."""
    found = {}
    lines = text.split("\n")
    marker = re.compile(r'^\.\\" example: (\S+) (input|report)$')
    for i, line in enumerate(lines):
        m = marker.match(line)
        if not m:
            continue
        start = lines.index(".EX", i) + 1
        end = lines.index(".EE", start)
        body = lines[start:end]
        for b in body:
            if "\\" in b or b.startswith((".", "'")):
                fail(f"manual example {m.group(1)}: roff in the line {b!r}")
        found.setdefault(m.group(1), {})[m.group(2)] = "".join(b + "\n" for b in body)
    return found


def check_examples(reljoin, source_dir):
    documents = {
        "README.md": readme_examples(read_text(os.path.join(source_dir, "README.md"))),
        "doc/reljoin.1": manual_examples(
            read_text(os.path.join(source_dir, "doc", "reljoin.1"))),
    }
    count = 0
    for document, examples in documents.items():
        if not examples:
            fail(f"{document}: no marked examples found")
        for name, pair in sorted(examples.items()):
            if set(pair) != {"input", "report"}:
                fail(f"{document}: example {name} lacks its "
                     + ("report" if "input" in pair else "input"))
            with tempfile.TemporaryDirectory() as tmp:
                with open(os.path.join(tmp, "input.txt"), "wb") as f:
                    f.write(pair["input"].encode("utf-8"))
                run = subprocess.run([os.path.abspath(reljoin), "input.txt", "report.txt"],
                                     cwd=tmp, stdin=subprocess.DEVNULL, capture_output=True)
                if run.returncode != 0 or run.stderr:
                    fail(f"{document}: example {name}: status {run.returncode}, "
                         f"stderr {run.stderr!r}")
                with open(os.path.join(tmp, "report.txt"), "rb") as f:
                    report = f.read().decode("utf-8", "replace")
            if report != pair["report"]:
                fail(f"{document}: example {name}: the report differs\n"
                     f"--- shown\n{pair['report']}--- written\n{report}")
            count += 1
    print(f"examples: {count} reports as the documents show them")
    return 0


def main(argv):
    if len(argv) == 2 and argv[0] == "manual":
        return check_manual(argv[1])
    if len(argv) == 3 and argv[0] == "examples":
        return check_examples(argv[1], argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
