#!/usr/bin/python3 -S
"""Stand-in for a desktop program (xdg-open, gio, ...): records how it was
run, then behaves as .fake.json beside its link says."""

import json
import os
import sys
import time

name = os.path.basename(sys.argv[0])
folder = os.path.dirname(os.path.abspath(sys.argv[0]))
with open(os.path.join(folder, ".fake.json")) as f:
    config = json.load(f)
behaviour = config["programs"].get(name, {})
record = {"program": name, "args": sys.argv[1:], "cwd": os.getcwd(), "time": time.time(),
          "pid": os.getpid()}
# One write of one line, so lines of concurrent runs never interleave.
fd = os.open(config["log"], os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
os.write(fd, (json.dumps(record) + "\n").encode())
os.close(fd)
if behaviour.get("stdout"):
    sys.stdout.write(behaviour["stdout"])
    sys.stdout.flush()
if behaviour.get("delay"):
    time.sleep(behaviour["delay"])
sys.exit(behaviour.get("exit", 0))
