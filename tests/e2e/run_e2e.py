#!/usr/bin/env python3
"""End-to-end tests: real packages run under Wine in Xvfb with the dialog robot.

Each case gets its own Wine session (a fresh copy of the template prefix), starts a package
from C:\\dl as a user would, lets the robot answer the boxes, and checks the boxes in order,
the status windows, the files in the stage and target folders, C:\\windows\\brodal_r.exe, the
RunOnce values, the start of the setup program (tests/e2e/recorder) and what was deleted.
Cases that test the extraction run alone use the extraction-only form "123 RD <folder>" of the
bare stub with a hand-made uztemp.zip.

  run_e2e.py --pack brodal-pack --stub brodal.exe --robot robot.exe --recorder setup_recorder.exe
             --console-recorder console_recorder.exe --planted planted_dll.dll
             --reader resource_reader.exe --pack-exe brodal-pack.exe --work DIR [-j JOBS]
             [-k SUBSTRING]
"""

import argparse
import concurrent.futures
import re
import csv
import os
import shutil
import subprocess
import zlib
import sys
import time
import traceback
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from e2e_lib import (SETTINGS_MARKER, STUB_LENGTH, WINE_SECONDS, Session, box_texts,  # noqa: E402
                     boxes, deflated, entries_of, find, icon_file, label_before_each_box, pack,
                     raw_package,
                     raw_zip, status_at_each_box, statuses, stored, tree, unicode_path, wait_until)

PROMPT = "This will extract the files and start the installation. Please proceed."
# GetModuleFileNameA reports the path in the case the file system holds it (temp exists).
OWN = "C:\\windows\\temp\\setup1\\"
RUNNER = '"C:\\windows\\brodal_r.exe" REMOVE '
README = "Read me first.\r\n"
GUIDE = "How to install.\r\n"

# The real-archive corpus lies outside the repository; cases that need it are skipped without
# it, except under CI (CI=true), where its absence is a failure.
CORPUS = Path(os.environ.get("BRODAL_CORPUS_DIR")
              or Path(__file__).resolve().parents[3] / "shared" / "corpus")
UNDER_CI = os.environ.get("CI") == "true"

CASES = []


def case(screen="1024x768", corpus=False):
    def register(fn):
        CASES.append((fn.__name__, screen, corpus, fn))
        return fn
    return register


class Context:
    """What a case needs: the tools, its own work folder and its Wine session."""

    def __init__(self, args, name, screen):
        self.args = args
        self.work = Path(args.work) / name
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        self.screen = screen
        self.s = None
        self.holder = None  # the hold_file process of the case, if any

    def payload(self, extra=None, console=False):
        """The usual payload folder: the recorder as SETUP.EXE (its console build with
        `console`), a text file, a nested one."""
        folder = self.work / "payload"
        (folder / "docs").mkdir(parents=True, exist_ok=True)
        recorder = self.args.console_recorder if console else self.args.recorder
        (folder / "SETUP.EXE").write_bytes(Path(recorder).read_bytes())
        (folder / "readme.txt").write_text(README, newline="")
        (folder / "docs" / "guide.txt").write_text(GUIDE, newline="")
        for rel, text in (extra or {}).items():
            (folder / rel).parent.mkdir(parents=True, exist_ok=True)
            (folder / rel).write_text(text, newline="")
        return folder

    def package(self, name="setup1.exe", source=None, **settings):
        out = self.s.drive_c / "dl" / name
        out.parent.mkdir(parents=True, exist_ok=True)
        made = pack(self.args.pack, self.args.stub, source or self.payload(), out, **settings)
        assert made.is_file(), f"brodal-pack made no {out}"
        return made

    def raw_package(self, archive, name="setup1.exe", **settings):
        out = self.s.drive_c / "dl" / name
        out.parent.mkdir(parents=True, exist_ok=True)
        return raw_package(self.args.stub, archive, out, **settings)

    def start(self, package, answers=(), during=None, switches=()):
        """Starts the package from C:\\dl (also its current folder) and waits for the chain."""
        name = Path(package).name
        watch = (name, "brodal.exe", "SETUP.EXE")
        return self.s.run_with_robot(self.args.robot, ["C:\\dl\\" + name, *switches], answers, watch,
                                     cwd=self.s.drive_c / "dl", during=during)

    def extract_only(self, archive, folder="C:\\x\\", during=None):
        """The extraction-only form: the bare stub runs "123 RD folder" on folder\\uztemp.zip."""
        target = self.s.unix(folder)
        target.mkdir(parents=True, exist_ok=True)
        if archive is not None:
            (target / "uztemp.zip").write_bytes(archive)
        stub = self.s.drive_c / "bin" / "brodal.exe"
        stub.parent.mkdir(parents=True, exist_ok=True)
        stub.write_bytes(Path(self.args.stub).read_bytes())
        # One process and no chain: a short settle time is enough.
        events, rc = self.s.run_with_robot(self.args.robot, ["C:\\bin\\brodal.exe", "123", "RD", folder],
                                           ("OK",) * 400, ("brodal.exe",), during=during, settle_ms=300)
        assert rc == 0, f"exit code {rc}"
        return events

    def records(self):
        """The setup program's starts: [{cmdline, cwd, module}]."""
        path = self.s.drive_c / "setup-record.txt"
        if not path.exists():
            return []
        lines = path.read_text().splitlines()
        return [dict(line.split("=", 1) for line in lines[i:i + 3]) for i in range(0, len(lines), 3)]


def expect(actual, wanted, what):
    assert actual == wanted, f"{what}:\n  expected {wanted!r}\n  got      {actual!r}"


def question(folder, program="SETUP.EXE"):
    return f"All files have been extracted to {folder}, run {program} now?"


def failed(folder, program="SETUP.EXE"):
    return f"Extracting the files to {folder} failed. {program} was not started."


def stage(ctx, name="setup1"):
    return find(ctx.s.temp, name)


def expect_stage_files(ctx, present, absent, name="setup1"):
    folder = stage(ctx, name)
    assert folder is not None, f"no stage folder {name}"
    for rel in present:
        assert find(folder, rel) is not None, f"{rel} missing in the stage folder"
    for rel in absent:
        assert find(folder, rel) is None, f"{rel} still in the stage folder"


def expect_payload(folder):
    assert folder is not None, "extraction folder missing"
    expect(find(folder, "readme.txt").read_bytes().decode(), README, "readme.txt")
    expect(find(folder, "docs\\guide.txt").read_bytes().decode(), GUIDE, "docs\\guide.txt")


def expect_runner(ctx, package, stub_length=STUB_LENGTH):
    runner = find(ctx.s.windows, "brodal_r.exe")
    assert runner is not None, "brodal_r.exe missing in the Windows folder"
    expect(runner.read_bytes(), Path(package).read_bytes()[:stub_length], "brodal_r.exe (the bare stub)")


def plant_canaries(ctx, *folders):
    """A file in each folder (and in the Temp folder and C:\\), beside what a case writes."""
    canaries = [Path(f) / "canary.txt" for f in (ctx.s.drive_c, ctx.s.temp, *folders)]
    for canary in canaries:
        canary.parent.mkdir(parents=True, exist_ok=True)
        canary.write_text("alive")
    return canaries


def expect_canaries(canaries):
    lost = [str(c) for c in canaries if not c.is_file() or c.read_text() != "alive"]
    assert not lost, f"canaries lost: {lost}"


# --- the stages end to end -------------------------------------------------------------------

@case()
def default_settings_ok_yes(ctx):
    package = ctx.package()
    # The clean-up runner of another package's stub is replaced by this one's.
    (ctx.s.windows / "brodal_r.exe").write_bytes(b"MZ an older runner")
    events, rc = ctx.start(package, ("OK", "YES"))
    expect(rc, 0, "copy stage exit code")
    expect(boxes(events), [(PROMPT, "OK,CANCEL", "OK", "Dialog"),
                           (question(OWN), "YES,NO", "YES", "Dialog")], "boxes")
    texts = [{st["text"] for st in states} for states in statuses(events).values()]
    expect(texts[0], {"Copying Files..."}, "the copying window")
    at_question = [(st["text"], st["visible"]) for st in status_at_each_box(events)[1].values()
                   if st["text"].startswith("Extracting")]
    expect(at_question, [("Extracting, 100% complete", "0")], "the extraction window at the question")
    expect_stage_files(ctx, ["BRODAL.EXE", "SETUP.EXE", "readme.txt", "docs\\guide.txt"],
                       ["uztemp.zip", "setup1.exe"])
    expect_payload(stage(ctx))
    expect_runner(ctx, package)
    expect(ctx.s.runonce(), {"setup1.uni": RUNNER + f'"{OWN}"'}, "RunOnce values")
    expect([(r["cmdline"], r["module"].lower()) for r in ctx.records()],
           [(f'"{OWN}SETUP.EXE"', OWN.lower() + "setup.exe")], "setup program start")
    # The engine's folder walk last stood in docs; the program starts in its own folder.
    expect(ctx.records()[0]["cwd"].lower().rstrip("\\"), OWN.lower().rstrip("\\"),
           "setup program's current folder")

    # The next start of the system runs the REMOVE stage for the stage folder, and only for it.
    keep = ctx.s.temp / "keep" / "file.txt"
    keep.parent.mkdir(parents=True, exist_ok=True)
    keep.write_text("stays")
    expect(ctx.s.restart(), 0, "wineboot -r")
    assert stage(ctx) is None, "stage folder survived the restart"
    assert keep.exists(), "a folder beside the stage folder was deleted"
    assert find(ctx.s.windows, "brodal_r.exe") is not None, "the clean-up runner was deleted"
    assert (ctx.s.drive_c / "dl" / "setup1.exe").exists(), "the started package was deleted"
    expect(ctx.s.runonce(), {}, "RunOnce values after the restart")


@case()
def no_at_the_question(ctx):
    ctx.package()
    events, rc = ctx.start(ctx.s.drive_c / "dl" / "setup1.exe", ("OK", "NO"))
    expect(rc, 0, "copy stage exit code")
    expect(box_texts(events), [PROMPT, question(OWN)], "boxes")
    expect(ctx.records(), [], "setup program starts")
    expect(ctx.s.runonce(), {}, "RunOnce values")
    # Step 14 runs whatever the answer: the archive and the package copy go, the files stay.
    expect_stage_files(ctx, ["BRODAL.EXE", "SETUP.EXE", "readme.txt"], ["uztemp.zip", "setup1.exe"])


@case()
def cancel_at_the_prompt(ctx):
    package = ctx.package()
    events, rc = ctx.start(package, ("CANCEL",))
    expect(rc, 0, "copy stage exit code")
    expect(boxes(events), [(PROMPT, "OK,CANCEL", "CANCEL", "Dialog")], "boxes")
    expect(statuses(events), {}, "status windows")
    assert stage(ctx) is None, "a stage folder was created"
    assert find(ctx.s.windows, "brodal_r.exe") is None, "brodal_r.exe was created"
    expect(ctx.records(), [], "setup program starts")


@case()
def no_questions(ctx):
    package = ctx.package(run="SETUP.EXE*")
    events, rc = ctx.start(package)
    expect(rc, 0, "copy stage exit code")
    expect(box_texts(events), [], "boxes")
    expect([r["cmdline"] for r in ctx.records()], [f'"{OWN}SETUP.EXE"'], "setup program start")
    expect(ctx.s.runonce(), {"setup1.uni": RUNNER + f'"{OWN}"'}, "RunOnce values")
    expect_stage_files(ctx, ["BRODAL.EXE", "readme.txt"], ["uztemp.zip", "setup1.exe"])


@case()
def empty_run_setting(ctx):
    package = ctx.package(run="")
    events, _ = ctx.start(package, ("OK", "OK"))
    expect(box_texts(events), [PROMPT, f"All files have been extracted to {OWN}"], "boxes")
    expect(ctx.records(), [], "setup program starts")
    expect(ctx.s.runonce(), {}, "RunOnce values")
    # The stage ends at step 10: nothing is deleted.
    expect_stage_files(ctx, ["BRODAL.EXE", "uztemp.zip", "setup1.exe", "readme.txt"], [])


@case()
def run_setting_of_only_a_star(ctx):
    package = ctx.package(run="*")
    events, _ = ctx.start(package, ("OK",))
    # The star also sets NoQuestions: no prompt, only the closing message.
    expect(box_texts(events), [f"All files have been extracted to {OWN}"], "boxes")
    expect(ctx.records(), [], "setup program starts")
    expect(ctx.s.runonce(), {}, "RunOnce values")


