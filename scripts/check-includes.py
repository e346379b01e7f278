#!/usr/bin/env python3
"""Checks the include lines of the tree (the files git tracks under src, tests, bench, fuzz and
tools) against two rules:

1. One spelling per header. A header of the GUI program's libraries is named by its path below
   src/tkx/src ("settings/ISettingsRepository.h", "web/WebExecuter.h", "app/TKXApplication.h"),
   a page's by its path below the page's folder ("views/HomeView.h"); every other header is
   named one way across the tree.
2. Layering. A file in one room of src/tkx/src includes headers of its own room and of the
   rooms below it only (ROOMS). src/libs and the generated code lie below every room.
3. The platform. The programs and their libraries (src, but the platform layer src/libs/winshim
   itself) reach the system through winshim: they include no POSIX header (<unistd.h>,
   <fcntl.h>, <spawn.h>, <sys/...>, ...), but for the files named in PLATFORM_EXCEPTIONS, each
   with its reason.
4. The connection's owner is pure. src/tkx/src/vpn/owner (the state machine, its events and
   effects) includes only the standard headers of OWNER_SYSTEM (none that runs a thread, reads a
   clock or does I/O) and the headers of OWNER_HEADERS: a test drives it event by event. Within
   VPN control the back-ends (vpn/backends) include nothing of the controller (vpn/control).

scripts/check-includes.py         lists what breaks a rule; exit status 1 if anything does
scripts/check-includes.py --fix   first rewrites the spellings of rule 1 that it can work out
                                  (a header known under one file name, moved or spelled without
                                  its folder), then checks
scripts/check-includes.py --rooms prints each room's includes of other rooms
"""

import collections
import os
import re
import subprocess
import sys

CORE = "src/tkx/src"
PAGES = CORE + "/Screens"

# Each room of src/tkx/src and the rooms it builds on directly; a room may include what those
# may include. "app" is the application object, "main" the program (app/main.cpp).
ROOMS = {
    "records": [],
    "program": [],
    "system": [],
    "ui": [],
    "scheduler": [],
    "daemon": [],
    "settings": ["records"],
    "web": ["settings"],
    "repository": ["web", "settings", "records"],
    "vpn": ["repository", "daemon", "settings", "system", "records"],
    "desktop": ["settings", "program"],
    "pushbridge": ["scheduler"],
    "startup": ["desktop", "settings", "system", "program"],
    "Screens": ["vpn", "repository", "web", "settings", "ui", "system", "program"],
    "app": ["Screens", "startup", "pushbridge", "desktop", "vpn", "repository", "web", "daemon", "settings",
            "scheduler", "ui", "system", "program", "records"],
    "demo": ["app"],
    "main": ["demo", "app"],
}

# Includes that go up, each with its reason (none at present).
UPWARD: set = set()

# The system headers of POSIX that the platform layer stands in for: a file of src that includes
# one would not build for Windows.
POSIX_HEADER = re.compile(
    r"^(sys/.*|unistd\.h|fcntl\.h|spawn\.h|signal\.h|dirent\.h|pwd\.h|grp\.h|poll\.h|termios\.h|dlfcn\.h|"
    r"pthread\.h|sched\.h|semaphore\.h|syslog\.h|netdb\.h|netinet/.*|arpa/.*|net/.*|utime\.h|glob\.h|"
    r"fnmatch\.h|wordexp\.h|libgen\.h|strings\.h|ifaddrs\.h|execinfo\.h)$")
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s*<([^>]+)>", re.M)

# The platform layer, the one place of src that calls the system by its own interfaces.
PLATFORM = "src/libs/winshim/"

# Files of src outside the platform layer that include POSIX headers, each with its reason.
PLATFORM_EXCEPTIONS = {
    # The owner-only file writer: it checks the folder's owner and mode and makes the file with
    # mode 0600, refusing a link; mode bits are this platform's form of an owner-only file.
    CORE + "/system/ConfigFileWriter.cpp",
}

# What the connection's owner may include: value types and algorithms, nothing that runs a
# thread, reads a clock or does I/O.
OWNER = CORE + "/vpn/owner/"
OWNER_SYSTEM = {"algorithm", "array", "cstddef", "cstdint", "exception", "optional", "string", "type_traits",
                "utility", "variant", "vector"}
OWNER_HEADERS = {CORE + "/vpn/StatusPack.h", CORE + "/vpn/ConnectionLoss.h", CORE + "/vpn/EndLeft.h",
                 CORE + "/daemon/ProtocolStatus.h"}
BACKENDS = CORE + "/vpn/backends/"
CONTROL = CORE + "/vpn/control/"

# Made by the build, not in the tree.
GENERATED = re.compile(r"(\.pb\.h|\.moc|^WebBuildConfig\.h|^PushConfigValues\.h)$")

INCLUDE = re.compile(r'^(\s*#\s*include\s*")([^"]+)(")', re.M)


def tracked_files():
    out = subprocess.check_output(["git", "ls-files", "src", "tests", "bench", "fuzz", "tools"], text=True)
    return [f for f in out.split() if re.search(r"\.(h|hpp|cpp|cc|c|in)$", f)]


