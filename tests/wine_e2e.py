#!/usr/bin/env python3
"""Runs the Windows reljoin.exe under wine on every end-to-end fixture in
tests/e2e/, on the cases where the output names the input file, and on the
cases of an output replaced whole or not at all.

    python3 tests/wine_e2e.py build/windows/reljoin.exe

Each fixture is read as tests/e2e_test.cpp reads it (input, args, report,
stderr, status, stdout; @VERSION@ in stdout is the project version). On
Windows:
  - the report is the expected report with CR LF line ends;
  - standard error is the expected text, CR LF read as LF;
  - standard output is the command processor's prompt for "PAUSE", which
    every finished run and every fatal message hands over; a fixture that
    expects standard output (--help, --version) prints that text, with CR LF
    line ends, and does not pause;
  - the exit status is the expected one, and the input file is unchanged;
  - where no report is expected, there is no report.txt: a failed run
    leaves no output file, as on Linux;
  - no temporary file `.report.txt.reljoin-XXXXXX` is left behind.
A fixture whose arguments name an absolute POSIX path (a device or a /proc
file) has no Windows counterpart and is skipped, with its reason.

An existing output keeps its old content after a bad data line, after "no
relation" and after Ctrl-C part way (SIGINT, which wine hands to the console
control handlers), with no temporary file left; NUL is written directly; an
output that is a symbolic link stays one, and the file it leads to gets the
report.

Every run has standard input from /dev/null, so the pause must return at
once; a run that does not end within the time limit fails. The wine prefix
is a fresh temporary one, removed at the end.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

FIXTURES = Path(__file__).resolve().parent / "e2e"
PROJECT = Path(__file__).resolve().parent.parent / "CMakeLists.txt"
KNOWN_FILES = {"input", "args", "report", "stderr", "status", "stdout"}
TIME_LIMIT = 60  # seconds for one run
SETUP_TIME_LIMIT = 600  # seconds for setting up the wine prefix
SAME_FILE_MESSAGE = b"A kimeneti fajl azonos a bemenetivel"


def crlf(text):
    return text.replace(b"\n", b"\r\n")


class Wine:
    def __init__(self, wine, exe):
        self.wine = wine
        self.exe = str(Path(exe).resolve())
        self.prefix = tempfile.mkdtemp(prefix="reljoin-wine-")
        self.env = dict(os.environ)
        self.env.update(
            WINEPREFIX=self.prefix,
            WINEDEBUG="-all",
            # No Mono or Gecko: nothing here needs them, and setting up a
            # prefix without them is quicker.
            WINEDLLOVERRIDES="mscoree,mshtml=",
        )
        self.env.pop("DISPLAY", None)

    def quiet(self, command):
        subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=SETUP_TIME_LIMIT, check=True)

    def prepare(self):
        """Sets up the prefix, and waits until all that the setup started has
        ended, so that no run overlaps with it. Then starts a wine server
        that stays until close(): otherwise each run starts one, and it
        lingers for seconds after the run."""
        self.quiet([self.wine, "wineboot", "--init"])
        self.quiet(["wineserver", "-w"])
        self.quiet(["wineserver", "-p"])

    def run(self, program, args, cwd):
        """Runs a program; its standard output and error go to files, so that
        the processes that wine starts beside it, which inherit them, are
        not waited for."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            done = subprocess.run(
                [self.wine, program, *args],
                cwd=cwd,
                env=self.env,
                stdin=subprocess.DEVNULL,
                stdout=out,
                stderr=err,
                timeout=TIME_LIMIT,
            )
            out.seek(0)
            err.seek(0)
            done.stdout = out.read()
            done.stderr = err.read()
        return done

    def start(self, program, args, cwd, out, err):
        """Starts a program and returns its Popen."""
        return subprocess.Popen([self.wine, program, *args], cwd=cwd,
                                env=self.env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err)

    def pause_prompt(self):
        """What the command processor writes for "PAUSE" when standard input
        is at its end."""
        with tempfile.TemporaryDirectory() as cwd:
            done = self.run("cmd", ["/c", "PAUSE"], cwd)
        if done.returncode != 0 or b"Press any key" not in done.stdout:
            sys.exit(f"wine cmd /c PAUSE gave status {done.returncode}, "
                     f"stdout {done.stdout!r}, stderr {done.stderr!r}")
        return done.stdout

    def close(self):
        # Ends the wine server of this prefix only.
        subprocess.run(["wineserver", "-k"], env=self.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        shutil.rmtree(self.prefix, ignore_errors=True)


def read_lines(path):
    """The lines of a file as std::getline gives them."""
    lines = path.read_bytes().decode("latin-1").split("\n")
    if lines[-1] == "":
        lines.pop()
    return lines


def snapshot(directory):
    """The regular files of a directory tree (not following links) and the
    targets of its symbolic links."""
    state = {}
    for path in sorted(Path(directory).rglob("*")):
        key = str(path.relative_to(directory))
        if path.is_symlink():
            state[key] = ("link", os.readlink(path))
        elif path.is_file():
            state[key] = ("file", path.read_bytes())
    return state


class Checker:
    def __init__(self, wine):
        self.wine = wine
        self.prompt = wine.pause_prompt()
        self.passed = self.failed = self.skipped = 0

    def report(self, name, problems):
        if problems:
            self.failed += 1
            print(f"FAIL  {name}")
            for problem in problems:
                print(f"        {problem}")
        else:
            self.passed += 1
            print(f"ok    {name}")

    def run(self, args, cwd):
        """Runs reljoin.exe; returns (result, problems)."""
        try:
            return self.wine.run(self.wine.exe, args, cwd), []
        except subprocess.TimeoutExpired:
            return None, [f"did not end within {TIME_LIMIT} s (a pause that "
                          "waits for a key?)"]

    def common(self, done, status, stderr, stdout=None):
        """Checks the exit status, standard error, and standard output: the
        text `stdout` without a pause, or else the pause prompt alone."""
        problems = []
        if done.returncode != status:
            problems.append(
                f"exit status {done.returncode}, expected {status}")
        if done.stderr.replace(b"\r\n", b"\n") != stderr:
            problems.append(f"stderr {done.stderr!r}, expected {stderr!r} "
                            "(CR LF or LF)")
        expected_out = self.prompt if stdout is None else crlf(stdout)
        if done.stdout != expected_out:
            problems.append(f"stdout {done.stdout!r}, expected "
                            f"{expected_out!r}")
        return problems

    def fixture(self, fixture):
        name = f"e2e/{fixture.name}"
        unknown = sorted(p.name for p in fixture.iterdir()
                         if p.name not in KNOWN_FILES)
        if unknown:
            self.report(name, [f"unknown fixture files {unknown}: teach "
                               "tests/wine_e2e.py what they mean"])
            return
        args = ["input.txt", "report.txt"]
        if (fixture / "args").exists():
            args = read_lines(fixture / "args")
        posix_only = [a for a in args if a.startswith("/")]
        if posix_only:
            self.skipped += 1
            print(f"skip  {name}: names the POSIX path {posix_only[0]}, "
                  "which has no counterpart on Windows")
            return

        def optional(file, default=b""):
            path = fixture / file
            return path.read_bytes() if path.exists() else default

        with tempfile.TemporaryDirectory(prefix="reljoin-wine-e2e-") as cwd:
            cwd = Path(cwd)
            if (fixture / "input").exists():
                shutil.copyfile(fixture / "input", cwd / "input.txt")
            done, problems = self.run(args, cwd)
            if done is not None:
                stdout = None
                if (fixture / "stdout").exists():
                    stdout = optional("stdout").replace(b"@VERSION@",
                                                        project_version())
                problems += self.common(done, int(optional("status", b"0")),
                                        optional("stderr"), stdout)
            report = cwd / "report.txt"
            problems += leftovers(cwd)
            if (fixture / "report").exists():
                if not report.exists():
                    problems.append("no report.txt")
                elif report.read_bytes() != crlf(optional("report")):
                    problems.append("report.txt differs from the expected "
                                    "report with CR LF line ends: "
                                    f"{report.read_bytes()[:200]!r}")
            elif report.exists():
                problems.append("report.txt was written: "
                                f"{report.read_bytes()[:200]!r}")
            if (fixture / "input").exists() and \
                    (cwd / "input.txt").read_bytes() != optional("input"):
                problems.append("the input file changed")
        self.report(name, problems)

    def same_file(self, name, args, setup):
        """The output names the input file: refused, nothing changed."""
        with tempfile.TemporaryDirectory(prefix="reljoin-wine-same-") as cwd:
            cwd = Path(cwd)
            (cwd / "input.txt").write_bytes(SMALL_INPUT)
            setup(cwd)
            args = [a.replace("{dir}", windows_path(cwd)) for a in args]
            before = snapshot(cwd)
            done, problems = self.run(args, cwd)
            if done is not None:
                problems += self.common(
                    done, 1, SAME_FILE_MESSAGE + b" " +
                    args[1].encode("latin-1") + b"\n")
            if snapshot(cwd) != before:
                problems.append("the directory changed (input overwritten or "
                                "a file written)")
        self.report(f"same file/{name}", problems)

    def other_file(self):
        """An existing file that is not the input is replaced by the
        report: the check refuses only the input itself."""
        with tempfile.TemporaryDirectory(prefix="reljoin-wine-same-") as cwd:
            cwd = Path(cwd)
            (cwd / "input.txt").write_bytes(SMALL_INPUT)
            (cwd / "other.txt").write_bytes(SMALL_INPUT)
            done, problems = self.run(["input.txt", "other.txt"], cwd)
            if done is not None:
                problems += self.common(done, 0, b"")
            if (cwd / "other.txt").read_bytes() != crlf(SMALL_REPORT):
                problems.append("other.txt does not hold the report")
            if (cwd / "input.txt").read_bytes() != SMALL_INPUT:
                problems.append("the input file changed")
            problems += leftovers(cwd)
        self.report("same file/an existing other file is replaced", problems)

    def old_output_kept(self, name, bad_input, message):
        """A run that fails once its output is open leaves an existing
        output with its old content, and no temporary file."""
        with tempfile.TemporaryDirectory(prefix="reljoin-wine-old-") as cwd:
            cwd = Path(cwd)
            (cwd / "input.txt").write_bytes(bad_input)
            (cwd / "report.txt").write_bytes(OLD_REPORT)
            before = snapshot(cwd)
            done, problems = self.run(["input.txt", "report.txt"], cwd)
            if done is not None:
                problems += self.common(done, 1, message)
            if snapshot(cwd) != before:
                problems.append("the directory changed: report.txt holds "
                                f"{(cwd / 'report.txt').read_bytes()[:200]!r}"
                                f", files {sorted(os.listdir(cwd))}")
        self.report(f"old output/{name}", problems)

    def interrupted(self):
        """Ctrl-C part way through a run (SIGINT, which wine hands to the
        console control handlers): the run ends with a failure status, the
        old output stays and the temporary file is removed."""
        with tempfile.TemporaryDirectory(prefix="reljoin-wine-int-") as cwd, \
                tempfile.TemporaryFile() as out, \
                tempfile.TemporaryFile() as err:
            cwd = Path(cwd)
            rows = b"".join(b"%d\n" % (i * 7919 % 1000003)
                            for i in range(INTERRUPTED_ROWS))
            (cwd / "input.txt").write_bytes(b"R\n\nR(a int)\n" + rows)
            (cwd / "report.txt").write_bytes(OLD_REPORT)
            before = snapshot(cwd)
            run = self.wine.start(self.wine.exe, ["input.txt", "report.txt"],
                                  cwd, out, err)
            problems = []
            deadline = time.monotonic() + TIME_LIMIT
            while not leftovers(cwd) and run.poll() is None and \
                    time.monotonic() < deadline:
                time.sleep(0.02)
            if not leftovers(cwd):
                problems.append("no temporary file seen while the run went "
                                f"on (status {run.poll()})")
            run.send_signal(signal.SIGINT)
            try:
                status = run.wait(timeout=TIME_LIMIT)
                if status == 0:
                    problems.append("exit status 0 after Ctrl-C")
            except subprocess.TimeoutExpired:
                run.kill()
                run.wait()
                problems.append(f"did not end within {TIME_LIMIT} s of Ctrl-C")
            if snapshot(cwd) != before:
                problems.append("the directory changed: report.txt holds "
                                f"{(cwd / 'report.txt').read_bytes()[:200]!r}"
                                f", files {sorted(os.listdir(cwd))}")
        self.report("old output/Ctrl-C part way", problems)

    def device_output(self, device):
        """A device is written directly: the run succeeds, and no file
        appears beside it."""
        with tempfile.TemporaryDirectory(prefix="reljoin-wine-dev-") as cwd:
            cwd = Path(cwd)
            (cwd / "input.txt").write_bytes(SMALL_INPUT)
            before = snapshot(cwd)
            done, problems = self.run(["input.txt", device], cwd)
            if done is not None:
                problems += self.common(done, 0, b"")
            if snapshot(cwd) != before:
                problems.append("the directory changed: files "
                                f"{sorted(os.listdir(cwd))}")
        self.report(f"device output/{device}", problems)

    def link_output(self):
        """An output that is a symbolic link to another file: that file is
        replaced by the report, and the link stays."""
        with tempfile.TemporaryDirectory(prefix="reljoin-wine-link-") as cwd:
            cwd = Path(cwd)
            (cwd / "input.txt").write_bytes(SMALL_INPUT)
            (cwd / "sub").mkdir()
            (cwd / "sub" / "target.txt").write_bytes(OLD_REPORT)
            os.symlink("sub/target.txt", cwd / "link.txt")
            done, problems = self.run(["input.txt", "link.txt"], cwd)
            if done is not None:
                problems += self.common(done, 0, b"")
            if not (cwd / "link.txt").is_symlink():
                problems.append("link.txt is no longer a symbolic link")
            if (cwd / "sub" / "target.txt").read_bytes() != \
                    crlf(SMALL_REPORT):
                problems.append("sub/target.txt does not hold the report")
            problems += leftovers(cwd) + leftovers(cwd / "sub")
        self.report("link output/the file the link leads to is replaced",
                    problems)


SMALL_INPUT = b"R\n\nR(a int)\n2\n1\n"
SMALL_REPORT = b"join(R)\n\nR(a int)\n1\n2\n\nR(a int)\n1\n2\n"
OLD_REPORT = b"an old report\r\n"

# Rows enough for a run that lasts seconds under wine.
INTERRUPTED_ROWS = 2_000_000

# Inputs that fail once the output is open, with their messages.
OLD_OUTPUT_CASES = [
    ("bad data line", b"R\n\nR(a int,b int)\n1,2\n3\n",
     b"Hibas adatsor input.txt:5 (2 ertek kell, 1 van)\n"),
    ("no relation", b"\nR(a int)\n1\n",
     b"Nincs relacio az elso sorban input.txt\n"),
]


def leftovers(directory):
    """Problems for temporary files left in a directory."""
    left = sorted(p.name for p in Path(directory).iterdir()
                  if ".reljoin-" in p.name)
    return [f"temporary files left: {left}"] if left else []


def project_version():
    """The version in project() of CMakeLists.txt."""
    found = re.search(rb"project\(reljoin VERSION ([0-9.]+)",
                      PROJECT.read_bytes())
    if not found:
        sys.exit(f"no project version in {PROJECT}")
    return found.group(1)


def windows_path(path):
    """The name wine gives a Linux path: its drive Z: is the root."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def no_setup(_):
    pass


def hard_link(cwd):
    os.link(cwd / "input.txt", cwd / "link.txt")


def symbolic_link(cwd):
    os.symlink("input.txt", cwd / "link.txt")


def symbolic_link_chain(cwd):
    (cwd / "sub").mkdir()
    os.symlink("input.txt", cwd / "link1.txt")
    os.symlink("../link1.txt", cwd / "sub" / "link2.txt")


# The links are made on the Linux side, where wine keeps its files; wine
# follows them as Windows follows its own links.
SAME_FILE_CASES = [
    ("same path", ["input.txt", "input.txt"], no_setup),
    ("./ before the name", ["input.txt", "./input.txt"], no_setup),
    (".\\ before the name", ["input.txt", ".\\input.txt"], no_setup),
    ("other letter case", ["input.txt", "INPUT.TXT"], no_setup),
    ("absolute path", ["input.txt", "{dir}\\input.txt"], no_setup),
    ("hard link", ["input.txt", "link.txt"], hard_link),
    ("symbolic link", ["input.txt", "link.txt"], symbolic_link),
    ("input through a symbolic link", ["link.txt", "input.txt"],
     symbolic_link),
    ("chain of symbolic links", ["input.txt", "sub\\link2.txt"],
     symbolic_link_chain),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("exe", help="the reljoin.exe to check")
    parser.add_argument("--wine", default="wine", help="the wine command")
    options = parser.parse_args()
    if not Path(options.exe).is_file():
        sys.exit(f"no such file: {options.exe}")

    start = time.monotonic()
    wine = Wine(options.wine, options.exe)
    try:
        wine.prepare()
        checker = Checker(wine)
        print(f"pause prompt: {checker.prompt!r} "
              f"(wine set up in {time.monotonic() - start:.1f} s)")
        fixtures = sorted(p for p in FIXTURES.iterdir() if p.is_dir())
        if not fixtures:
            sys.exit(f"no fixtures in {FIXTURES}")
        for fixture in fixtures:
            checker.fixture(fixture)
        for name, args, setup in SAME_FILE_CASES:
            checker.same_file(name, args, setup)
        checker.other_file()
        for name, bad_input, message in OLD_OUTPUT_CASES:
            checker.old_output_kept(name, bad_input, message)
        checker.interrupted()
        for device in ("NUL", "nul"):
            checker.device_output(device)
        checker.link_output()
    finally:
        wine.close()
    print(f"wine check took {time.monotonic() - start:.1f} s")
    print(f"wine: {checker.passed} passed, {checker.failed} failed, "
          f"{checker.skipped} skipped")
    return 1 if checker.failed or not checker.passed else 0


if __name__ == "__main__":
    sys.exit(main())