@case()
def target_below_the_windows_temp_folder(ctx):
    package = ctx.package(target="<WINDIR>\\TEMP\\APP\\")
    events, _ = ctx.start(package, ("OK", "YES"))
    app = "C:\\windows\\TEMP\\APP\\"
    expect(box_texts(events), [PROMPT, question(app)], "boxes")
    expect_payload(find(ctx.s.temp, "APP"))
    expect(ctx.s.runonce(), {"setup1.uni": RUNNER + f'"{OWN}"', "APP.uni": RUNNER + f'"{app}"'},
           "RunOnce values")
    expect([r["cmdline"] for r in ctx.records()], [f'"{app}SETUP.EXE"'], "setup program start")
    expect_stage_files(ctx, ["BRODAL.EXE"], ["uztemp.zip", "setup1.exe", "readme.txt"])
    expect(ctx.s.restart(), 0, "wineboot -r")
    assert stage(ctx) is None and find(ctx.s.temp, "APP") is None, "a registered folder survived"


@case()
def target_outside_the_windows_folder(ctx):
    package = ctx.package(target="C:\\APPS\\TOOL\\")
    events, _ = ctx.start(package, ("OK", "YES"))
    expect(box_texts(events), [PROMPT, question("C:\\APPS\\TOOL\\")], "boxes")
    expect_payload(find(ctx.s.drive_c, "APPS\\TOOL"))
    expect(ctx.s.runonce(), {"setup1.uni": RUNNER + f'"{OWN}"', "TOOL.uni": RUNNER + '"C:\\APPS\\TOOL\\"'},
           "RunOnce values")
    expect(ctx.s.restart(), 0, "wineboot -r")
    assert stage(ctx) is None, "the stage folder survived the restart"
    expect_payload(find(ctx.s.drive_c, "APPS\\TOOL"))


@case()
def same_package_twice(ctx):
    ctx.package()
    ctx.start(ctx.s.drive_c / "dl" / "setup1.exe", ("OK", "YES"))
    second = ctx.work / "second"
    (second / "docs").mkdir(parents=True, exist_ok=True)
    (second / "SETUP.EXE").write_bytes(Path(ctx.args.recorder).read_bytes())
    (second / "readme.txt").write_text("Second edition.\r\n", newline="")
    (second / "docs" / "guide.txt").write_text(GUIDE, newline="")
    ctx.package(source=second)
    events, _ = ctx.start(ctx.s.drive_c / "dl" / "setup1.exe", ("OK", "YES"))
    expect(box_texts(events), [PROMPT, question(OWN)], "boxes of the second run")
    expect(find(stage(ctx), "readme.txt").read_bytes().decode(), "Second edition.\r\n", "replaced file")
    expect(len(ctx.records()), 2, "setup program starts")
    expect(ctx.s.runonce(), {"setup1.uni": RUNNER + f'"{OWN}"'}, "RunOnce values")


@case()
def runonce_value_of_the_same_name_is_replaced(ctx):
    ctx.start(ctx.package(name="app.exe"), ("OK", "YES"))
    expect(ctx.s.runonce(), {"app.uni": RUNNER + '"C:\\windows\\temp\\app\\"'}, "RunOnce after app.exe")
    # other.exe extracts to a folder whose value name is app.uni too: the later data wins.
    ctx.start(ctx.package(name="other.exe", target="C:\\dest\\app\\"), ("OK", "YES"))
    expect(ctx.s.runonce(), {"app.uni": RUNNER + '"C:\\dest\\app\\"',
                             "other.uni": RUNNER + '"C:\\windows\\temp\\other\\"'}, "RunOnce after other.exe")


@case()
def restart_removes_the_tree_but_not_through_a_link(ctx):
    ctx.start(ctx.package(), ("OK", "YES"))
    folder = stage(ctx)
    outside = ctx.s.drive_c / "outside"
    (outside / "inner").mkdir(parents=True)
    (outside / "inner" / "precious.txt").write_text("keep me")
    (folder / "link").symlink_to(outside)
    for rel, attr in (("hidden.txt", "+h"), ("system.txt", "+s"), ("deep\\deeper\\both.txt", "+h +s"),
                      ("ro\\keep.txt", "+r")):
        path = folder.joinpath(*rel.split("\\"))
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(rel)
        expect(ctx.s.wine(["attrib", *attr.split(), ctx.s.windows_path(path)])[0], 0, f"attrib {rel}")
    expect(ctx.s.restart(), 0, "wineboot -r")
    # Read-only, hidden and system files go too; everything is gone but the link, which Wine
    # cannot remove (RemoveDirectoryA fails on a link made from Linux).
    left = {p.name for p in folder.iterdir()}
    expect(left, {"link"}, "left in the stage folder")
    expect((outside / "inner" / "precious.txt").read_text(), "keep me", "the link's target")


@case()
def dll_beside_the_package_is_not_loaded(ctx):
    # Each stage loads uxtheme.dll by name when its first window opens; a copy that someone
    # left in the download folder (the copy stage's own and current folder) must not be it.
    # (version.dll is a static import of Wine's own user32, loaded before the stub's first
    # instruction: only the load configuration keeps it out on Windows, and Wine ignores it.)
    package = ctx.package()
    shutil.copy(ctx.args.planted, package.parent / "uxtheme.dll")
    ctx.s.env["WINEDLLOVERRIDES"] += ";uxtheme=n,b"
    events, rc = ctx.start(package, ("OK", "YES"))
    expect(rc, 0, "copy stage exit code")
    expect(box_texts(events), [PROMPT, question(OWN)], "boxes")
    marker = ctx.s.drive_c / "dll-marker.txt"
    expect(marker.read_text() if marker.exists() else "", "", "programs that loaded the planted DLL")
    expect(len(ctx.records()), 1, "setup program starts")


@case()
def io_failure_while_cutting_the_package(ctx):
    # A name of 130 characters: its copy in the stage folder (the folder's name is the name
    # again, less 4) does not fit 259 characters, so the cut cannot open it.
    name = "p" * 126 + ".exe"
    events, rc = ctx.start(ctx.package(name=name), ("OK", "OK"))
    expect(boxes(events), [(PROMPT, "OK,CANCEL", "OK", "Dialog"), ("I/O error 206", "OK", "OK", "Application Error")],
           "boxes")
    expect(rc, 1, "copy stage exit code")
    # Nothing stays: the emptied stage folder goes too.
    expect(stage(ctx, name[:-4]), None, "the stage folder after the failure")
    assert find(ctx.s.windows, "brodal_r.exe") is None, "the clean-up runner was copied"
    expect(ctx.records(), [], "setup program starts")


@case()
def package_names_that_name_no_folder(ctx):
    # The base name becomes the stage folder <Windows>\TEMP\<base>: "...exe" gave "..", so the
    # payload went into the Windows folder, and "COM1.exe" a device.
    win_ini = (ctx.s.windows / "win.ini").read_bytes()
    temp_before = sorted(p.name for p in ctx.s.temp.iterdir())
    failures = []
    # Wine gives a program file named like a device the device's name as its own.
    for name, seen in (("...exe", "...exe"), (".exe", ".exe"), ("abcd", "abcd"), ("COM1.exe", "COM1"),
                       ("nul .exe", "nul"), ("auxsetp", "auxsetp")):
        package = ctx.package(name=name)
        events, rc = ctx.start(package, ("OK", "OK"))
        wanted = [(PROMPT, "OK,CANCEL", "OK", "Dialog"),
                  (f"The name {seen} cannot name a folder: rename the package.", "OK", "OK", "Application Error")]
        if boxes(events) != wanted or rc != 1:
            failures.append(f"{name}: exit code {rc}, boxes {boxes(events)}")
        package.unlink()
    assert not failures, "\n".join(failures)
    expect(sorted(p.name for p in ctx.s.temp.iterdir()), temp_before, "the Temp folder")
    expect((ctx.s.windows / "win.ini").read_bytes(), win_ini, "win.ini")
    assert find(ctx.s.windows, "brodal_r.exe") is None, "the clean-up runner was copied"
    expect(ctx.records(), [], "setup program starts")


@case()
def stage_folder_left_before_is_moved_aside(ctx):
    # What a folder of that name holds (an earlier package's files, a user's own) stays, beside
    # the new stage folder under the first free name, and goes with no clean-up.
    left = ctx.s.temp / "setup1"
    (left / "old").mkdir(parents=True)
    (left / "version.dll").write_text("left by someone")
    (left / "old" / "notes.txt").write_text("old")
    (ctx.s.temp / "setup1.1").mkdir()
    (ctx.s.temp / "setup1.1" / "mine.txt").write_text("a user's file")
    events, _ = ctx.start(ctx.package(), ("OK", "YES"))
    expect(box_texts(events), [PROMPT, question(OWN)], "boxes")
    expect(sorted(tree(stage(ctx))), ["BRODAL.EXE", "SETUP.EXE", "docs", "docs\\guide.txt", "readme.txt"],
           "the stage folder")
    aside = {"setup1.1": {"mine.txt": b"a user's file"},
             "setup1.2": {"old": None, "old\\notes.txt": b"old", "version.dll": b"left by someone"}}
    expect({name: tree(ctx.s.temp / name) for name in aside}, aside, "the folders moved aside")
    expect(ctx.s.runonce(), {"setup1.uni": RUNNER + f'"{OWN}"'}, "RunOnce values")
    expect(ctx.s.restart(), 0, "wineboot -r")
    assert stage(ctx) is None, "the stage folder survived the restart"
    expect({name: tree(ctx.s.temp / name) for name in aside}, aside, "the folders moved aside after the restart")


def link_to_a_long_path(ctx, link):
    """A link to a folder whose final path (over 520 characters) the stub cannot resolve."""
    deep = ctx.work / "deep"
    for part in ("d" * 200, "e" * 200, "f" * 200):
        deep = deep / part
    deep.mkdir(parents=True)
    link.symlink_to(deep.resolve())
    return deep


@case()
def stage_folder_that_is_a_link_or_cannot_be_made(ctx):
    outside = ctx.s.drive_c / "outside_stage"
    outside.mkdir()
    link = ctx.s.temp / "setup1"
    package = ctx.package()

    def refused(why, target):
        events, rc = ctx.start(package, ("OK", "OK"))
        expect(boxes(events), [(PROMPT, "OK,CANCEL", "OK", "Dialog"),
                               (f"The folder C:\\windows\\TEMP\\setup1 {why}: nothing was copied.", "OK", "OK",
                                "Application Error")], f"boxes ({why})")
        expect(rc, 1, "copy stage exit code")
        expect(list(target.iterdir()), [], "the link's target")
        assert find(ctx.s.windows, "brodal_r.exe") is None, "the clean-up runner was copied"
        link.unlink()

    link.symlink_to(outside)
    refused("is reached through a link", outside)
    # A path that cannot be resolved counts as a link.
    refused("is reached through a link", link_to_a_long_path(ctx, link))
    # A folder that cannot be moved aside (immutable even for root) cannot be made anew.
    link.mkdir()
    subprocess.run(["chattr", "+i", str(link)], check=True)
    try:
        events, rc = ctx.start(package, ("OK", "OK"))
    finally:
        subprocess.run(["chattr", "-i", str(link)], check=True)
    expect((rc, box_texts(events)[1:]), (1, ["The folder C:\\windows\\TEMP\\setup1 cannot be moved aside and made "
                                             "anew: nothing was copied."]), "a folder that cannot be moved")
    expect(list(ctx.s.temp.glob("setup1.*")), [], "folders moved aside")


