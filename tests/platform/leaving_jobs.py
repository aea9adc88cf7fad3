#!/usr/bin/env python3
"""Starts COUNT jobs that leave behind every tie a starter could follow them
by, then returns once all of them run: each is forked, starts a session of
its own, forks again (its parent ends at once, so it is an orphan), ignores
SIGHUP and SIGTERM, clears its environment and becomes "sleep TAG" (TAG a
number of seconds, unique to the test).

Usage: leaving_jobs.py COUNT TAG
"""
import os
import shutil
import signal
import sys

count, tag = int(sys.argv[1]), sys.argv[2]
sleep = shutil.which("sleep") or "/bin/sleep"
# Every job holds the writing end until its exec closes it (close-on-exec):
# the read below ends once all of them run.
ready, told = os.pipe()
for _ in range(count):
    if os.fork() == 0:
        os.setsid()
        if os.fork() == 0:
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
            signal.signal(signal.SIGTERM, signal.SIG_IGN)
            os.execve(sleep, ["sleep", tag], {})
        os._exit(0)
os.close(told)
for _ in range(count):
    os.wait()
os.read(ready, 1)
