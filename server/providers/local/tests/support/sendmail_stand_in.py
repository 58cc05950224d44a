#!/usr/bin/python3
"""A stand-in for the local mail program: it records its arguments and its
input in the folder it is called from, then does what the file "cue" there
asks (JSON, every key optional):

    {"exit": 75, "stderr": "text", "sleep": 5, "flood": 100000, "hang": true}

"sleep" waits before the exit, "hang" never ends, "flood" writes that many
bytes to the error output before anything else."""

import json
import os
import sys
import time

folder = os.path.dirname(os.path.abspath(sys.argv[0]))
try:
    with open(os.path.join(folder, "cue"), encoding="utf-8") as cue_file:
        cue = json.load(cue_file)
except FileNotFoundError:
    cue = {}
data = sys.stdin.buffer.read()
count = len([n for n in os.listdir(folder) if n.startswith("input.")]) + 1
with open(os.path.join(folder, "arguments.%d" % count), "w", encoding="utf-8") as out:
    json.dump(sys.argv[1:], out)
with open(os.path.join(folder, "input.%d" % count), "wb") as out:
    out.write(data)
if cue.get("flood"):
    try:
        sys.stderr.write("x" * int(cue["flood"]))
        sys.stderr.flush()
    except BrokenPipeError:
        pass
if cue.get("stderr"):
    sys.stderr.write(cue["stderr"])
    sys.stderr.flush()
if cue.get("hang"):
    while True:
        time.sleep(3600)
if cue.get("sleep"):
    time.sleep(float(cue["sleep"]))
sys.exit(int(cue.get("exit", 0)))