@case()
def links_below_the_temp_folder(ctx):
    victim = ctx.s.drive_c / "victimroot"
    (victim / "app").mkdir(parents=True)
    (victim / "app" / "user.txt").write_text("a user's file")
    (ctx.s.temp / "vendor").symlink_to(victim)
    (ctx.s.windows / "brodal_r.exe").write_bytes(Path(ctx.args.stub).read_bytes())
    # The clean-up of <Windows>\TEMP\vendor\app\ deletes nothing through the link above it.
    rc, _ = ctx.s.wine(["C:\\windows\\brodal_r.exe", "REMOVE", "C:\\windows\\temp\\vendor\\app\\"], timeout=60)
    expect(rc, 0, "REMOVE exit code")
    expect(sorted(tree(victim)), ["app", "app\\user.txt"], "the link's target after REMOVE")
    # The extraction into that folder is refused before anything is written.
    events, _ = ctx.start(ctx.package(target="<WINDIR>\\TEMP\\vendor\\app\\"), ("OK", "OK"))
    expect(boxes(events), [(PROMPT, "OK,CANCEL", "OK", "Dialog"),
                           ("The folder C:\\windows\\TEMP\\vendor\\app\\ is reached through a link: nothing was "
                            "extracted.", "OK", "OK", "Application Error")], "boxes")
    expect(sorted(tree(victim)), ["app", "app\\user.txt"], "the link's target after the package")
    expect(ctx.records(), [], "setup program starts")


@case()
def links_in_the_way_of_entries(ctx):
    # docs planted as a link while the run goes on, and one already in a target folder: the
    # entries below it are refused, nothing is written through it, the others land.
    victim = ctx.s.drive_c / "victim_dir"
    victim.mkdir()

    def plant_docs(session, log):
        wait_until(lambda: (session.temp / "setup1" / "uztemp.zip").exists(), WINE_SECONDS, "no uztemp.zip")
        (session.temp / "setup1" / "docs").symlink_to(victim)

    events, _ = ctx.start(ctx.package(), ("OK", "OK", "OK"), during=plant_docs)
    expect(box_texts(events), [PROMPT, "Write error! on docs\\guide.txt", failed(OWN)], "boxes, a link planted")
    app = ctx.s.drive_c / "App"
    app.mkdir()
    (app / "docs").symlink_to(victim)
    events, _ = ctx.start(ctx.package(name="setup2.exe", target="C:\\App\\"), ("OK", "OK", "OK"))
    expect(box_texts(events), [PROMPT, "Write error! on docs\\guide.txt", failed("C:\\App\\")],
           "boxes, a link in the target")
    expect([(folder / "readme.txt").read_bytes().decode() for folder in (app, stage(ctx))], [README, README],
           "the entries beside the links")
    expect(list(victim.iterdir()), [], "the links' target")
    expect(ctx.records(), [], "setup program starts")


@case()
def a_file_link_at_an_entrys_name_is_not_written_through(ctx):
    # A folder that was there may hold a file link at an entry's name, to a file or to nothing:
    # the elevated stub would write the entry through it (or, under Wine, delete the link's
    # target with the file it replaces), into a file outside every folder of the run.
    victim = ctx.s.drive_c / "victim.txt"
    victim.write_bytes(b"the victim's own")
    app = ctx.s.drive_c / "Files"
    (app / "docs").mkdir(parents=True)
    (app / "readme.txt").symlink_to(victim)
    (app / "docs" / "guide.txt").symlink_to(ctx.s.drive_c / "made_through_a_link.txt")
    events, _ = ctx.start(ctx.package(target="C:\\Files\\"), ("OK", "OK", "OK", "OK"))
    texts = box_texts(events)
    expect((texts[0], sorted(texts[1:-1]), texts[-1]),
           (PROMPT, ["Write error! on docs\\guide.txt", "Write error! on readme.txt"], failed("C:\\Files\\")),
           "boxes")
    expect((victim.read_bytes(), (ctx.s.drive_c / "made_through_a_link.txt").exists()),
           (b"the victim's own", False), "the links' targets")
    expect([(app / name).is_symlink() for name in ("readme.txt", "docs/guide.txt")], [True, True], "the links")
    expect(ctx.records(), [], "setup program starts")


@case()
def target_folder_behind_a_link_is_refused(ctx):
    # Every user may make folders at a drive's root: C:\App as a link would take every file, and
    # the setup program's start, elsewhere.
    victim = ctx.s.drive_c / "victim_app"
    victim.mkdir()
    (ctx.s.drive_c / "App").symlink_to(victim)
    for name, target in (("setup1.exe", "C:\\App\\"), ("setup2.exe", "C:\\App\\sub\\")):
        package = ctx.package(name=name, target=target)
        events, rc = ctx.start(package, ("OK", "OK"))
        expect(boxes(events)[1:], [(f"The folder {target} is reached through a link: nothing was extracted.",
                                    "OK", "OK", "Application Error")], f"boxes for {target}")
    # The extract stage's exit code, which a switch passes on.
    events, rc = ctx.start(package, switches=("/S",))
    expect((rc, boxes(events)), (1, []), "exit code and boxes under /S")
    expect(list(victim.iterdir()), [], "the link's target")
    expect(ctx.records(), [], "setup program starts")


def others_may(path):
    """What the Unix modes, from which Wine reads back a folder's access list, grant others."""
    return path.stat().st_mode & 0o007


@case()
def private_stage_and_target_folders(ctx):
    # Wine turns an access list into Unix modes and reads back one made from them: a folder
    # that grants others nothing reads back granting SYSTEM and the running user alone, one made
    # with the inherited list of the Temp folder grants Everyone read too.
    expect(others_may(ctx.s.temp) != 0, True, "what the Temp folder grants others")
    events, _ = ctx.start(ctx.package(target="<WINDIR>\\TEMP\\APP\\"), ("OK", "NO"))
    expect(box_texts(events), [PROMPT, question("C:\\windows\\TEMP\\APP\\")], "boxes")
    expect([others_may(stage(ctx)), others_may(find(ctx.s.temp, "APP"))], [0, 0],
           "what the stage and target folders grant others")
    # A /D= folder and the parents the run makes for it; a folder that was there keeps its modes.
    (ctx.s.drive_c / "there").mkdir()
    events, rc = ctx.start(ctx.package(name="setup2.exe"), switches=("/S", "/D=C:\\made\\app"))
    expect((rc, boxes(events)), (0, []), "exit code and boxes")
    expect_payload(find(ctx.s.drive_c, "made\\app"))
    expect([others_may(ctx.s.drive_c / "made"), others_may(ctx.s.drive_c / "made" / "app")], [0, 0],
           "what the /D= folders grant others")
    events, rc = ctx.start(ctx.package(name="setup3.exe"), switches=("/S", "/D=C:\\there"))
    expect((rc, others_may(ctx.s.drive_c / "there")), (0, 0o005), "a folder that was there")


@case()
def only_what_the_run_made_is_removed(ctx):
    setup_program_waits(ctx, 0, ms=1500)
    # A /D= folder that was there before: neither its files nor the folder go, nothing is
    # registered for it.
    userstuff = ctx.s.temp / "userstuff"
    userstuff.mkdir()
    (userstuff / "mine.txt").write_text("a user's file")
    events, rc = ctx.start(ctx.package(), switches=("/S", "/D=C:\\windows\\temp\\userstuff\\"))
    expect((rc, boxes(events)), (0, []), "exit code and boxes")
    expect((userstuff / "mine.txt").read_text(), "a user's file", "the user's file")
    expect_payload(userstuff)
    expect(ctx.s.runonce(), {}, "RunOnce values")
    assert stage(ctx) is None, "the stage folder is still there"
    # A folder link that the setup program leaves in the folder the run made: the link's target
    # stays (Wine cannot remove the link without it, so the folder is left for the next start).
    victim = ctx.s.drive_c / "victim_empty"
    victim.mkdir()
    (ctx.s.drive_c / "setup-record.txt").unlink()

    def leave_link(session, log):
        wait_until(lambda: (session.drive_c / "setup-record.txt").exists(), WINE_SECONDS, "SETUP.EXE did not start")
        (find(session.temp, "APP") / "left").symlink_to(victim)

    events, rc = ctx.start(ctx.package(name="setup2.exe", target="<WINDIR>\\TEMP\\APP\\"), switches=("/S",),
                           during=leave_link)
    expect((rc, boxes(events)), (0, []), "exit code and boxes with a link left")
    assert victim.is_dir(), "the link's target was removed"
    expect(ctx.s.restart(), 0, "wineboot -r")
    assert victim.is_dir(), "the link's target was removed at the restart"


@case()
def wide_names_in_a_removed_tree(ctx):
    # The ANSI calls list a folder named x＼..＼..＼..＼..＼ (U+FF3C) as x\..\..\..\..\, which
    # names C:\ once joined, and データ as ???, which names nothing: the walk lists, checks and
    # deletes by the wide names.
    climb = "x" + "\uff3c.." * 4 + "\uff3c"
    folder = ctx.s.temp / "widenames"
    (folder / climb / "inner").mkdir(parents=True)
    (folder / climb / "f.txt").write_text("x")
    (folder / "データ").mkdir()
    (folder / "データ" / "説明.txt").write_text("説明")
    (ctx.s.windows / "brodal_r.exe").write_bytes(Path(ctx.args.stub).read_bytes())
    rc, _ = ctx.s.wine(["C:\\windows\\brodal_r.exe", "REMOVE", "C:\\windows\\temp\\widenames\\"], timeout=60)
    expect((rc, sorted(tree(folder)), folder.exists()), (0, [], False), "exit code and what is left")


@case()
def file_links_in_a_removed_tree(ctx):
    # Wine shows a link to a file as a plain file, and deleting it deletes what it points to.
    victim = ctx.s.drive_c / "victim.txt"
    victim.write_text("keep me")
    folder = ctx.s.temp / "withlinks"
    (folder / "sub").mkdir(parents=True)
    (folder / "plain.txt").write_text("x")
    (folder / "sub" / "deep.txt").write_text("y")
    (folder / "link.txt").symlink_to(victim)
    (folder / "sub" / "link.txt").symlink_to(victim)
    (ctx.s.windows / "brodal_r.exe").write_bytes(Path(ctx.args.stub).read_bytes())
    rc, _ = ctx.s.wine(["C:\\windows\\brodal_r.exe", "REMOVE", "C:\\windows\\temp\\withlinks\\"], timeout=60)
    expect(rc, 0, "REMOVE exit code")
    expect(victim.read_text(), "keep me", "the file the links point to")
    # Wine cannot delete a link without its target, so the links and their folders stay there.
    expect(sorted(tree(folder)), ["link.txt", "sub", "sub\\link.txt"], "left of the tree")


REMOVE_ARGUMENTS = [
    # (argument, folder made below C:\ beforehand, deleted)
    ("C:\\windows\\temp\\x\\", "windows\\temp\\x", True),
    ("C:\\WINDOWS\\TEMP\\X", "windows\\temp\\X", True),
    ("C:\\windows\\tempx\\", "windows\\tempx", False),
    ("C:\\windows\\Temp\\..\\victim\\", "windows\\victim", False),
    ("C:\\other\\x\\", "other\\x", False),
    ("C:\\windows\\temp", "windows\\temp\\inside", False),
    ("C:\\windows\\temp\\", "windows\\temp\\inside", False),
    ("", "windows\\temp\\noarg", False),
]


@case()
def remove_stage_arguments(ctx):
    stub = ctx.s.windows / "brodal_r.exe"
    stub.write_bytes(Path(ctx.args.stub).read_bytes())
    # Canaries beside and above the folders: a delete that climbs out of its folder loses one.
    canaries = [ctx.s.drive_c / "canary.txt", ctx.s.windows / "canary.txt", ctx.s.temp / "canary.txt",
                ctx.s.temp / "beside" / "canary.txt", ctx.s.drive_c / "other" / "canary.txt"]
    for canary in canaries:
        canary.parent.mkdir(parents=True, exist_ok=True)
        canary.write_text("alive")
    failures = []
    for argument, made, deleted in REMOVE_ARGUMENTS:
        folder = ctx.s.drive_c.joinpath(*made.split("\\"))
        (folder / "sub").mkdir(parents=True, exist_ok=True)
        (folder / "sub" / "f.txt").write_text("x")
        rc, _ = ctx.s.wine(["C:\\windows\\brodal_r.exe", "REMOVE", *([argument] if argument else [])])
        if rc != 0 or folder.exists() == deleted:
            failures.append(f"REMOVE {argument!r}: exit code {rc}, folder {'kept' if folder.exists() else 'deleted'}")
        failures += [f"REMOVE {argument!r} deleted {c}" for c in canaries if not c.exists()]
    assert not failures, "\n".join(failures)


@case()
def package_name_without_a_three_letter_extension(ctx):
    # setup12 loses its last four characters all the same: the stage folder is "set".
    package = ctx.package(name="setup12")
    events, _ = ctx.start(package, ("OK", "YES"))
    own = "C:\\windows\\temp\\set\\"
    expect(box_texts(events), [PROMPT, question(own)], "boxes")
    expect_stage_files(ctx, ["BRODAL.EXE", "readme.txt"], ["uztemp.zip", "setup12"], name="set")
    expect(ctx.s.runonce(), {"set.uni": RUNNER + f'"{own}"'}, "RunOnce values")


