#!/usr/bin/env python3
"""Checks the documentation against the program.

  doc_check.py manual SOURCE_DIR
      Renders doc/reljoin.1 with groff, every warning on; any warning fails.
      Then checks that the rendered manual and README.md name every message
      text of the sources (see message_texts), and that no line of the
      Markdown documents is longer than 100 characters.
  doc_check.py examples RELJOIN SOURCE_DIR
      Runs RELJOIN on every example input of README.md and doc/reljoin.1 and
      compares what it gives with what the document shows, byte for byte.

An example is an input and what reljoin gives for it, which is one of
    report    the whole report (exit status 0, nothing on standard error);
    tail      the last lines of the report (the same, but the report need
              only end with the lines shown);
    message   the line on standard error (exit status 1, no report written).
The input file is called input.txt, so messages name it so.

In README.md each part is a ``` block after a comment line:

    <!-- example: NAME input -->      (or report, tail, message)

or both parts stand side by side in one block after <!-- example: NAME -->:
its first line holds two titles, "input.txt" and, further right, one of
"report.txt", "report.txt ends with" or "standard error"; every line below
is cut where the second title starts, the left part a line of the input,
the right part a line of what it gives. Blank lines at the end of either
column are dropped. A block after <!-- examples: NAME NAME ... --> holds
several such examples one below the other, each from its line of titles.

In the manual, the comment line  .\\" example: NAME KIND  comes before the
.EX ... .EE block.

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
WIDTH = 100
MARKDOWN = ("README.md", "doc/design.md", "bench/performance-log.md")
KINDS = ("report", "tail", "message")
SIDE_BY_SIDE_TITLES = {
    "report.txt ends with": "tail",
    "report.txt": "report",
    "standard error": "message",
}

# String literals of the sources that have the shape of a message but are
# none, each with the reason.
NOT_MESSAGES = {
    "too many columns":
        "the text of a std::length_error, which a run reports as "
        "\"Nincs eleg memoria\"",
}
# Files whose texts are not messages.
NOT_MESSAGE_FILES = {
    "usage.cpp": "the --help text, printed whole (tests/e2e/help_*)",
}


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


# --- manual --------------------------------------------------------------


LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def code_without_compile_time_text(text):
    """C++ source with comments, preprocessor lines and static_assert
    statements blanked out: the texts in them are never printed."""
    out = []
    i = 0
    while i < len(text):
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = len(text) if i < 0 else i
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = len(text) if end < 0 else end + 2
        elif text[i] == '"':
            m = LITERAL.match(text, i)
            if not m:
                fail(f"unterminated string literal near {text[i:i + 40]!r}")
            out.append(m.group(0))
            i = m.end()
        elif text[i] == "'":
            m = re.compile(r"'(?:[^'\\\n]|\\.)*'").match(text, i)
            out.append(m.group(0) if m else "'")
            i = m.end() if m else i + 1
        else:
            out.append(text[i])
            i += 1
    code = "".join(out)
    code = re.sub(r"^[ \t]*#.*$", "", code, flags=re.M)
    code = re.sub(r"\bstatic_assert\s*\((?:[^;\"]|\"(?:[^\"\\\n]|\\.)*\")*\)\s*;",
                  "", code)
    return code


def decode(literal):
    """The bytes of a C string literal as text, 0x80-0xFF read as
    ISO 8859-1 (so that the byte 0xE1 is á)."""
    return literal.encode("latin-1").decode("unicode_escape")


def is_message_shaped(text):
    """Two or more words of letters: a message or a message detail, not a
    file name, a mode, a separator or a format."""
    words = [w for w in text.split(" ") if w]
    lettered = [w for w in words if re.fullmatch(r"[A-Za-z\xc0-\xff]{2,}", w)]
    return len(lettered) >= 2 and not re.search(r"[/%\\_=<>{}\[\]]", text)


def message_texts(source_dir):
    """[(text, where)]: every string literal in a .h or .cpp file under
    src/, in every folder, that has the shape of a message or a message
    detail, trimmed of the spaces and the punctuation " (),:" around it
    (" (4 GiB vagy hosszabb)" is the text "4 GiB vagy hosszabb")."""
    found = []
    src = os.path.join(source_dir, "src")
    for folder, _, names in sorted(os.walk(src)):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")) or name in NOT_MESSAGE_FILES:
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="latin-1") as f:
                code = code_without_compile_time_text(f.read())
            for literal in LITERAL.findall(code):
                text = decode(literal).strip(" (),:\n")
                if is_message_shaped(text) and text not in NOT_MESSAGES:
                    found.append((text, os.path.relpath(path, source_dir)))
    return found


def check_line_width(source_dir):
    for name in MARKDOWN:
        path = os.path.join(source_dir, name)
        if not os.path.exists(path):
            fail(f"{name} is missing")
        for number, line in enumerate(read_text(path).split("\n"), 1):
            if len(line) > WIDTH:
                fail(f"{name}:{number} is {len(line)} characters long "
                     f"(at most {WIDTH})")


def check_manual(source_dir):
    check_line_width(source_dir)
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
    texts = message_texts(source_dir)
    if not any(t.startswith("Hib\xe1s param\xe9tersz\xe1m") for t, _ in texts):
        fail("found no message under src/ (\"Hib\xe1s param\xe9tersz\xe1m\" "
             "at least)")
    for text, where in texts:
        hint = (f" (from {where}; if it is not a message, add it to "
                "NOT_MESSAGES in tests/doc_check.py)")
        if text not in manual:
            fail(f"the manual does not name the text {text!r}{hint}")
        if text not in readme:
            fail(f"README.md does not name the text {text!r}{hint}")
    print(f"manual: no groff warnings; {len(texts)} message texts named in "
          f"the manual and the README; Markdown lines at most {WIDTH} long")
    return 0


# --- examples ------------------------------------------------------------


def side_by_side(name, body):
    """{"input": str, KIND: str} from a block of two columns."""
    lines = body.split("\n")[:-1]
    if not lines or not lines[0].startswith("input.txt"):
        fail(f"README.md example {name}: its first line must start with "
             "\"input.txt\"")
    column = None
    for title, kind in SIDE_BY_SIDE_TITLES.items():  # longest title first
        at = lines[0].find(title, len("input.txt"))
        if at >= 0 and lines[0][at:].rstrip() == title:
            column = at
            break
    if column is None:
        fail(f"README.md example {name}: no second title of "
             f"{list(SIDE_BY_SIDE_TITLES)} in {lines[0]!r}")
    left, right = [], []
    for line in lines[1:]:
        if line[column:] and line[column - 2:column] != "  ":
            fail(f"README.md example {name}: the input line {line!r} reaches "
                 "into the second column")
        left.append(line[:column].rstrip())
        right.append(line[column:].rstrip())
    while left and left[-1] == "":
        left.pop()
    while right and right[-1] == "":
        right.pop()
    return {"input": "".join(l + "\n" for l in left),
            kind: "".join(r + "\n" for r in right)}


def readme_examples(text):
    """{name: {"input": str, KIND: str}} from the marked fenced blocks."""
    found = {}

    def add(name, parts):
        for part, shown in parts.items():
            if part in found.setdefault(name, {}):
                fail(f"README.md: example {name} has two {part} parts")
            found[name][part] = shown

    marker = re.compile(
        r"^<!-- (examples?): ([^>]*?)(?: (input|report|tail|message))? -->\n"
        r"```[^\n]*\n(.*?)^```$", re.M | re.S)
    for form, names, kind, body in marker.findall(text):
        names = names.split()
        if form == "example" and len(names) == 1:
            add(names[0], side_by_side(names[0], body) if kind == "" else {kind: body})
            continue
        if form != "examples" or kind:
            fail(f"README.md: a marker <!-- {form}: {' '.join(names)} "
                 f"{kind} --> of an unknown form")
        # Several side-by-side examples in one block, each from its title
        # line on.
        starts = [m.start() for m in re.finditer(r"^input\.txt", body, re.M)]
        if len(starts) != len(names) or (starts and starts[0] != 0):
            fail(f"README.md: the block of examples {names} holds {len(starts)} "
                 "examples, each starting with the line of titles")
        for name, start, end in zip(names, starts, starts[1:] + [len(body)]):
            add(name, side_by_side(name, body[start:end]))
    return found


def manual_examples(text):
    """The same from the manual's .EX ... .EE blocks; their lines are taken
    as they stand, so they must hold no roff escapes."""
    found = {}
    lines = text.split("\n")
    marker = re.compile(r'^\.\\" example: (\S+) (input|report|tail|message)$')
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


def run_example(reljoin, document, name, pair):
    """Runs one example; fails unless reljoin gives what the document
    shows."""
    kinds = [k for k in KINDS if k in pair]
    if "input" not in pair or len(kinds) != 1 or len(pair) != 2:
        fail(f"{document}: example {name} needs an input and one of "
             f"{KINDS}, has {sorted(pair)}")
    kind = kinds[0]
    shown = pair[kind]
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "input.txt"), "wb") as f:
            f.write(pair["input"].encode("utf-8"))
        run = subprocess.run([os.path.abspath(reljoin), "input.txt", "report.txt"],
                             cwd=tmp, stdin=subprocess.DEVNULL, capture_output=True)
        report_path = os.path.join(tmp, "report.txt")
        report = None
        if os.path.exists(report_path):
            with open(report_path, "rb") as f:
                report = f.read().decode("utf-8", "replace")
    stderr = run.stderr.decode("utf-8", "replace")
    where = f"{document}: example {name}"
    if kind == "message":
        if run.returncode != 1 or stderr != shown or report is not None:
            fail(f"{where}: status {run.returncode} (1 expected), stderr "
                 f"{stderr!r} ({shown!r} expected), report "
                 f"{'written' if report is not None else 'not written'}")
        return
    if run.returncode != 0 or stderr or report is None:
        fail(f"{where}: status {run.returncode}, stderr {stderr!r}")
    if kind == "report" and report != shown:
        fail(f"{where}: the report differs\n--- shown\n{shown}--- written\n{report}")
    if kind == "tail" and (not shown or not report.endswith(shown)):
        fail(f"{where}: the report does not end with the lines shown\n"
             f"--- shown\n{shown}--- written\n{report}")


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
            run_example(reljoin, document, name, pair)
            count += 1
    print(f"examples: {count} give what the documents show")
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