def page_of(path):
    """The page folder that holds a path of the pages' libraries, or None."""
    if not path.startswith(PAGES + "/"):
        return None
    parts = path[len(PAGES) + 1:].split("/")
    return PAGES + "/" + parts[0] if len(parts) > 1 else None


def room_of(path):
    if not path.startswith(CORE + "/"):
        return None
    if path == CORE + "/app/main.cpp":
        return "main"
    first = path[len(CORE) + 1:].split("/")[0]
    return first if first in ROOMS and "/" in path[len(CORE) + 1:] else "app"


def canonical(header):
    """The one spelling of a header of src/tkx/src, or None for headers elsewhere."""
    page = page_of(header)
    if page:
        return os.path.relpath(header, page)
    if header.startswith(CORE + "/"):
        return os.path.relpath(header, CORE)
    return None


def below(room):
    seen, todo = set(), list(ROOMS[room])
    while todo:
        r = todo.pop()
        if r not in seen:
            seen.add(r)
            todo.extend(ROOMS[r])
    return seen


def main():
    fix = "--fix" in sys.argv
    os.chdir(subprocess.check_output(["git", "rev-parse", "--show-toplevel"], text=True).strip())
    files = tracked_files()
    headers = {f for f in files if re.search(r"\.(h|hpp)$", f)}
    # The include roots: src/tkx/src, each page, each library's include/, and every other
    # folder that holds headers outside src/tkx/src.
    roots = {CORE} | {page_of(h) for h in headers if page_of(h)}
    roots |= {os.path.dirname(h) for h in headers if not h.startswith(CORE + "/") and "/include/" not in h}
    roots |= {h[: h.index("/include/") + len("/include")] for h in headers if "/include/" in h}
    # What the GUI program's libraries see: no folder of the other programs, tests or tools.
    core_roots = {r for r in roots if r.startswith(CORE) or r.startswith("src/libs/") or r == "src/tkx/qml"}
    core_by_name = collections.defaultdict(list)
    for h in headers:
        if h.startswith(CORE + "/"):
            core_by_name[os.path.basename(h)].append(h)

    def resolve(f, spelled):
        here = os.path.normpath(os.path.join(os.path.dirname(f), spelled))
        if here in headers:
            return [here]
        visible = core_roots if f.startswith(CORE + "/") else roots
        return sorted({os.path.normpath(os.path.join(r, spelled)) for r in visible} & headers)

    problems = []
    spellings = collections.defaultdict(set)
    rooms = collections.defaultdict(collections.Counter)
    for f in files:
        text = open(f, encoding="utf-8").read()
        changed = False

        def check(m):
            nonlocal changed
            spelled = m.group(2)
            found = resolve(f, spelled)
            if fix and len(found) != 1 and not GENERATED.search(spelled):
                moved = core_by_name.get(os.path.basename(spelled), [])
                if len(moved) == 1 and not found:
                    found = moved
            if not found:
                if not GENERATED.search(spelled):
                    problems.append(f"{f}: \"{spelled}\" is no header of the tree")
                return m.group(0)
            if len(found) > 1:
                problems.append(f"{f}: \"{spelled}\" could be any of {', '.join(found)}")
                return m.group(0)
            header = found[0]
            one = canonical(header)
            if one and one != spelled:
                if fix:
                    changed = True
                    spelled = one
                else:
                    problems.append(f"{f}: \"{spelled}\" is spelled \"{one}\"")
            spellings[header].add(spelled)
            if f.startswith(OWNER) and not header.startswith(OWNER) and header not in OWNER_HEADERS:
                problems.append(f"{f}: includes {header}: the connection's owner includes only its own "
                                "headers and the records it shares")
            if f.startswith(BACKENDS) and header.startswith(CONTROL):
                problems.append(f"{f}: includes {header}: a back-end includes nothing of the controller")
            src_room, dst_room = room_of(f), room_of(header)
            if src_room and dst_room and src_room != dst_room:
                rooms[src_room][dst_room] += 1
                if dst_room not in below(src_room) and (f, header) not in UPWARD:
                    problems.append(f"{f}: includes {header} of {dst_room}, which is not below {src_room}")
            return m.group(1) + spelled + m.group(3)

        if f.startswith("src/") and not f.startswith(PLATFORM) and f not in PLATFORM_EXCEPTIONS:
            for header in SYSTEM_INCLUDE.findall(text):
                if POSIX_HEADER.match(header):
                    problems.append(f"{f}: includes <{header}>: the platform is reached through winshim")
        if f.startswith(OWNER):
            for header in SYSTEM_INCLUDE.findall(text):
                if header not in OWNER_SYSTEM:
                    problems.append(f"{f}: includes <{header}>: the connection's owner runs no thread, reads "
                                    "no clock and does no I/O")
        new = INCLUDE.sub(check, text)
        if changed:
            with open(f, "w", encoding="utf-8") as out:
                out.write(new)
            print(f"rewrote {f}")

    for header, names in sorted(spellings.items()):
        if len(names) > 1:
            problems.append(f"{header} is included as {', '.join(sorted(names))}")
    if "--rooms" in sys.argv:
        for room in ROOMS:
            print(f"{room}: " + ", ".join(f"{r} ({n})" for r, n in sorted(rooms[room].items())))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