def damaged_archive_of(ctx):
    """SETUP.EXE, bad.txt that fails its CRC check, readme.txt."""
    return raw_zip([stored("SETUP.EXE", Path(ctx.args.recorder).read_bytes()),
                    dict(stored("bad.txt", "damaged"), crc=0x12345678),
                    stored("readme.txt", README)])


@case()
def failed_extraction_claims_no_success_and_starts_nothing(ctx):
    ctx.raw_package(damaged_archive_of(ctx))
    events, _ = ctx.start(ctx.s.drive_c / "dl" / "setup1.exe", ("OK", "OK", "OK"))
    expect(boxes(events), [(PROMPT, "OK,CANCEL", "OK", "Dialog"), ("CRC-Error!", "OK", "OK", "Dialog"),
                           (failed(OWN), "OK", "OK", "Dialog")], "boxes")
    expect(ctx.records(), [], "setup program starts")
    # What is left is of no use: the stage folder goes at the next start.
    expect(ctx.s.runonce(), {"setup1.uni": RUNNER + f'"{OWN}"'}, "RunOnce values")
    expect_stage_files(ctx, ["SETUP.EXE", "readme.txt"], ["bad.txt", "uztemp.zip", "setup1.exe"])

    # Not an archive at all, with a target folder that the run made: both go.
    ctx.raw_package(b"This is not an archive at all.\r\n" * 4, name="setup2.exe", target="<WINDIR>\\TEMP\\APP\\")
    events, _ = ctx.start(ctx.s.drive_c / "dl" / "setup2.exe", ("OK", "OK", "OK"))
    expect(box_texts(events), [PROMPT, "Error reading Zipfile!", failed("C:\\windows\\TEMP\\APP\\")], "boxes")
    expect(ctx.records(), [], "setup program starts")
    expect(ctx.s.runonce(), {"setup1.uni": RUNNER + f'"{OWN}"',
                             "setup2.uni": RUNNER + '"C:\\windows\\temp\\setup2\\"',
                             "APP.uni": RUNNER + '"C:\\windows\\TEMP\\APP\\"'}, "RunOnce values")
    expect(ctx.s.restart(), 0, "wineboot -r")
    for name in ("setup1", "setup2", "APP"):
        assert find(ctx.s.temp, name) is None, f"{name} survived the restart"


@case()
def an_entry_named_like_the_archive_is_refused(ctx):
    archive = raw_zip([stored("SETUP.EXE", Path(ctx.args.recorder).read_bytes()),
                       stored("UZTEMP.ZIP", "would replace the archive being read"),
                       stored("readme.txt", README)])
    ctx.raw_package(archive)
    events, _ = ctx.start(ctx.s.drive_c / "dl" / "setup1.exe", ("OK", "OK", "OK"))
    expect(box_texts(events), [PROMPT, "Write error! on UZTEMP.ZIP", failed(OWN)], "boxes")
    expect(find(stage(ctx), "readme.txt").read_bytes().decode(), README, "the entry behind it")
    # The stage deletes its archive and package copy as it does after a NO.
    expect_stage_files(ctx, ["SETUP.EXE", "readme.txt"], ["uztemp.zip", "setup1.exe"])


@case()
def setup_program_starts_in_its_own_folder(ctx):
    folder = ctx.payload({"z/deep/last.txt": "walked last"})
    (folder / "bin").mkdir()
    (folder / "SETUP.EXE").rename(folder / "bin" / "SETUP.EXE")
    events, _ = ctx.start(ctx.package(source=folder, run="bin\\SETUP.EXE"), ("OK", "YES"))
    expect(box_texts(events), [PROMPT, question(OWN, "bin\\SETUP.EXE")], "boxes")
    expect([(r["cmdline"], r["cwd"].lower().rstrip("\\")) for r in ctx.records()],
           [(f'"{OWN}bin\\SETUP.EXE"', OWN.lower() + "bin")], "setup program start")


@case()
def a_program_that_cannot_start_is_reported(ctx):
    # brodal-pack make refuses a run setting that names no entry: the package is made by hand.
    archive = raw_zip([stored("SETUP.EXE", Path(ctx.args.recorder).read_bytes()), stored("readme.txt", README)])
    events, _ = ctx.start(ctx.raw_package(archive, run="MISSING.EXE"), ("OK", "YES", "OK"))
    expect(boxes(events), [(PROMPT, "OK,CANCEL", "OK", "Dialog"),
                           (question(OWN, "MISSING.EXE"), "YES,NO", "YES", "Dialog"),
                           (f"{OWN}MISSING.EXE could not be started: error 2 (File not found.)", "OK", "OK", "Dialog")],
           "boxes")
    expect(ctx.records(), [], "setup program starts")


def with_stub_length(package, text):
    data = bytearray(Path(package).read_bytes())
    at = data.find(SETTINGS_MARKER) + len(SETTINGS_MARKER)
    data[at:at + 6] = text.encode()
    Path(package).write_bytes(bytes(data))


@case()
def stub_lengths_that_do_not_fit_stop_the_copy_stage(ctx):
    runner = ctx.s.windows / "brodal_r.exe"
    runner.write_bytes(Path(ctx.args.stub).read_bytes())
    for text in ("000001", "077824", "999999", "07782x"):
        package = ctx.package()
        with_stub_length(package, text)
        events, rc = ctx.start(package, ("OK", "OK"))
        expect(boxes(events), [(PROMPT, "OK,CANCEL", "OK", "Dialog"),
                               (f"The package is damaged (stub length {text}): nothing was copied.",
                                "OK", "OK", "Application Error")], f"boxes for {text}")
        expect(rc, 1, f"exit code for {text}")
        assert stage(ctx) is None, f"a stage folder was made for {text}"
        expect(runner.read_bytes(), Path(ctx.args.stub).read_bytes(), f"brodal_r.exe after {text}")
    # One byte of the archive cut off with the stub: the walk finds none of its entries.
    package = ctx.package()
    with_stub_length(package, "077826")
    events, _ = ctx.start(package, ("OK", "OK"))
    expect(box_texts(events), [PROMPT, failed(OWN)], "boxes for 077826")
    expect(ctx.records(), [], "setup program starts")


@case()
def many_files_in_nested_folders(ctx):
    folder = ctx.payload()
    expected = {}
    for i in range(300):
        rel = f"lib\\part{i % 7}\\sub{i % 3}\\file{i:03}.txt"
        text = f"file {i}\r\n" * (i % 50 + 1)
        path = folder.joinpath(*rel.split("\\"))
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, newline="")
        expected[rel] = text.encode()
    events, _ = ctx.start(ctx.package(source=folder), ("OK", "YES"))
    expect(box_texts(events), [PROMPT, question(OWN)], "boxes")
    got = tree(stage(ctx))
    for rel, data in expected.items():
        expect(got.get(rel), data, rel)


def sign(ctx, package):
    """Signs the package in place with a throwaway certificate, as an author would after make."""
    key, cert = ctx.work / "test.key", ctx.work / "test.crt"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=Brodal test signer", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)
    signed = ctx.work / "signed.exe"
    signed.unlink(missing_ok=True)
    subprocess.run(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key), "-in", str(package),
                    "-out", str(signed)], check=True, capture_output=True, stdin=subprocess.DEVNULL)
    assert signed.stat().st_size > package.stat().st_size, "osslsigncode added no signature"
    package.write_bytes(signed.read_bytes())


@case()
def authenticode_signed_package(ctx):
    package = ctx.package()
    sign(ctx, package)
    events, _ = ctx.start(package, ("OK", "YES"))
    expect(box_texts(events), [PROMPT, question(OWN)], "boxes")
    expect_payload(stage(ctx))


VERSION_INFO = ("FileDescription=Tool setup", "ProductName=Tool", "CompanyName=Müller & Söhne",
                "FileVersion=2.5.0.17", "ProductVersion=2.5", "LegalCopyright=© 2026 Müller",
                "OriginalFilename=setup1.exe")


@case()
def icon_and_version_information(ctx):
    # Six images, a 128 by 128 one among them: the stub part outgrows the built stub.
    icon = ctx.work / "tool.ico"
    icon.write_bytes(icon_file(sizes=(16, 24, 32, 48, 128)))
    package = ctx.package(icon=icon, version_info=VERSION_INFO)
    data = package.read_bytes()
    at = data.index(SETTINGS_MARKER) + len(SETTINGS_MARKER)
    stub_length = int(data[at:at + 6]) - 1
    assert stub_length > STUB_LENGTH, f"stub part of {stub_length} bytes"
    wanted = ["icons 1", "icon 16: 16x16", "icon 32: 32x32", "icon 48: 48x48", "icon 256: 256x256",
              "fixed 2.5.0.17 2.5.0.0"] + ["string " + kv for kv in VERSION_INFO]
    reader = [ctx.args.reader, ctx.s.windows_path(package)]
    rc, out = ctx.s.wine(reader)
    expect((rc, out.splitlines()), (0, wanted), "what Windows reads of the package")
    sign(ctx, package)
    rc, out = ctx.s.wine(reader)
    expect((rc, out.splitlines()), (0, wanted), "what Windows reads of the signed package")
    events, _ = ctx.start(package, ("OK", "YES"))
    expect(box_texts(events), [PROMPT, question(OWN)], "boxes")
    expect_payload(stage(ctx))
    expect_runner(ctx, package, stub_length)


# --- brodal-pack.exe: the packer on Windows ----------------------------------------------------

def windows_packer(ctx):
    """brodal-pack.exe with the stub beside it, as an author unpacks them, in C:\\bin."""
    folder = ctx.s.drive_c / "bin"
    folder.mkdir(parents=True, exist_ok=True)
    for tool in (ctx.args.pack_exe, ctx.args.stub):
        shutil.copy(tool, folder / Path(tool).name)
    return "C:\\bin\\" + Path(ctx.args.pack_exe).name


def console_text(data):
    """What a Windows console program wrote, as text: the OEM code page 437, which a console
    starts with (and output that goes to no console gets), lines ended as text mode ends them."""
    return data.decode("cp437").replace("\r\n", "\n")


def as_console_shows(text):
    """The Linux packer's UTF-8 text as code page 437 holds it: what it cannot hold as "?"."""
    return text.encode("cp437", errors="replace").decode("cp437")


