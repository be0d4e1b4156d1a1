#!/usr/bin/env python3
"""Checks that the docs say what the tree holds.

doc_check.py versions ROOT
    Fails where a doc, the web module's package or tests, or the Python
    package's metadata name a version of orvdis other than the project's,
    which is read from project() in ROOT/CMakeLists.txt. Docs name other
    versions on purpose (the history, "1.2 brought ...", CMake 3.25, g++ 12,
    Debian 12, playwright-core 1.56.1), so only these count as naming
    orvdis's version; each must be the project's:
    - a three-part version inside a word that holds "orvdis": file and
      folder names such as liborvdis1_1.3.0_amd64.deb,
      orvdis-libs-1.3.0-1.x86_64.rpm, orvdis-1.3.0.dist-info,
      orvdis-1.3.0.tgz, liborvdis.so.1.3.0;
    - a version after one of orvdis's packages and a relation, as in
      Depends and Requires: liborvdis1 (>= 1.3.0), orvdis-libs = 1.3.0;
    - "orvdis 1.3.0" or "liborvdis 1.3.0": a later version than the
      project's always, an earlier one unless "since", "from", "before",
      "until", "in", "as of", "up to" or "brought by" stands just before
      it or "or later", "and later" or "onwards" just after (history);
    - in the docs, a quoted three-part version ("1.3.0") on a line that
      says "version" or names orvdis; in the web tests, any quoted
      three-part version, since nothing else's version is asserted there;
    - web/package.json's "version", python/pyproject.toml's version and
      __version__ in python/orvdis/__init__.py.
    The docs are README.md, doc/*.md, tests/README.md and python/README.md;
    CHANGELOG is history and is not read.

doc_check.py references ROOT
    Fails where one of those docs names something the tree lacks:
    - a file or folder of the repository: a word in backticks, in a code
      block or a link target that starts with one of the top folders
      (src/ tests/ doc/ tools/ web/ bench/ python/ cmake/ fuzz/ examples/
      include/ abi/ completion/), or any relative link target, resolved
      from the doc's folder. Paths that .gitignore ignores (build trees,
      web/lib/, node_modules) are made by builds and are not checked. A
      glob must match something; a path that does not exist as written
      is tried again as a program built from a source of its name
      (bench/resident from bench/resident.c) and with its placeholders
      (NAME, ARCH: a word of two or more capitals, digits and _) as "*"
      before it counts as missing; a word is cut at "::" (a test id or a
      tools/mutate site) and at ":LINE";
    - a CMake option -DORVDIS_X that no option() or CACHE set() of the
      project's CMake files defines;
    - a preset (--preset X) that CMakePresets.json lacks, of the kind the
      command takes: cmake --workflow, cmake --build, ctest, cpack, cmake.

doc_check.py self-test ROOT
    Runs both checks over a small tree of its own, with lines that must
    pass and lines that must each be found wrong (ROOT is not read).

Each finding is printed as FILE:LINE: what is wrong; the status is 1 when
there is any, 0 otherwise.
"""

import fnmatch
import glob
import json
import os
import re
import sys

DOCS = ["README.md", "doc/*.md", "tests/README.md", "python/README.md"]
TOP_FOLDERS = ("src", "tests", "doc", "tools", "web", "bench", "python", "cmake", "fuzz", "examples",
               "include", "abi", "completion")
VERSION = r"\d+\.\d+\.\d+"


def doc_files(root):
    found = []
    for pattern in DOCS:
        found += sorted(glob.glob(os.path.join(root, pattern)))
    return found


def relative(root, path):
    return os.path.relpath(path, root)


