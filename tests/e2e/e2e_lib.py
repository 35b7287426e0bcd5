"""Building blocks of the end-to-end tests: Wine sessions, the robot's log, archives, packages.

A Session is one prefix copied from the template with its own Xvfb screen and wineserver
(scripts/wine-session.sh). Packages are started as a user would start them; the robot
(tests/e2e/robot) records the boxes and status windows and answers the boxes. Used by
tests/e2e/run_e2e.py and scripts/demo.sh.
"""

import io
import os
import re
import struct
import subprocess
import time
import zipfile
import zlib
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SESSION_SCRIPT = REPO / "scripts" / "wine-session.sh"
# No first-start dialogs, no menu entries, no wineboot: it would run the RunOnce values.
DLL_OVERRIDES = "mscoree,mshtml,winemenubuilder.exe,wineboot.exe="
RUNONCE_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\RunOnce"
STUB_LENGTH = 77824
# Time limits for a loaded 2-core machine, where one Wine process may take many seconds to
# start: they only end runs that hang, so they are generous.
WINE_SECONDS = 300
ROBOT_SECONDS = 900
SETTINGS_MARKER = b"BRODAL:SETTINGS1"


class Session:
    """One Wine prefix with its Xvfb display; files are reached through drive_c."""

    def __init__(self, work, screen="1024x768"):
        self.work = Path(work)
        self.work.mkdir(parents=True, exist_ok=True)
        env = dict(os.environ, BRODAL_SCREEN=screen)
        out = subprocess.run([str(SESSION_SCRIPT), "start"], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
        if out.returncode != 0:
            raise RuntimeError("wine-session start failed: " + out.stderr.strip())
        self.env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES=DLL_OVERRIDES,
                        BRODAL_E2E_RECORD="C:\\setup-record.txt")
        for line in out.stdout.splitlines():
            m = re.fullmatch(r"export (\w+)='(.*)'", line.strip())
            if m:
                self.env[m.group(1)] = m.group(2)
        self.dir = self.env["BRODAL_WINE_SESSION"]
        self.drive_c = Path(self.env["WINEPREFIX"]) / "drive_c"
        self.windows = self.drive_c / "windows"
        self.temp = self.windows / "temp"
        self._runs = 0
        self.canaries = Canaries(self)

    def stop(self):
        subprocess.run([str(SESSION_SCRIPT), "stop", self.dir], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def unix(self, winpath):
        """The Linux path of C:\\... (exact case; see find for case-blind look-ups)."""
        assert winpath[:3].upper() == "C:\\", winpath
        return self.drive_c.joinpath(*[p for p in winpath[3:].split("\\") if p])

    def windows_path(self, path):
        rel = Path(path).relative_to(self.drive_c)
        return "C:\\" + "\\".join(rel.parts)

    def _files(self, tag):
        self._runs += 1
        base = self.work / f"{tag}-{self._runs}"
        return open(f"{base}.out", "w"), open(f"{base}.err", "w")

    def wine(self, args, timeout=WINE_SECONDS, cwd=None, env=None):
        """Runs one Wine process to its end; output goes to files (helpers inherit it)."""
        out, err = self._files("wine")
        with out, err:
            process = subprocess.Popen(["wine", *args], env=env or self.env, cwd=cwd,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            rc = self.watch(process, timeout)
        return rc, Path(out.name).read_text(errors="replace")

    def watch(self, process, timeout):
        """Waits for `process` while the canaries are looked at: a run that takes one ends at
        once and fails naming it, in seconds rather than at its time limit. 124 after the limit."""
        end = time.time() + timeout
        while True:
            try:
                return process.wait(timeout=0.05)
            except subprocess.TimeoutExpired:
                pass
            changed = self.canaries.changed()
            if changed or time.time() > end:
                process.kill()
                process.wait()
                if changed:
                    raise AssertionError(f"{changed} changed while {' '.join(process.args[1:])} ran")
                return 124

    def console(self, args, cwd=None):
        """Runs a console program to its end: its exit code, standard output and standard error
        as bytes (in the code page it wrote them in)."""
        out, err = self._files("console")
        with out, err:
            process = subprocess.Popen(["wine", *args], env=self.env, cwd=cwd,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            rc = self.watch(process, WINE_SECONDS)
        return rc, Path(out.name).read_bytes(), Path(err.name).read_bytes()

    def spawn(self, args, cwd=None):
        out, err = self._files("spawn")
        with out, err:
            return subprocess.Popen(["wine", *args], env=self.env, cwd=cwd,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err)

    def run_with_robot(self, robot, args, answers=(), watch=(), cwd=None, during=None,
                       max_seconds=ROBOT_SECONDS, shots=None, settle_ms=1500):
        """Starts the robot, then `args` under Wine; returns (robot events, exit code of args).

        The robot ends once the watched programs have been gone for settle_ms (the stages
        overlap briefly where one starts the next), or after max_seconds, a limit only a hung
        run reaches. `during(session, log_path)` runs while the program does (for keys sent
        from the X side)."""
        self._runs += 1
        log = self.work / f"robot-{self._runs}.log"
        log.write_text("")
        robot_args = [str(robot), "--log", self.windows_path_any(log),
                      "--answers", ",".join(answers) or ",", "--watch", ",".join(watch),
                      "--max-seconds", str(max_seconds), "--settle-ms", str(settle_ms)]
        if shots:
            robot_args += ["--shots", self.windows_path_any(shots)]
        robot_proc = self.spawn(robot_args)
        wait_until(lambda: "START" in log.read_text(encoding="utf-8"), WINE_SECONDS,
                   "the robot did not start")
        program = self.spawn(args, cwd=cwd)
        if during:
            during(self, log)
        try:
            program_rc = self.watch(program, max_seconds + WINE_SECONDS)
            robot_proc.wait(timeout=max_seconds + WINE_SECONDS)
        except (subprocess.TimeoutExpired, AssertionError):
            program.kill()
            robot_proc.kill()
            raise
        if program_rc == 124:
            robot_proc.kill()
            raise AssertionError("the run did not end")
        return parse_log(log.read_text(encoding="utf-8")), program_rc

    def windows_path_any(self, path):
        """Z:\\ form for files outside the prefix."""
        path = Path(path).resolve()
        try:
            return self.windows_path(path)
        except ValueError:
            return "Z:" + str(path).replace("/", "\\")

    def runonce(self):
        """The RunOnce values as {name: data}."""
        rc, text = self.wine(["reg", "query", RUNONCE_KEY])
        values = {}
        if rc != 0:
            return values
        for line in text.splitlines():
            m = re.match(r"\s+(\S.*?)\s+REG_SZ\s+(.*)$", line)
            if m:
                values[m.group(1)] = m.group(2).rstrip("\r")
        return values

    def restart(self):
        """The system's next start: wineboot runs every RunOnce value, waits and removes it."""
        env = dict(self.env, WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
        return self.wine(["wineboot", "-r"], env=env)[0]


class Canaries:
    """Files and empty folders outside every package's folders: at the drive's root, in the
    Windows folder beside Temp, and in Temp beside the stage folders. A walk that climbs out of
    its folder, or writes through a link, changes one."""

    def __init__(self, session):
        # "alive", as the canaries that cases plant themselves beside these.
        self.files = {path: b"alive" for path in (session.drive_c / "canary.txt", session.windows / "canary.txt",
                                                  session.temp / "canary-beside" / "canary.txt")}
        self.folders = [session.drive_c / "canary-empty", session.windows / "canary-empty",
                        session.temp / "canary-empty"]
        for path, data in self.files.items():
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
        for path in self.folders:
            path.mkdir(parents=True, exist_ok=True)

    def changed(self):
        """The first canary that is gone or no longer as made, or None."""
        for path, data in self.files.items():
            if not path.is_file() or path.read_bytes() != data:
                return path
        for path in self.folders:
            if not path.is_dir() or any(path.iterdir()):
                return path
        return None


def wait_until(predicate, seconds, message):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return
        time.sleep(0.02)
    raise AssertionError(message)


# --- the robot's log -------------------------------------------------------------------------

FIELD = re.compile(r'(\w+)=("(?:[^"\\]|\\.)*"|\S*)')
UNESCAPE = {"\\\\": "\\", '\\"': '"', "\\n": "\n", "\\r": "\r", "\\t": "\t"}


def unquote(value):
    if not value.startswith('"'):
        return value
    return re.sub(r"\\.", lambda m: UNESCAPE.get(m.group(0), m.group(0)), value[1:-1])


class Event:
    def __init__(self, line):
        parts = line.split(" ", 3)
        self.ms = int(parts[0].lstrip("+"))
        self.kind = parts[1]
        self.number = int(parts[2][1:]) if len(parts) > 2 and parts[2].startswith("#") else 0
        rest = parts[3] if len(parts) > 3 else ""
        self.fields = {k: unquote(v) for k, v in FIELD.findall(rest)}
        self.rest = rest

    def __repr__(self):
        return f"{self.kind} #{self.number} {self.rest}"


def parse_log(text):
    return [Event(line) for line in text.splitlines() if line.strip()]


def boxes(events):
    """[(text, buttons, answer)] in the order the boxes appeared; every caption must be Dialog."""
    answers = {e.number: e.rest.split(" ")[0] for e in events if e.kind == "ANSWER"}
    return [(e.fields["text"], e.fields["buttons"], answers.get(e.number), e.fields["caption"])
            for e in events if e.kind == "BOX"]


def box_texts(events):
    return [b[0] for b in boxes(events)]


def statuses(events):
    """{window number: [states]} of the status windows, each state the robot's fields."""
    result = {}
    for e in events:
        if e.kind == "STATUS":
            result.setdefault(e.number, []).append(e.fields)
    return result


def status_at_each_box(events):
    """[{window number: state}] of the status windows alive when each box appeared. The robot
    polls, so a state that lasts only between two polls may be missed; the states at a box are
    certain, because the box holds its process and the robot reads windows before boxes."""
    alive, snapshots = {}, []
    for e in events:
        if e.kind == "STATUS":
            alive[e.number] = e.fields
        elif e.kind == "STATUS-GONE":
            alive.pop(e.number, None)
        elif e.kind == "BOX":
            snapshots.append(dict(alive))
    return snapshots


def label_before_each_box(events):
    """The status label text shown when each box appeared (a box holds its process)."""
    last, shown = None, []
    for e in events:
        if e.kind == "STATUS":
            last = e.fields["text"]
        elif e.kind == "BOX":
            shown.append(last)
    return shown


# --- archives ------------------------------------------------------------------------------

def raw_zip(entries):
    """A ZIP archive field by field. Each entry is a dict: name (str in Windows-1252, or bytes;
    slashes as given), data (bytes as stored), method, crc (default the CRC of `plain` or
    `data`), flags, usize and csize (default the real sizes), attr (external attributes),
    local_extra and central_extra (bytes)."""
    local, central = bytearray(), bytearray()
    for e in entries:
        name = e["name"] if isinstance(e["name"], bytes) else e["name"].encode("cp1252")
        local_extra, central_extra = e.get("local_extra", b""), e.get("central_extra", b"")
        data = e.get("data", b"")
        plain = e.get("plain", data)
        crc = e.get("crc", zlib.crc32(plain))
        method, flags = e.get("method", 0), e.get("flags", 0)
        usize = e.get("usize", len(plain))
        csize = e.get("csize", len(data))
        offset = len(local)
        dos_time = 0x5A6B7C8D
        local += struct.pack("<IHHHIIIIHH", 0x04034B50, 20, flags, method, dos_time, crc, csize,
                             usize, len(name), len(local_extra)) + name + local_extra + data
        central += struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, 20, 20, flags, method, dos_time, crc,
                               csize, usize, len(name), len(central_extra), 0, 0, 0,
                               e.get("attr", 0x20), offset) + name + central_extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                      len(local), 0)
    return bytes(local + central + end)


def entries_of(archive, prefix=""):
    """The entries of an existing archive as raw_zip entries, compressed data copied unchanged,
    so that entries of methods nothing here can encode go into new archives."""
    result = []
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        for info in z.infolist():
            at = info.header_offset
            name_len, extra_len = struct.unpack_from("<HH", archive, at + 26)
            start = at + 30 + name_len + extra_len
            # The copy carries its sizes in the headers, so a data descriptor is left behind.
            result.append({"name": prefix + info.filename, "data": archive[start:start + info.compress_size],
                           "method": info.compress_type, "crc": info.CRC, "usize": info.file_size,
                           "flags": info.flag_bits & ~0x8})
    return result


def unicode_path(utf8_name, header_name):
    """An Info-ZIP Unicode Path extra field (0x7075, version 1) for the header name's bytes."""
    name = utf8_name.encode("utf-8")
    return struct.pack("<HHBI", 0x7075, 5 + len(name), 1, zlib.crc32(header_name)) + name


def stored(name, text):
    return {"name": name, "data": text.encode() if isinstance(text, str) else text}


def deflated(name, data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return {"name": name, "data": c.compress(data) + c.flush(), "plain": data, "method": 8}


# --- packages ------------------------------------------------------------------------------

def pack(brodal_pack, stub, source, package, target=None, run=None, prompt=None, args=None,
         icon=None, version_info=()):
    """`brodal-pack make`; returns the package path."""
    command = [str(brodal_pack), "make", "--stub", str(stub)]
    for flag, value in (("--target", target), ("--run", run), ("--prompt", prompt), ("--args", args),
                        ("--icon", icon)):
        if value is not None:
            command += [flag, str(value)]
    for key_value in version_info:
        command += ["--version-info", key_value]
    command += [str(source), "-o", str(package)]
    out = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        raise AssertionError(f"brodal-pack make failed ({out.returncode}): {out.stdout}{out.stderr}")
    return Path(package)


def icon_file(sizes=(16, 32, 48), png=256):
    """A .ico of one 32-bit image per size, each of one colour, and a PNG image of size `png`."""
    images = []
    for i, side in enumerate(sizes):
        header = struct.pack("<IiiHHIIiiII", 40, side, 2 * side, 1, 32, 0, 0, 0, 0, 0, 0)
        pixels = bytes((40 * i, 80, 200, 255)) * (side * side)
        mask = bytes(((side + 31) // 32) * 4 * side)
        images.append((side, 32, header + pixels + mask))
    if png:
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        rows = b"".join(b"\0" + bytes((10, 120, 60, 255)) * png for _ in range(png))
        image = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", png, png, 8, 6, 0, 0, 0))
                 + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
        images.append((png, 32, image))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for side, bits, data in images:
        out += struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, _, data in images)


def raw_package(stub, archive, package, target="", run="SETUP.EXE", prompt=None):
    """Stub + settings + archive without the packer's checks: for archives it refuses on purpose."""
    image = bytearray(Path(stub).read_bytes())
    at = image.find(SETTINGS_MARKER)
    assert at >= 0 and image.find(SETTINGS_MARKER, at + 1) < 0, "settings block not found once"
    fields = at + len(SETTINGS_MARKER) + 6
    if prompt is None:
        prompt = image[fields + 256:fields + 356].decode("latin-1")
    for offset, width, value in ((0, 128, target), (128, 128, run), (256, 100, prompt)):
        raw = value.encode("cp1252")
        assert len(raw) <= width
        image[fields + offset:fields + offset + width] = raw.ljust(width, b" ")
    Path(package).write_bytes(bytes(image) + archive)
    return Path(package)


def find(root, relpath):
    """The path of relpath below root, with every part matched without case, or None."""
    path = Path(root)
    for part in [p for p in re.split(r"[\\/]", relpath) if p]:
        if not path.is_dir():
            return None
        match = [c for c in path.iterdir() if c.name.lower() == part.lower()]
        if not match:
            return None
        path = match[0]
    return path


def tree(root):
    """{relative path with backslashes: bytes or None for a folder} below root."""
    root = Path(root)
    if not root.exists():
        return {}
    result = {}
    for p in sorted(root.rglob("*")):
        key = "\\".join(p.relative_to(root).parts)
        result[key] = None if p.is_dir() else p.read_bytes()
    return result