def linux_packer(ctx, words, cwd):
    """The Linux packer in `cwd` (make gets the stub named): (exit code, stdout, stderr) as a
    console in code page 437 would show them."""
    stub = ["--stub", str(Path(ctx.args.stub).resolve())] if words[:1] == ["make"] else []
    run = subprocess.run([str(Path(ctx.args.pack).resolve()), *words[:1], *stub, *words[1:]], cwd=cwd,
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return run.returncode, as_console_shows(run.stdout.decode()), as_console_shows(run.stderr.decode())


def windows_packer_run(ctx, exe, words, cwd):
    """brodal-pack.exe in `cwd` (the stub beside it): (exit code, stdout, stderr)."""
    rc, out, err = ctx.s.console([exe, *words], cwd=cwd)
    return rc, console_text(out), console_text(err)


def both_packers(ctx, words, cwd, exe):
    """The same command line of both packers: [(exit code, stdout, stderr)] of each."""
    return linux_packer(ctx, words, cwd), windows_packer_run(ctx, exe, words, cwd)


def packer_input(ctx):
    """A folder in C:\\pk that both packers see alike, and its ZIP archive. Wine gives every file
    the archive attribute and reads hidden and system from its own extended attribute; the Linux
    packer reads them from user.dos_attributes: both are set, so that the two read one set of
    attributes. A read-only file, a hidden one, an empty folder and a name past ASCII."""
    work = ctx.s.drive_c / "pk"
    folder = work / "payload"
    (folder / "docs").mkdir(parents=True)
    (folder / "empty").mkdir()
    (folder / "SETUP.EXE").write_bytes(Path(ctx.args.recorder).read_bytes())
    (folder / "readme.txt").write_text(README, newline="")
    (folder / "docs" / "guide.txt").write_text(GUIDE, newline="")
    (folder / "docs" / "café.txt").write_text("Crème brûlée.\r\n", newline="")
    (folder / "hidden.ini").write_text("[x]\r\n", newline="")
    (folder / "locked.txt").write_text("read-only\r\n", newline="")
    for path in folder.rglob("*"):
        if path.is_file():
            dos = 0x22 if path.name == "hidden.ini" else 0x20
            os.setxattr(path, "user.dos_attributes", bytes([dos]))
            os.setxattr(path, "user.DOSATTRIB", b"0x%x" % dos)
    (folder / "locked.txt").chmod(0o444)
    subprocess.run(["zip", "-qrX", "../payload.zip", "."], cwd=folder, check=True, timeout=120)
    return work


@case()
def the_windows_packer_makes_the_linux_packers_package(ctx):
    exe = windows_packer(ctx)
    work = packer_input(ctx)
    icon = work / "tool.ico"
    icon.write_bytes(icon_file())
    rows = [
        ("a folder", "payload", []),
        ("a folder with a target, arguments and a prompt", "payload",
         ["--target", "C:\\Tool", "--run", "SETUP.EXE", "--args", "/quiet /norestart",
          "--prompt", "Install the tool?"]),
        ("a ZIP archive unattended, with a Cyrillic prompt", "payload.zip",
         ["--run", "*SETUP.EXE", "--codepage", "1251", "--prompt", "Установить?"]),
        ("a ZIP archive with an icon and version information", "payload.zip",
         ["--icon", "tool.ico", *[w for kv in VERSION_INFO for w in ("--version-info", kv)]]),
        # The engine's ANSI calls cannot name it: brodal-pack.exe hands them the short name.
        ("a ZIP archive whose name code page 1252 cannot hold", "пакет.zip", ["--run", "SETUP.EXE"]),
    ]
    shutil.copy(work / "payload.zip", work / "пакет.zip")
    for n, (what, source, options) in enumerate(rows):
        words = ["make", "-q", *options, source, "-o"]
        linux = linux_packer(ctx, words + [f"linux{n}.exe"], work)
        rc, out, err = windows_packer_run(ctx, exe, words + [f"windows{n}.exe"], work)
        # The two runs name their own packages; all else they print is the same.
        expect((rc, out.replace(f"windows{n}.exe", f"linux{n}.exe"), err), linux, f"{what}: exit code and output")
        expect(rc, 0, f"{what}: exit code")
        linux_bytes, windows_bytes = ((work / f"{side}{n}.exe").read_bytes() for side in ("linux", "windows"))
        assert linux_bytes == windows_bytes, (
            f"{what}: the packages differ ({len(linux_bytes)} and {len(windows_bytes)} bytes, first at "
            f"{next((i for i, (a, b) in enumerate(zip(linux_bytes, windows_bytes)) if a != b), None)})")
    # The attributes both read: hidden, read-only, the archive bit Windows gives every file.
    listing = linux_packer(ctx, ["list", "windows0.exe"], work)[1]
    attributes = {name: attr for attr, name in re.findall(r"attr=(0x..) offset=\d+ name=(.*)", listing)}
    expect([attributes.get(name) for name in ("hidden.ini", "locked.txt", "docs\\café.txt", "empty\\")],
           ["0x22", "0x21", "0x20", "0x10"], "attributes in the folder's archive")
    # The package runs: the folder's entries land.
    (ctx.s.drive_c / "dl").mkdir()
    shutil.copy(work / "windows0.exe", ctx.s.drive_c / "dl" / "setup1.exe")
    events, _ = ctx.start(ctx.s.drive_c / "dl" / "setup1.exe", ("OK", "YES"))
    expect(box_texts(events), [PROMPT, question(OWN)], "boxes of the package brodal-pack.exe made")
    expect((stage(ctx) / "docs" / "café.txt").read_bytes(), "Crème brûlée.\r\n".encode(), "an entry past ASCII")


@case()
def the_windows_packer_answers_as_the_linux_one(ctx):
    exe = windows_packer(ctx)
    work = packer_input(ctx)
    made = windows_packer_run(ctx, exe, ["make", "-q", "payload", "-o", "setup1.exe"], work)
    expect(made[0], 0, "exit code of make")
    shutil.copy(work / "setup1.exe", work / "setup2.exe")
    # The help in the Windows habit; refusals; check and list of the package.
    for help_words, windows_words in ((["--help"], ["/?"]), (["make", "--help"], ["make", "/?"]),
                                      (["extract", "--help"], ["extract", "/?"])):
        linux = linux_packer(ctx, help_words, work)
        windows = windows_packer_run(ctx, exe, windows_words, work)
        expect(windows, linux, f"{' '.join(windows_words)} against {' '.join(help_words)}")
        expect(linux[0], 0, f"exit code of {' '.join(help_words)}")
    rows = [
        ("a missing input", ["make", "missing.zip", "-o", "x.exe"], 1),
        ("no -o", ["make", "payload"], 2),
        ("an unknown option", ["list", "--long", "setup1.exe"], 2),
        ("a missing folder of the output", ["make", "payload.zip", "-o", "nowhere/x.exe"], 1),
        ("the input as the output", ["make", "payload.zip", "-o", "payload.zip"], 1),
        ("a folder as the output", ["make", "payload.zip", "-o", "payload"], 1),
        ("the output inside the input folder", ["make", "payload", "-o", "payload/docs/x.exe"], 1),
        ("a prompt the code page cannot hold", ["make", "--prompt", "Přejete si?", "payload.zip", "-o", "x.exe"], 1),
        ("check of a folder", ["check", "payload"], 1),
        ("check of a ZIP archive", ["check", "payload.zip"], 1),
        ("list of a missing package", ["list", "missing.exe"], 1),
        ("list of the package", ["list", "setup1.exe"], 0),
        ("list --json of the package", ["list", "--json", "setup1.exe"], 0),
        ("check of the package", ["check", "setup1.exe"], 0),
        ("check --json of the package", ["check", "--json", "setup1.exe"], 0),
    ]
    for what, words, code in rows:
        linux, windows = both_packers(ctx, words, work, exe)
        expect(windows, linux, what)
        expect(linux[0], code, f"{what}: exit code")
    # A link in an input folder (under Wine it shows no reparse point): refused by both, each
    # naming it with its own separators.
    (work / "linked").mkdir()
    (work / "linked" / "SETUP.EXE").write_bytes(b"setup")
    (work / "linked" / "docs").symlink_to(work / "payload" / "docs")
    linux, windows = both_packers(ctx, ["make", "linked", "-o", "x.exe"], work, exe)
    expect((windows[0], windows[1], windows[2].replace("\\", "/")), linux, "a link in the input folder")
    expect(linux, (1, "", "brodal-pack make: linked/docs is a symbolic link (a package holds files and "
                          "folders only)\n"), "a link in the input folder, on Linux")
    expect(sorted(p.name for p in work.iterdir()),
           ["linked", "payload", "payload.zip", "setup1.exe", "setup2.exe"], "files beside the inputs")
    expect((work / "setup1.exe").read_bytes(), (work / "setup2.exe").read_bytes(), "the package after check")


@case()
def the_windows_packer_extracts_with_the_linux_ones_refusals(ctx):
    exe = windows_packer(ctx)
    work = ctx.s.drive_c / "pk"
    work.mkdir()
    victim_folder, victim_file = ctx.s.drive_c / "victim_dir", ctx.s.drive_c / "victim.txt"
    victim_folder.mkdir()
    victim_file.write_bytes(b"the victim's own")
    canaries = plant_canaries(ctx, work, victim_folder)
    (work / "archive.zip").write_bytes(raw_zip([
        stored("SETUP.EXE", "setup"), stored("..\\evil.txt", "out"), stored("docs/guide.txt", GUIDE),
        stored("readme.txt", README), stored("sub/deeper/x.txt", "x"), stored(b"caf\xe9.txt", "cp1252")]))
    results = {}
    for side in ("linux", "windows"):
        out = work / side
        out.mkdir()
        (out / "docs").symlink_to(victim_folder)
        (out / "readme.txt").symlink_to(victim_file)
    linux = linux_packer(ctx, ["extract", "-q", "archive.zip", "linux"], work)
    windows = windows_packer_run(ctx, exe, ["extract", "-q", "archive.zip", "windows"], work)
    expect((windows[0], windows[1].replace("windows", "linux"), windows[2]), linux, "exit code and output")
    expect(linux[1].splitlines()[:2],
           ["..\\evil.txt: WriteError: refused, the name is absolute, names a drive or climbs out with ..",
            "docs\\guide.txt: WriteError: refused, docs is a symbolic link; the entry would land outside the folder"],
           "the refusals")
    for side in ("linux", "windows"):
        results[side] = sorted((str(p.relative_to(work / side)), p.is_symlink(),
                                None if p.is_dir() or p.is_symlink() else p.read_bytes())
                               for p in (work / side).rglob("*"))
    expect(results["windows"], results["linux"], "the folders after the extraction")
    # The stub's own rule on Windows: a name taken by a link to nothing is refused.
    (work / "dangling").mkdir()
    (work / "dangling" / "SETUP.EXE").symlink_to(ctx.s.drive_c / "made_through_a_link.exe")
    rc, out, _ = windows_packer_run(ctx, exe, ["extract", "-q", "archive.zip", "dangling"], work)
    assert ("SETUP.EXE: WriteError: refused, SETUP.EXE is a symbolic link to nothing; the entry would be "
            "written through it") in out, out
    expect((rc, (ctx.s.drive_c / "made_through_a_link.exe").exists()), (1, False), "a link to nothing")
    expect((victim_file.read_bytes(), sorted(p.name for p in victim_folder.iterdir())),
           (b"the victim's own", ["canary.txt"]), "the links' targets")
    expect_canaries(canaries)


LEGACY_CORPUS = ["abbrevia/Canterbury/Shrink.zip", "abbrevia/Canterbury/Reduce1.zip",
                 "abbrevia/Canterbury/Reduce2.zip", "abbrevia/Canterbury/Reduce3.zip",
                 "abbrevia/Canterbury/Reduce4.zip", "abbrevia/Canterbury/Implode.zip"]


@case(corpus=True)
def every_landed_method(ctx):
    # Methods 1 to 6 come from real archives (their entries copied unchanged), 8 from zlib.
    entries = [stored("SETUP.EXE", Path(ctx.args.recorder).read_bytes()),
               deflated("deflated.txt", b"deflated text " * 500)]
    for i, rel in enumerate(LEGACY_CORPUS):
        entries += entries_of((CORPUS / rel).read_bytes(), f"m{i + 1}/")
    source = ctx.work / "methods.zip"
    source.write_bytes(raw_zip(entries))
    events, _ = ctx.start(ctx.package(source=source), ("OK", "YES"))
    # Every entry's CRC is checked by the engine: no box but the two of the stages.
    expect(box_texts(events), [PROMPT, question(OWN)], "boxes")
    expect(find(stage(ctx), "deflated.txt").read_bytes(), b"deflated text " * 500, "deflated entry")
    for e in entries[2:]:
        path = find(stage(ctx), e["name"])
        assert path is not None and path.stat().st_size == e["usize"], f"{e['name']} not extracted"


UNSAFE_NAME = re.compile(r'[:*?"<>|\\]|^/|(^|/)\.\.(/|$)')


def plain_corpus_archives(every=4):
    """Real archives with nothing the stub refuses or that Wine cannot name: no structural
    faults, every other tool content, methods 0 to 6 and 8, no prefix or trailing data, ASCII
    names that are valid file names. A fixed sample, each with the CRCs of its files."""
    with open(CORPUS / "MANIFEST.tsv", newline="") as f:
        manifest = {}
        for row in csv.DictReader(f, delimiter="\t"):
            manifest.setdefault(row["archive_file"], []).append(row)
    with open(CORPUS / "ARCHIVES.tsv", newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    picked = []
    for row in rows:
        methods = {m.split(":")[0] for m in row["methods(method:count)"].split(",") if m}
        entries = manifest.get(row["archive_file"], [])
        verified, total = row["entries_verified"].split("/")
        if (row["structure_notes"] or row["expectations"] or row["entries"] == "0"
                or not methods <= {"0", "1", "2", "3", "4", "5", "6", "8"}
                or row["prefix_bytes(unadjusted offsets)"] != "0" or row["trailing_bytes"] != "0"
                or (verified != total and not methods & {"2", "3", "4", "5"})
                or int(row["bytes"]) > 4_000_000
                or "path_traversal" in row["archive_file"]
                or any(not code.endswith("=0") for code in row["tool_exit_codes"].split())
                or any(UNSAFE_NAME.search(e["entry_name"]) or not 0 < len(e["entry_name"]) <= 150
                       or not e["entry_name"].isascii() or unknown_sizes(e) for e in entries)):
            continue
        # A later entry of the same name replaces the earlier one.
        crcs = {e["entry_name"]: int(e["crc32_hex"], 16) for e in entries if not e["entry_name"].endswith("/")}
        picked.append((row["archive_file"], sorted(crcs.values())))
    return picked[::every]


def unknown_sizes(entry):
    """Sizes only in a data descriptor: the engine extracts such entries for Deflate alone and
    reports a CRC error for the others, as it is meant to (tested in the engine's own tests)."""
    return "local-sizes-zero" in entry["notes"] and entry["method"] != "8"


@case(corpus=True)
def real_archives_extract(ctx):
    failures = []
    for i, (rel, crcs) in enumerate(plain_corpus_archives()):
        folder = f"C:\\corpus{i}\\"
        got = box_texts(ctx.extract_only((CORPUS / rel).read_bytes(), folder))
        files = [p for p in ctx.s.unix(folder).rglob("*") if p.is_file() and p.name != "uztemp.zip"]
        extracted = {zlib.crc32(p.read_bytes()) for p in files}
        if got or extracted != set(crcs):
            failures.append(f"{rel}: boxes {got}, missing CRCs {sorted(set(crcs) - extracted)}")
    assert not failures, "\n".join(failures)


# --- window geometry -------------------------------------------------------------------------

def geometry_case(ctx, x, y, dpi=96):
    events, _ = ctx.start(ctx.package(), ("OK", "YES"))
    windows = statuses(events)
    expect(len(windows), 2, "status windows")
    frame = ",".join(str(n * dpi // 96) for n in (250, 75))
    label = ",".join(str(n * dpi // 96) for n in (15, 10, 250, 20))
    # A hidden window keeps its place, so every state the robot saw counts.
    for states in windows.values():
        expect({(st["frame"], st["label"]) for st in states}, {(f"{x},{y},{frame}", label)}, "geometry")


@case(screen="1024x768")
def geometry_1024x768(ctx):
    geometry_case(ctx, 387, 359)


@case(screen="800x600")
def geometry_800x600(ctx):
    geometry_case(ctx, 275, 275)


@case(screen="1023x768")
def geometry_1023x768(ctx):
    geometry_case(ctx, 386, 359)


@case(screen="1024x768")
def geometry_at_192_dpi(ctx):
    ctx.s.wine(["reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                "/d", "192", "/f"])
    geometry_case(ctx, 262, 334, dpi=192)


# --- the extraction run's messages -----------------------------------------------------------

AB = [stored("a.txt", "a"), stored("b.txt", "b")]
RUN_MESSAGES = [
    # (case, archive entries or raw bytes, boxes in order, files left in the folder)
    ("crc error", [dict(AB[0], crc=1), AB[1]], ["CRC-Error!"], ["b.txt"]),
    ("method 7", [dict(AB[0], method=7), AB[1]], ["ZIP Format not supported!"], ["b.txt"]),
    ("method 9", [dict(AB[0], method=9), AB[1]], ["Unknown pack method!"], ["b.txt"]),
    ("encrypted", [dict(AB[0], flags=1), AB[1]], ["File encrypted, skipped!"], ["b.txt"]),
    ("stored data past the end of the file", [dict(AB[0], csize=100000, usize=100000), AB[1]],
     ["Read error!", "Unzipping aborted!"], []),
    ("not a zip", b"This is not an archive at all.\r\n" * 4, ["Error reading Zipfile!"], []),
    ("end record only", raw_zip([]), ["Error in Zip file structure!"], []),
    ("cut short (no end record)", raw_zip(AB)[:40], ["Error reading Zipfile!"], []),
]


@case()
def extraction_run_messages(ctx):
    failures = []
    for i, (what, content, wanted, files) in enumerate(RUN_MESSAGES):
        archive = content if isinstance(content, bytes) else raw_zip(content)
        folder = f"C:\\run{i}\\"
        got = box_texts(ctx.extract_only(archive, folder))
        if got != wanted:
            failures.append(f"{what}: expected {wanted} got {got}")
        left = sorted(set(tree(ctx.s.unix(folder))) - {"uztemp.zip"})
        if left != files:
            failures.append(f"{what}: expected the files {files} got {left}")
    assert not failures, "\n".join(failures)


@case()
def missing_archive(ctx):
    expect(box_texts(ctx.extract_only(None, "C:\\empty\\")),
           ["The specified file, uztemp.zip is not found or not a ZIP file!"], "boxes")


@case()
def replaces_a_read_only_file_and_reports_an_unwritable_one(ctx):
    folder = ctx.s.unix("C:\\ro\\")
    folder.mkdir(parents=True)
    (folder / "old.txt").write_text("old")
    rc, _ = ctx.s.wine(["attrib", "+r", "C:\\ro\\old.txt"])
    # A folder where the file should go cannot be replaced by the engine.
    (folder / "blocked.txt").mkdir()
    events = ctx.extract_only(raw_zip([stored("old.txt", "new"), stored("blocked.txt", "x")]), "C:\\ro\\")
    expect(box_texts(events), ["Write error! on blocked.txt"], "boxes")
    expect((folder / "old.txt").read_text(), "new", "the read-only file's new content")


@case()
def zip_slip_names_are_refused(ctx):
    names = ["../evil.txt", "/abs.txt", "C:/drive.txt", "a/../../up.txt", "good.txt"]
    events = ctx.extract_only(raw_zip([stored(n, "x") for n in names]), "C:\\slip\\inner\\")
    expect(box_texts(events), ["Write error! on " + n.replace("/", "\\") for n in names[:4]], "boxes")
    expect(sorted(tree(ctx.s.unix("C:\\slip"))), ["inner", "inner\\good.txt", "inner\\uztemp.zip"],
           "files below C:\\slip")
    for name in ("evil.txt", "abs.txt", "drive.txt", "up.txt"):
        assert not list(ctx.s.drive_c.rglob(name)), f"{name} was written"


@case()
def names_as_their_author_wrote_them(ctx):
    # Flag bit 11 marks UTF-8 names; an OEM-code-page name carries its Unicode Path field.
    names = ["Ελληνικά.txt", "עברית/קובץ.txt",
             "Русский/файл.txt", "中文/文件.txt",
             "emoji 😀.txt", "café/Müller.txt"]
    entries = [dict(stored(n.encode("utf-8"), f"text of {n}\r\n".encode("utf-8")), flags=0x800)
               for n in names]
    header = b"caf\x82 path.txt"
    entries.append(dict(stored(header, b"unicode path\r\n"),
                        central_extra=unicode_path("café path.txt", header)))
    # A file where a folder stands: its write error names it.
    entries.append(dict(stored("中文".encode("utf-8"), b"in the way"), flags=0x800))
    ctx.raw_package(raw_zip(entries))
    events, rc = ctx.start(ctx.s.drive_c / "dl" / "setup1.exe", ("OK", "OK", "OK"))
    expect(rc, 0, "copy stage exit code")
    # The refused entry makes the run no success: the stage says so and starts nothing.
    expect(box_texts(events), [PROMPT, "Write error! on 中文", failed(OWN)], "boxes")
    folder = stage(ctx)
    got = {rel: data for rel, data in tree(folder).items() if data is not None and rel != "BRODAL.EXE"}
    wanted = {n.replace("/", "\\"): f"text of {n}\r\n".encode("utf-8") for n in names}
    wanted["café path.txt"] = b"unicode path\r\n"
    expect(got, wanted, "the files under their names")


@case()
def a_folder_package_with_accented_names_and_prompt(ctx):
    # brodal-pack make marks the names as UTF-8 and stores the prompt in Windows-1252.
    extra = {"caf\u00e9.txt": "caf\u00e9\r\n", "\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb.txt": "\u65e5\u672c\r\n"}
    package = ctx.package(source=ctx.payload(extra), prompt="Install M\u00fcller Tools")
    events, rc = ctx.start(package, ("OK", "NO"))
    expect(rc, 0, "copy stage exit code")
    expect(box_texts(events), ["Install M\u00fcller Tools", question(OWN)], "boxes")
    folder = stage(ctx)
    for rel, text in extra.items():
        expect((folder / rel).read_bytes(), text.encode("utf-8"), rel)


@case()
def device_names_are_refused(ctx):
    # Under Wine COM1 is the machine's serial port and NUL the null device: written, the data
    # would go there with no message.
    names = ["COM1", "aux.txt", "dir/NUL", "nul .txt", "Lpt3 .log", "good.txt"]
    events = ctx.extract_only(raw_zip([stored(n, "x") for n in names]), "C:\\dev\\")
    expect(box_texts(events), ["Write error! on " + n.replace("/", "\\") for n in names[:5]], "boxes")
    expect(sorted(tree(ctx.s.unix("C:\\dev"))), ["good.txt", "uztemp.zip"], "files below C:\\dev")


@case()
def percentages(ctx):
    # Every entry fails its CRC check, so a box holds the run after each percentage is shown.
    for count, wanted in ((3, [33, 66, 100]), (4, [25, 50, 75, 100]),
                          (74, [int(n / 74 * 100) for n in range(1, 75)]),
                          (100, [n if n not in (53, 59) else n - 1 for n in range(1, 101)])):
        if count == 74:
            expect(wanted[0], 1, "first percentage of 74")
        archive = raw_zip([dict(stored(f"f{i}.txt", "x"), crc=0) for i in range(count)])
        events = ctx.extract_only(archive, f"C:\\pct{count}\\")
        expect(box_texts(events), ["CRC-Error!"] * count, f"boxes for {count} entries")
        expect(label_before_each_box(events), [f"Extracting, {p}% complete" for p in wanted],
               f"percentages for {count} entries")
        last = list(statuses(events).values())[0][-1]
        expect(last["text"], "Extracting, 100% complete", "label after the run")


def hold_escape(session, log):
    """Holds Escape from the extraction window's first text until the abort box shows."""
    wait_until(lambda: "Extracting," in log.read_text(), WINE_SECONDS, "the extraction window did not show")
    subprocess.run(["xdotool", "keydown", "Escape"], env=session.env, check=True)
    try:
        wait_until(lambda: "Aborted by user!" in log.read_text(), WINE_SECONDS, "no abort box")
    finally:
        subprocess.run(["xdotool", "keyup", "Escape"], env=session.env, check=True)


@case()
def escape_aborts_the_run(ctx):
    blob = os.urandom(1 << 20)
    archive = raw_zip([stored(f"big{i:03}.bin", blob) for i in range(200)])

    # The robot answers the abort box only once the key is up, so the next box does not take it.
    events = ctx.extract_only(archive, "C:\\esc\\", during=hold_escape)
    expect(box_texts(events), ["Aborted by user!", "Unzipping aborted!"], "boxes")
    # The entries before the aborted one stay; the aborted one's output is gone; no later one ran.
    written = sorted(p.name for p in ctx.s.unix("C:\\esc\\").iterdir() if p.name.startswith("big"))
    expect(written, [f"big{i:03}.bin" for i in range(len(written))], "files left by the aborted run")
    assert len(written) < 200, "every entry was extracted"


@case()
def escape_in_a_package_says_it_once(ctx):
    blob = os.urandom(1 << 20)
    ctx.raw_package(raw_zip([stored("SETUP.EXE", Path(ctx.args.recorder).read_bytes())]
                            + [stored(f"big{i:02}.bin", blob) for i in range(200)]))

    canaries = plant_canaries(ctx)
    # The two boxes of the run say it; no failure box follows a cancel. A switch shows the code.
    events, rc = ctx.start(ctx.s.drive_c / "dl" / "setup1.exe", ("OK",) * 4, during=hold_escape,
                           switches=("/LOG=C:\\esc.log",))
    expect((rc, boxes(events)), (3, [(PROMPT, "OK,CANCEL", "OK", "Dialog"),
                                     ("Aborted by user!", "OK", "OK", "Dialog"),
                                     ("Unzipping aborted!", "OK", "OK", "Dialog")]), "exit code and boxes")
    expect(ctx.records(), [], "setup program starts")
    expect_canaries(canaries)


# --- switches: unattended installs -------------------------------------------------------------

STAGE = "C:\\windows\\TEMP\\setup1"
EXTRACT_STAGE = f'"{STAGE}\\brodal.exe" 123 "setup1.exe"'


def setup_program_waits(ctx, exit_code, ms=1500):
    """The recorder (SETUP.EXE) sleeps, then ends with exit_code."""
    ctx.s.env.update(BRODAL_E2E_SLEEP_MS=str(ms), BRODAL_E2E_EXIT=str(exit_code))


def log_lines(ctx, name="setup1.log"):
    path = find(ctx.s.temp, name)
    assert path is not None, f"no log {name}"
    return path.read_bytes().decode().split("\r\n")


def hold_file(ctx, path, then=None):
    """A `during` hook: once the setup program has recorded its start, a process outside the
    package's run (tests/e2e/recorder in its hold mode) keeps `path` open without sharing its
    delete, and the setup program (waiting for C:\\holding) may end. `then(session)` says
    when to let go (C:\\release); without it the file stays held until the case lets go."""
    holder = ctx.s.drive_c / "bin" / "holder.exe"
    holder.parent.mkdir(parents=True, exist_ok=True)
    holder.write_bytes(Path(ctx.args.recorder).read_bytes())
    ctx.s.env["BRODAL_E2E_WAIT_FOR"] = "C:\\holding"

    def during(session, log):
        wait_until(lambda: (session.drive_c / "setup-record.txt").exists(), WINE_SECONDS, "no setup start")
        ctx.holder = session.spawn(["C:\\bin\\holder.exe", "hold", path, "C:\\holding", "C:\\release"])
        if then:
            then(session)
            (session.drive_c / "release").write_text("")
    return during


@case()
def unattended_waits_for_the_program_and_cleans_up(ctx):
    setup_program_waits(ctx, 7)
    events, rc = ctx.start(ctx.package(), switches=("/S",))
    expect(rc, 7, "exit code (the setup program's)")
    expect(boxes(events), [], "boxes")
    expect([(r["cmdline"], r["cwd"].lower()) for r in ctx.records()],
           [(f'"{OWN}SETUP.EXE"', OWN.lower().rstrip("\\"))], "setup program start")
    assert stage(ctx) is None, "the stage folder is still there"
    expect(ctx.s.runonce(), {}, "RunOnce values")
    expect_runner(ctx, ctx.s.drive_c / "dl" / "setup1.exe")
    expect(log_lines(ctx), ['start C:\\dl\\setup1.exe /S',
                            f'started {EXTRACT_STAGE} /S',
                            f'started "{OWN}SETUP.EXE"',
                            f'exit code 7: "{OWN}SETUP.EXE"',
                            f'exit code 7: {EXTRACT_STAGE} /S',
                            f"cleaned up {STAGE}\\", ""], "log")


@case()
def the_run_setting_passes_its_arguments(ctx):
    events, rc = ctx.start(ctx.package(args="/quiet /norestart"), ("OK", "YES"))
    expect((rc, box_texts(events)), (0, [PROMPT, question(OWN)]), "exit code and boxes")
    expect([r["cmdline"] for r in ctx.records()], [f'"{OWN}SETUP.EXE" /quiet /norestart'],
           "setup program start")
    expect(ctx.s.runonce(), {"setup1.uni": RUNNER + f'"{OWN}"'}, "RunOnce values")


@case()
def words_behind_two_dashes_go_behind_the_arguments(ctx):
    setup_program_waits(ctx, 0, ms=0)
    # Wine quotes the word with a space, as a Windows shell would have to.
    words = ("/S", "--", "/dir=C:\\a b", "/log=C:\\x.log")
    events, rc = ctx.start(ctx.package(args="/quiet"), switches=words)
    expect((rc, boxes(events)), (0, []), "exit code and boxes")
    program = f'"{OWN}SETUP.EXE" /quiet "/dir=C:\\a b" /log=C:\\x.log'
    expect([r["cmdline"] for r in ctx.records()], [program], "setup program start")
    expect(log_lines(ctx)[:3], ['start C:\\dl\\setup1.exe /S -- "/dir=C:\\a b" /log=C:\\x.log',
                                f'started {EXTRACT_STAGE} /S -- "/dir=C:\\a b" /log=C:\\x.log',
                                f"started {program}"], "log")


@case()
def unattended_target_below_temp_is_removed_too(ctx):
    setup_program_waits(ctx, 0, ms=500)
    events, rc = ctx.start(ctx.package(target="<WINDIR>\\TEMP\\APP\\"), switches=("/s",))
    expect((rc, boxes(events)), (0, []), "exit code and boxes")
    expect([r["cmdline"] for r in ctx.records()], ['"C:\\windows\\TEMP\\APP\\SETUP.EXE"'], "setup program start")
    assert stage(ctx) is None and find(ctx.s.temp, "APP") is None, "a registered folder is still there"
    expect(ctx.s.runonce(), {}, "RunOnce values")
    # The program has ended, so its folder goes at once; the stage folder once its stage has.
    expect(log_lines(ctx)[3:], ['exit code 0: "C:\\windows\\TEMP\\APP\\SETUP.EXE"',
                                "cleaned up C:\\windows\\TEMP\\APP\\", f'exit code 0: {EXTRACT_STAGE} /s',
                                f"cleaned up {STAGE}\\", ""], "the end of the log")


@case()
def a_file_in_use_leaves_the_folder_and_its_value_for_the_restart(ctx):
    # A process outside the run (the run waits for every process of its own) holds readme.txt.
    setup_program_waits(ctx, 0, ms=0)
    app = "C:\\windows\\TEMP\\APP\\"
    events, rc = ctx.start(ctx.package(target="<WINDIR>\\TEMP\\APP\\"), switches=("/S",),
                           during=hold_file(ctx, app + "readme.txt"))
    expect((rc, boxes(events)), (0, []), "exit code and boxes")
    expect(ctx.s.runonce(), {"APP.uni": RUNNER + f'"{app}"'}, "RunOnce values")
    expect(sorted(tree(find(ctx.s.temp, "APP"))), ["readme.txt"], "left in the extraction folder")
    assert stage(ctx) is None, "the stage folder is still there"
    assert f"left for the next start: {app}" in log_lines(ctx), log_lines(ctx)
    (ctx.s.drive_c / "release").write_text("")
    ctx.holder.wait(timeout=WINE_SECONDS)
    expect(ctx.s.restart(), 0, "wineboot -r")
    assert find(ctx.s.temp, "APP") is None, "the restart did not finish the clean-up"


@case()
def a_folder_held_for_a_moment_is_removed_on_a_retry(ctx):
    # The holder lets go once the first delete has taken SETUP.EXE, as a just-ended process would.
    canaries = plant_canaries(ctx, ctx.s.temp / "other", ctx.s.windows)
    setup_program_waits(ctx, 0, ms=0)
    app = "C:\\windows\\TEMP\\APP\\"

    def first_delete_tried(session):
        wait_until(lambda: find(session.temp, "APP\\SETUP.EXE") is None, WINE_SECONDS,
                   "SETUP.EXE was not deleted")
    events, rc = ctx.start(ctx.package(target="<WINDIR>\\TEMP\\APP\\"), switches=("/S",),
                           during=hold_file(ctx, app + "readme.txt", then=first_delete_tried))
    expect((rc, boxes(events)), (0, []), "exit code and boxes")
    assert f"cleaned up {app}" in log_lines(ctx), log_lines(ctx)
    assert find(ctx.s.temp, "APP") is None and stage(ctx) is None, "a registered folder is still there"
    expect(ctx.s.runonce(), {}, "RunOnce values")
    expect_canaries(canaries)


@case()
def a_bootstrapper_setup_is_waited_for_to_the_end(ctx):
    # SETUP.EXE starts its real installer and ends at once; the installer reads its files.
    canaries = plant_canaries(ctx, ctx.s.temp / "other", ctx.s.windows)
    setup_program_waits(ctx, 7, ms=0)
    ctx.s.env["BRODAL_E2E_LINGER_MS"] = "3000"
    events, rc = ctx.start(ctx.package(), switches=("/S",))
    expect((rc, boxes(events)), (7, []), "exit code (the first program's) and boxes")
    expect((ctx.s.drive_c / "linger-record.txt").read_text().splitlines(), ["readme.txt there"],
           "what the installer found at its end")
    assert stage(ctx) is None, "the stage folder is still there"
    expect(ctx.s.runonce(), {}, "RunOnce values")
    expect(log_lines(ctx)[-3:], [f'exit code 7: {EXTRACT_STAGE} /S', f"cleaned up {STAGE}\\", ""],
           "the end of the log")
    expect_canaries(canaries)


@case()
def a_console_setup_program_cleans_up_at_once(ctx):
    # Under Wine a console program starts a console host in its folder, which outlives it.
    canaries = plant_canaries(ctx, ctx.s.temp / "other", ctx.s.windows)
    setup_program_waits(ctx, 7, ms=0)
    source = ctx.payload(console=True)
    for target, folder in ((None, OWN), ("<WINDIR>\\TEMP\\APP\\", "C:\\windows\\TEMP\\APP\\")):
        events, rc = ctx.start(ctx.package(source=source, target=target), switches=("/S",))
        expect((rc, boxes(events)), (7, []), f"exit code and boxes, target {target}")
        expect(ctx.records()[-1]["cmdline"].lower(), f'"{folder}setup.exe"'.lower(), "setup program start")
        assert stage(ctx) is None and find(ctx.s.temp, "APP") is None, f"a folder is left, target {target}"
        expect(ctx.s.runonce(), {}, f"RunOnce values, target {target}")
        assert not any(line.startswith("left for") for line in log_lines(ctx)), log_lines(ctx)
    expect_canaries(canaries)


@case()
def folder_switch_places_the_files_and_asks_as_usual(ctx):
    setup_program_waits(ctx, 3)
    app = "C:\\Program Files\\App\\"
    events, rc = ctx.start(ctx.package(), ("OK", "YES"), switches=("/D=C:\\Program Files\\App",))
    expect(rc, 3, "exit code (the setup program's)")
    expect(box_texts(events), [PROMPT, question(app)], "boxes")
    expect_payload(find(ctx.s.drive_c, "Program Files\\App"))
    expect([r["cmdline"] for r in ctx.records()], [f'"{app}SETUP.EXE"'], "setup program start")
    # The files stay where /D= put them; the stage folder goes, and no RunOnce value is left.
    assert stage(ctx) is None, "the stage folder is still there"
    expect(ctx.s.runonce(), {}, "RunOnce values")
    assert find(ctx.s.temp, "setup1.log") is None, "a log without /S or /LOG="


@case()
def folder_switch_behind_a_link_is_refused(ctx):
    outside = ctx.s.drive_c / "outside"
    outside.mkdir()
    (ctx.s.drive_c / "linked").symlink_to(outside)
    package = ctx.package()
    for folder in ("C:\\linked", "C:\\linked\\app"):
        events, rc = ctx.start(package, ("OK",), switches=(f"/D={folder}",))
        expect((rc, box_texts(events)), (2, [f"Invalid switch: /D={folder}\\"]), f"/D={folder}")
    expect(list(outside.iterdir()), [], "written through the link")
    assert stage(ctx) is None, "a stage folder was made"


@case()
def extract_only_switch_starts_nothing(ctx):
    events, rc = ctx.start(ctx.package(run="SETUP.EXE*"), switches=("/X=C:\\look", "/LOG=C:\\logs.txt"))
    expect((rc, box_texts(events)), (0, []), "exit code and boxes")
    expect_payload(find(ctx.s.drive_c, "look"))
    expect(ctx.records(), [], "setup program starts")
    expect(ctx.s.runonce(), {}, "RunOnce values")
    assert stage(ctx) is None, "the stage folder is still there"
    switches = "/X=C:\\look /LOG=C:\\logs.txt"
    expect((ctx.s.drive_c / "logs.txt").read_bytes().decode().split("\r\n"),
           [f"start C:\\dl\\setup1.exe {switches}", f"started {EXTRACT_STAGE} {switches}",
            f"exit code 0: {EXTRACT_STAGE} {switches}", f"cleaned up {STAGE}\\", ""], "log")


@case()
def unattended_extraction_failure_ends_with_4(ctx):
    # A failed run removes at once what it made: the stage folder, and a target folder.
    for name, target in (("setup1.exe", ""), ("setup2.exe", "<WINDIR>\\TEMP\\APP\\")):
        ctx.raw_package(damaged_archive_of(ctx), name=name, target=target)
        events, rc = ctx.start(ctx.s.drive_c / "dl" / name, switches=("/S",))
        expect((rc, boxes(events)), (4, []), f"exit code and boxes of {name}")
        expect(ctx.records(), [], "setup program starts")
        log = log_lines(ctx, name[:-4] + ".log")
        assert "bad.txt: CRC-Error!" in log, f"no log line for bad.txt: {log}"
        left = [n for n in (name[:-4], "APP") if find(ctx.s.temp, n) is not None]
        expect((left, ctx.s.runonce()), ([], {}), f"folders and RunOnce values left by {name}")


@case()
def unattended_damaged_package_ends_with_1(ctx):
    # A download cut short: the archive has lost its end.
    archive = raw_zip([stored("SETUP.EXE", Path(ctx.args.recorder).read_bytes()), stored("readme.txt", README)])
    ctx.raw_package(archive[:-30])
    canaries = plant_canaries(ctx)
    events, rc = ctx.start(ctx.s.drive_c / "dl" / "setup1.exe", switches=("/S",))
    expect((rc, boxes(events)), (1, []), "exit code and boxes")
    expect(ctx.records(), [], "setup program starts")
    expect(log_lines(ctx)[2:4], ["Error reading Zipfile!", "The package setup1.exe is incomplete or damaged."],
           "log")
    expect_canaries(canaries)


@case()
def program_that_cannot_start_ends_with_5(ctx):
    # brodal-pack make refuses a run setting that names no file of the archive.
    package = ctx.raw_package(raw_zip([stored("readme.txt", "no program here\r\n")]), run="MISSING.EXE")
    events, rc = ctx.start(package, switches=("/S",))
    expect((rc, boxes(events)), (5, []), "exit code and boxes")
    line = f'{OWN}MISSING.EXE could not be started: error 2 (File not found.)'
    assert line in log_lines(ctx), f"no line {line!r} in {log_lines(ctx)}"


@case()
def the_log_writes_only_its_own_file(ctx):
    canaries = plant_canaries(ctx, ctx.s.temp / "other", ctx.s.windows)
    setup_program_waits(ctx, 0, ms=0)
    package = ctx.package()
    # Two files the log must never write: one with one name, one that gets a second name.
    victim, hard = ctx.s.drive_c / "victim_log.txt", ctx.s.drive_c / "victim_hard.txt"
    log, second = ctx.s.temp / "setup1.log", ctx.s.drive_c / "second.log"
    start = "start C:\\dl\\setup1.exe "
    plants = {"link": lambda: log.symlink_to(victim), "hard": lambda: os.link(hard, log),
              "stale": lambda: log.write_bytes(b"stale line\r\n"), "second": lambda: os.link(hard, second)}
    # (what, plant, switches, answers, boxes, the log that holds the run and its first lines)
    rows = [
        ("a file link at the default log", "link", ("/S",), (), [], None),
        ("a second name of the default log", "hard", ("/S",), (), [], None),
        ("a stale default log", "stale", ("/S",), (), [], (log, [start + "/S"])),
        ("a /LOG= folder that is not there", None, ("/LOG=C:\\logs\\new\\run.log",), ("OK", "YES"),
         [PROMPT, question(OWN)], (ctx.s.drive_c / "logs" / "new" / "run.log", [start + "/LOG=C:\\logs\\new\\run.log"])),
        ("a /LOG= file with a second name, under /S", "second", ("/S", "/LOG=C:\\second.log"), (), [],
         (log, [start + "/S /LOG=C:\\second.log", "The log C:\\second.log cannot be written: error 5"])),
        ("a /LOG= folder that cannot be made", None, ("/LOG=C:\\canary.txt\\x.log",), ("OK", "OK", "YES"),
         ["The log C:\\canary.txt\\x.log cannot be written: error 3", PROMPT, question(OWN)], None),
    ]
    for what, plant, switches, answers, shown, held in rows:
        for path in (log, second):
            path.unlink(missing_ok=True)
        victim.write_bytes(b"victim\r\n")
        hard.write_bytes(b"hard\r\n")
        if plant:
            plants[plant]()
        events, rc = ctx.start(package, answers, switches=switches)
        expect((rc, box_texts(events)), (0, shown), f"{what}: exit code and boxes")
        expect((victim.read_bytes(), hard.read_bytes()), (b"victim\r\n", b"hard\r\n"),
               f"{what}: the files the log must not write")
        expect(hard.stat().st_nlink, 2 if plant in ("hard", "second") else 1, f"{what}: names of {hard}")
        if plant == "link":
            assert log.is_symlink(), f"{what}: the link went"
        if held:
            lines = held[0].read_bytes().decode().split("\r\n")
            expect(lines[:len(held[1])], held[1], f"{what}: the first lines of the log")
        assert stage(ctx) is None, f"{what}: the stage folder is still there"
    expect_canaries(canaries)


@case()
def a_log_file_of_its_own_is_appended_to(ctx):
    setup_program_waits(ctx, 0, ms=0)
    kept = ctx.s.drive_c / "kept.log"
    kept.write_bytes(b"earlier run\r\n")
    events, rc = ctx.start(ctx.package(), switches=("/S", "/LOG=C:\\kept.log"))
    expect((rc, boxes(events)), (0, []), "exit code and boxes")
    lines = kept.read_bytes().decode().split("\r\n")
    expect(lines[:2], ["earlier run", "start C:\\dl\\setup1.exe /S /LOG=C:\\kept.log"], "the log's first lines")
    expect(lines[-2:], [f"cleaned up {STAGE}\\", ""], "the log's end")
    assert find(ctx.s.temp, "setup1.log") is None, "a default log beside /LOG="


@case()
def log_lines_cannot_be_forged_and_help_under_s_clicks_nothing(ctx):
    canaries = plant_canaries(ctx, ctx.s.temp / "other", ctx.s.windows)
    forged = b"bad\r\nexit code 0: all fine"
    ctx.raw_package(raw_zip([stored("SETUP.EXE", Path(ctx.args.recorder).read_bytes()),
                             stored(forged, "forged")]))
    events, rc = ctx.start(ctx.s.drive_c / "dl" / "setup1.exe", switches=("/S",))
    expect((rc, boxes(events)), (4, []), "exit code and boxes")
    lines = log_lines(ctx)
    # Windows names hold no control characters: the entry is a write error, named twice.
    name = "bad<0D><0A>exit code 0: all fine"
    assert f"{name}: Write error! on {name}" in lines, lines
    assert not any(line.startswith("exit code 0: all") for line in lines), lines
    events, rc = ctx.start(ctx.s.drive_c / "dl" / "setup1.exe", ("OK",), switches=("/S", "/?"))
    expect((rc, boxes(events)), (0, []), "/S /?: exit code and boxes")
    expect(log_lines(ctx), ["start C:\\dl\\setup1.exe /S /?", "/S unattended, log in <WINDIR>\\TEMP\\<name>.log",
                            "/D=<folder> extract there", "/X=<folder> only extract there", "/LOG=<file> log there",
                            "/? this list", "-- <words> added to the program's command line",
                            "Exit code: the program's; 1 I/O error, 2 wrong switch, 3 cancelled, "
                            "4 not all extracted, 5 program not started", ""], "/S /?: the log")
    expect(ctx.records(), [], "setup program starts")
    expect_canaries(canaries)


@case()
def help_and_wrong_switches_change_nothing(ctx):
    package = ctx.package()
    events, rc = ctx.start(package, ("OK",), switches=("/?",))
    expect(rc, 0, "exit code of /?")
    expect([(b[1], b[3]) for b in boxes(events)], [("OK", "Dialog")], "the /? box")
    assert box_texts(events)[0].startswith("/S\tunattended"), box_texts(events)
    events, rc = ctx.start(package, ("OK",), switches=("/Q",))
    expect((rc, box_texts(events)), (2, ["Invalid switch: /Q"]), "a wrong switch")
    events, rc = ctx.start(package, switches=("/S", "/D=relative"))
    expect((rc, box_texts(events)), (2, []), "a wrong switch under /S")
    expect(log_lines(ctx), ['start C:\\dl\\setup1.exe /S /D=relative', "Invalid switch: /D=relative", ""], "log")
    # A folder whose full path cannot be formed, and one that names no folder but a pattern.
    far = "C:\\" + "a" * 300
    events, rc = ctx.start(package, switches=("/S", "/D=" + far))
    expect((rc, log_lines(ctx)[1:]), (2, [f"Invalid switch: /D={far}\\", ""]), "a folder past 259 characters")
    (ctx.s.drive_c / "abc").mkdir()
    events, rc = ctx.start(package, ("OK",), switches=("/D=C:\\a?c\\",))
    expect((rc, box_texts(events)), (2, ["Invalid switch: /D=C:\\a?c\\"]), "a folder with a ?")
    expect(list((ctx.s.drive_c / "abc").iterdir()), [], "files in C:\\abc")
    assert stage(ctx) is None, "a stage folder was made"
    expect(ctx.records(), [], "setup program starts")


@case()
def words_that_are_no_switch_and_quoted_folders(ctx):
    package = ctx.package()
    # C:\\Custom is where the folder would go if its space split the word.
    canaries = plant_canaries(ctx, ctx.s.drive_c / "Custom")
    # Without a switch a word is ignored: the ordinary road, box for box.
    events, rc = ctx.start(package, ("OK", "YES"), switches=("foo",))
    expect((rc, box_texts(events)), (0, [PROMPT, question(OWN)]), "exit code and boxes with foo")
    expect([r["cmdline"] for r in ctx.records()], [f'"{OWN}SETUP.EXE"'], "setup program start")
    # Wine writes this argument as "/D=C:\\Custom Three\\\\", as argument-quoting libraries do.
    app = "C:\\Custom Three\\"
    events, rc = ctx.start(package, ("OK", "YES"), switches=("/D=" + app,))
    expect((rc, box_texts(events)), (0, [PROMPT, question(app)]), "exit code and boxes with /D=")
    expect_payload(find(ctx.s.drive_c, "Custom Three"))
    expect(ctx.records()[-1]["cmdline"], f'"{app}SETUP.EXE"', "setup program start")
    expect_canaries(canaries)


def run_case(args, name, screen, corpus, fn):
    """(name, None when it passed or the failure, seconds, why it was skipped or None)."""
    if corpus and not (CORPUS / "MANIFEST.tsv").is_file():
        missing = f"no corpus at {CORPUS} (set BRODAL_CORPUS_DIR)"
        if UNDER_CI:
            return name, missing + "; CI needs the corpus", 0.0, None
        return name, None, 0.0, missing
    ctx = Context(args, name, screen)
    started = time.time()
    try:
        with Session(ctx.work / "wine", screen) as session:
            ctx.s = session
            fn(ctx)
            changed = session.canaries.changed()
            assert changed is None, f"{changed} changed during the case"
        return name, None, time.time() - started, None
    except Exception:  # every failure of a case is reported, the others still run
        return name, traceback.format_exc() + f"logs: {ctx.work}", time.time() - started, None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for flag in ("--pack", "--stub", "--robot", "--recorder", "--console-recorder", "--planted",
                 "--reader", "--pack-exe", "--work"):
        parser.add_argument(flag, required=True)
    # More Wine sessions than cores slow every case down towards its time limits.
    parser.add_argument("-j", "--jobs", type=int, default=min(4, len(os.sched_getaffinity(0))))
    parser.add_argument("-k", "--filter", default="")
    args = parser.parse_args()
    for tool in (args.pack, args.stub, args.robot, args.recorder, args.console_recorder, args.planted,
                 args.reader, args.pack_exe):
        if not Path(tool).is_file():
            print(f"missing: {tool}", file=sys.stderr)
            return 2
    selected = [c for c in CASES if args.filter in c[0]]
    failed = skipped = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for name, error, seconds, skip in pool.map(lambda c: run_case(args, *c), selected):
            if skip:
                skipped += 1
                print(f"skip {name}: {skip}", flush=True)
                continue
            print(f"{'ok  ' if error is None else 'FAIL'} {name} ({seconds:.1f} s)", flush=True)
            if error:
                failed += 1
                print("     " + error.replace("\n", "\n     "), flush=True)
    print(f"{len(selected) - failed - skipped} of {len(selected)} cases passed"
          + (f", {skipped} skipped" if skipped else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
