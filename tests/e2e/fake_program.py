#!/usr/bin/python3 -S
"""Stand-in for a desktop program (xdg-open, gio, pkexec, ...): records how
it was run, then behaves as .fake.json beside its link says."""

import hashlib
import json
import os
import shutil
import sys
import time

name = os.path.basename(sys.argv[0])
folder = os.path.dirname(os.path.abspath(sys.argv[0]))
with open(os.path.join(folder, ".fake.json")) as f:
    config = json.load(f)
behaviour = config["programs"].get(name, {})
record = {"program": name, "args": sys.argv[1:], "cwd": os.getcwd(), "time": time.time(),
          "pid": os.getpid(),
          # What a launcher passes on so that the handler's window may come forward.
          "activation": {k: os.environ.get(k) for k in ("DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN")}}
if behaviour.get("stdin"):
    record["stdin"] = sys.stdin.buffer.read().decode("utf-8", errors="replace")
# Files named by the arguments, as they were while this ran.
record["files"] = {arg: hashlib.sha256(open(arg, "rb").read()).hexdigest()
                   for arg in sys.argv[1:] if os.path.isfile(arg)}
# A package tool replaces an installed file with a new one (a new inode, as
# dpkg does), so the running program's file reads as deleted.
for source, target in behaviour.get("replace", []):
    shutil.copy2(source, target + ".fake-new")
    os.replace(target + ".fake-new", target)
# One write of one line, so lines of concurrent runs never interleave.
fd = os.open(config["log"], os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
os.write(fd, (json.dumps(record) + "\n").encode())
os.close(fd)
if behaviour.get("output_bytes"):
    chunk = b"x" * 65536
    for _ in range(behaviour["output_bytes"] // len(chunk)):
        sys.stdout.buffer.write(chunk)
        sys.stderr.buffer.write(chunk)
    sys.stdout.flush()
if behaviour.get("stdout"):
    sys.stdout.write(behaviour["stdout"])
    sys.stdout.flush()
if behaviour.get("delay"):
    time.sleep(behaviour["delay"])
sys.exit(behaviour.get("exit", 0))