def project_version(root):
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(\s*orvdis\s+VERSION\s+(" + VERSION + r")", f.read())
    if not match:
        sys.exit("doc_check: no project(orvdis VERSION X.Y.Z) in CMakeLists.txt")
    return match.group(1)


def as_tuple(version):
    return tuple(int(part) for part in version.split("."))


# --- versions ---------------------------------------------------------------

# An orvdis package before a relation: Debian's "liborvdis1 (>= V)" and the
# RPM's "orvdis-libs(x86-64) = V", "orvdis-libs%{?_isa} = V".
RELATION = re.compile(r"\b(?:lib)?orvdis[\w.+-]*(?:\([\w-]+\)|%\{\?_isa\})?\s*\(?\s*(?:>=|<=|=|>>|<<)\s*("
                      + VERSION + r")\b")
PHRASE = re.compile(r"\b(?:lib)?orvdis\s+(" + VERSION + r")\b")
HISTORY_BEFORE = re.compile(r"\b(?:since|from|before|until|in|as of|up to|brought by)\s+(?:lib)?orvdis\s+$",
                            re.IGNORECASE)
HISTORY_AFTER = re.compile(r"^\s*(?:or later|and later|onwards)", re.IGNORECASE)
QUOTED = re.compile(r"""(["'])(""" + VERSION + r""")\1""")
WORD = re.compile(r"[^\s`'\"()\[\]<>|,;]+")


def version_findings(line, version, quoted_everywhere):
    """What in one line names a version of orvdis other than `version`."""
    wrong = []
    for word in WORD.finditer(line):
        if "orvdis" in word.group(0):
            for found in re.finditer(r"(?<!\d)(?<!\d\.)(" + VERSION + r")(?!\.?\d)", word.group(0)):
                if found.group(1) != version:
                    wrong.append((found.group(1), word.group(0)))
    for found in RELATION.finditer(line):
        if found.group(1) != version:
            wrong.append((found.group(1), found.group(0)))
    for found in PHRASE.finditer(line):
        named = found.group(1)
        if named == version:
            continue
        history = (HISTORY_BEFORE.search(line[:found.start(1)]) or HISTORY_AFTER.search(line[found.end(1):]))
        if as_tuple(named) > as_tuple(version) or not history:
            wrong.append((named, found.group(0)))
    if quoted_everywhere or re.search(r"version|orvdis", line, re.IGNORECASE):
        for found in QUOTED.finditer(line):
            if found.group(2) != version:
                wrong.append((found.group(2), found.group(0)))
    return wrong


def check_versions(root):
    version = project_version(root)
    findings = []

    def scan(path, quoted_everywhere):
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                seen = set()
                for named, where in version_findings(line, version, quoted_everywhere):
                    if (named, where) not in seen:
                        seen.add((named, where))
                        findings.append(f"{relative(root, path)}:{number}: names {named} in \"{where}\";"
                                        f" the project is {version}")

    for path in doc_files(root):
        scan(path, False)
    for path in sorted(glob.glob(os.path.join(root, "web/test/*.mjs"))):
        scan(path, True)
    scan(os.path.join(root, "python/orvdis/__init__.py"), False)

    metadata = [
        ("web/package.json", r'"version"\s*:\s*"([^"]*)"'),
        ("python/pyproject.toml", r'^version\s*=\s*"([^"]*)"'),
        ("python/orvdis/__init__.py", r'^__version__\s*=\s*["\']([^"\']*)["\']'),
    ]
    for name, pattern in metadata:
        path = os.path.join(root, name)
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        given = [(n, m.group(1)) for n, line in enumerate(lines, 1) for m in [re.search(pattern, line)] if m]
        if not given:
            findings.append(f"{name}: no version found (looked for {pattern})")
        for number, named in given[:1]:
            if named != version:
                findings.append(f"{name}:{number}: version {named}; the project is {version}")
    return findings


# --- references ---------------------------------------------------------------

def ignore_patterns(root):
    patterns = []
    path = os.path.join(root, ".gitignore")
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith("#") and not line.startswith("!"):
                    patterns.append(line)
    return patterns


def is_ignored(path, patterns):
    """Whether .gitignore's simple patterns (no negation) cover `path` or a folder above it."""
    parts = path.strip("/").split("/")
    for end in range(1, len(parts) + 1):
        prefix = "/".join(parts[:end])
        is_dir = end < len(parts) or path.endswith("/")
        for pattern in patterns:
            dir_only = pattern.endswith("/")
            body = pattern.strip("/")
            if dir_only and not is_dir:
                continue
            if pattern.startswith("/") or "/" in body:
                if fnmatch.fnmatchcase(prefix, body):
                    return True
            elif fnmatch.fnmatchcase(parts[end - 1], body):
                return True
    return False


PLACEHOLDER = re.compile(r"(?<![A-Za-z])[A-Z][A-Z0-9_]+(?![a-z])")


def exists(root, path):
    full = os.path.join(root, path)
    if any(c in path for c in "*?["):
        return bool(glob.glob(full))
    if os.path.exists(full):
        return True
    # A program the build makes from a source of that name (bench/resident).
    if glob.glob(full + ".*"):
        return True
    wild = PLACEHOLDER.sub("*", path)
    return wild != path and bool(glob.glob(os.path.join(root, wild)))


def code_spans(text):
    """The words the docs show as code or link to, each with its line: backtick spans,
    indented and fenced code blocks, and link targets."""
    in_fence = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            in_fence = not in_fence
            continue
        if in_fence or line.startswith("    ") or line.startswith("\t"):
            yield number, "code", line
            continue
        for span in re.findall(r"`([^`]+)`", line):
            yield number, "code", span
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            yield number, "link", target


def path_words(span):
    for word in span.split():
        word = word.strip(".,;:)(\"'")
        word = re.sub(r":\d+(-\d+)?$", "", word.split("::")[0])
        if "{" in word or "$" in word:
            continue
        first = word.split("/")[0]
        if "/" in word and first in TOP_FOLDERS:
            yield word


def defined_options(root):
    names = set()
    patterns = ignore_patterns(root)
    files = []
    for folder, subfolders, here in os.walk(root):
        subfolders[:] = [d for d in subfolders if not d.startswith(".") and d != "node_modules"
                         and not is_ignored(relative(root, os.path.join(folder, d)) + "/", patterns)]
        files += [os.path.join(folder, f) for f in here if f == "CMakeLists.txt" or f.endswith(".cmake")]
    for path in files:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        names.update(re.findall(r"\boption\(\s*(ORVDIS_\w+)", text))
        names.update(re.findall(r"\bset\(\s*(ORVDIS_\w+)[^)]*\bCACHE\b", text))
    return names


def presets(root):
    with open(os.path.join(root, "CMakePresets.json"), encoding="utf-8") as f:
        data = json.load(f)
    return {kind: {p["name"] for p in data.get(kind, [])}
            for kind in ("configurePresets", "buildPresets", "testPresets", "packagePresets",
                         "workflowPresets")}


def preset_kind(before):
    """The kind of preset the command before `--preset` takes."""
    commands = list(re.finditer(r"\b(cmake|ctest|cpack)\b", before))
    if not commands:
        return None
    command = commands[-1]
    rest = before[command.end():]
    if command.group(1) == "ctest":
        return "testPresets"
    if command.group(1) == "cpack":
        return "packagePresets"
    if "--workflow" in rest:
        return "workflowPresets"
    if "--build" in rest:
        return "buildPresets"
    return "configurePresets"


def check_references(root):
    findings = []
    patterns = ignore_patterns(root)
    options = defined_options(root)
    known = presets(root)
    every_preset = set().union(*known.values())
    for path in doc_files(root):
        name = relative(root, path)
        folder = os.path.dirname(name)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for number, kind, span in code_spans(text):
            words = list(path_words(span))
            if kind == "link" and not re.match(r"^[a-z]+:|^#|^/", span):
                target = os.path.normpath(os.path.join(folder, span.split("#")[0]))
                words = [target] if span.split("#")[0] else []
            for word in words:
                if is_ignored(word, patterns):
                    continue
                if not exists(root, word):
                    findings.append(f"{name}:{number}: names {word}, which the repository lacks")
        for number, line in enumerate(text.splitlines(), 1):
            for option in re.findall(r"-D(ORVDIS_\w+)", line):
                if option not in options:
                    findings.append(f"{name}:{number}: names -D{option}, which the CMake files do not define")
            for found in re.finditer(r"--preset[= ]+([\w-]+)", line):
                preset = found.group(1)
                kind = preset_kind(line[:found.start()])
                names = known[kind] if kind else every_preset
                if preset not in names:
                    what = "a " + kind.replace("Presets", " preset") if kind else "a preset"
                    findings.append(f"{name}:{number}: names {what} {preset}, which CMakePresets.json lacks")
    return findings


# --- self-test ----------------------------------------------------------------

# Lines a doc may hold as they are, in a tree at 1.3.0 (below).
PASSING_LINES = [
    "Needs CMake 3.25, g++ 12, Node 18 and Debian 12; playwright-core 1.56.1.",
    "`liborvdis1_1.3.0_amd64.deb`, `orvdis-libs-1.3.0-1.x86_64.rpm`, `orvdis-1.3.0.tgz`",
    "`{orvdis,liborvdis1}_1.3.0_amd64.deb` and `LIB/liborvdis.so.1.3.0`",
    "depends on `liborvdis1 (>= 1.3.0), python3:any`; requires `orvdis-libs(x86-64) = 1.3.0`",
    "Since liborvdis 1.2.0 the fault is a value; needs liborvdis 1.1.0 or later; liborvdis 1.2 brought it.",
    "`orvdis.__version__` is `'1.3.0'`; a table row: | 1.2.0 | 500 | 20.6 KB |",
    "`src/a.cpp`, `src/`, `src/*.cpp`, `src/a.cpp:12`, [other](other.md), [top](../README.md#top)",
    "`bench/resident` is built from its source; `tests/cases/NAME.case`; `build-test/tests/x`",
    "`web/lib/orvdis-wasm.mjs` is built; `python/orvdis/__init__.py::main`; <https://example.org/a>",
    "    cmake --workflow --preset quick && cmake --preset test -DORVDIS_TESTS=OFF",
    "    ctest --preset test -L docs; bench/resident 100",
]

# Lines of which each must be found wrong, with what the finding names.
FAILING_LINES = [
    ("`build-package/liborvdis1_1.1.0_amd64.deb`", "1.1.0"),
    ("`python3-orvdis-1.2.0-1.noarch.rpm`", "1.2.0"),
    ("`{orvdis,liborvdis1}_1.1.0_amd64.deb`", "1.1.0"),
    ("the shared library `LIBDIR/liborvdis.so.1.1.0`", "1.1.0"),
    ("`liborvdis 1 liborvdis1 (>= 1.1.0)`", "1.1.0"),
    ("requires `orvdis-libs(x86-64) = 1.2.0`", "1.2.0"),
    ("This is liborvdis 1.2.0.", "1.2.0"),
    ("Since liborvdis 1.4.0 it is faster.", "1.4.0"),
    ('`orvdis.version_string()` gives "1.2.0"', "1.2.0"),
    ("`src/gone.cpp` says why", "src/gone.cpp"),
    ("[the guide](gone.md)", "doc/gone.md"),
    ("    tools/gone --all", "tools/gone"),
    ("`cmake -B b -DORVDIS_GONE=ON`", "ORVDIS_GONE"),
    ("    cmake --workflow --preset gone", "gone"),
    ("    cmake --build --preset quick", "quick"),
]


def self_test():
    """The rules above on a small tree of their own: every passing line passes, and
    every failing line is found, alone in a doc."""
    import tempfile
    failures = []
    with tempfile.TemporaryDirectory() as root:
        files = {
            "CMakeLists.txt": 'project(orvdis VERSION 1.3.0 DESCRIPTION "x")\noption(ORVDIS_TESTS "x" ON)\n',
            "CMakePresets.json": json.dumps({"version": 6, "configurePresets": [{"name": "test"}],
                                             "testPresets": [{"name": "test"}],
                                             "workflowPresets": [{"name": "quick"}]}),
            ".gitignore": "/build-*/\n/web/lib/\n",
            "README.md": "# top\n", "src/a.cpp": "", "bench/resident.c": "", "tests/cases/one.case": "",
            "python/orvdis/__init__.py": '__version__ = "1.3.0"\n',
            "python/pyproject.toml": '[project]\nversion = "1.3.0"\n',
            "web/package.json": '{\n  "version": "1.3.0",\n  "devDependencies": {"playwright-core": "1.56.1"}\n}\n',
            "web/test/a.test.mjs": "assert.equal(version, '1.3.0');\n",
        }
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)

        def findings_for(line):
            os.makedirs(os.path.join(root, "doc"), exist_ok=True)
            with open(os.path.join(root, "doc/other.md"), "w", encoding="utf-8") as f:
                f.write(line + "\n")
            return check_versions(root) + check_references(root)

        for line in PASSING_LINES:
            found = findings_for(line)
            if found:
                failures.append(f"found wrong, though it is right: {line!r}: {found}")
        for line, named in FAILING_LINES:
            found = findings_for(line)
            if len(found) != 1 or named not in found[0] or not found[0].startswith("doc/other.md:1:"):
                failures.append(f"not found wrong as one finding naming {named}: {line!r}: {found}")
        findings_for("")
        with open(os.path.join(root, "web/package.json"), "w", encoding="utf-8") as f:
            f.write('{"version": "1.2.0"}\n')
        if check_versions(root) != ["web/package.json:1: version 1.2.0; the project is 1.3.0"]:
            failures.append(f"web/package.json at 1.2.0 not found wrong: {check_versions(root)}")
    for failure in failures:
        print(failure)
    print(f"doc_check self-test: {len(PASSING_LINES) + len(FAILING_LINES) + 1} lines,"
          f" {len(failures)} judged wrongly")
    return 1 if failures else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "self-test":
        return self_test()
    if len(sys.argv) != 3 or sys.argv[1] not in ("versions", "references"):
        sys.exit("usage: doc_check.py versions|references|self-test ROOT")
    root = sys.argv[2]
    findings = check_versions(root) if sys.argv[1] == "versions" else check_references(root)
    for finding in findings:
        print(finding)
    if findings:
        print(f"doc_check {sys.argv[1]}: {len(findings)} finding(s)")
        return 1
    print(f"doc_check {sys.argv[1]}: clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
