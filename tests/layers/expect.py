#!/usr/bin/env python3
"""Runs a command and checks its exit status and that its output holds a text.

expect.py STATUS TEXT -- COMMAND...
"""

import subprocess
import sys

status, text, separator, *command = sys.argv[1:]
assert separator == "--", "usage: expect.py STATUS TEXT -- COMMAND..."
run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
sys.stdout.write(run.stdout)
if run.returncode != int(status):
    sys.exit(f"expected exit status {status}, got {run.returncode}")
if text not in run.stdout:
    sys.exit(f"expected the output to hold: {text}")
