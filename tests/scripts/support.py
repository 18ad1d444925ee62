"""What the tests of the scripts share: the processes a run left behind."""

import os
import signal
import time


def left_running(folder):
    """The processes started in `folder` (a run's and its children's, which
    keep it as their working folder) that are still running 5 s from now,
    zombies aside."""
    deadline = time.monotonic() + 5
    while True:
        left = []
        for entry in os.listdir('/proc'):
            if not entry.isdigit():
                continue
            try:
                if os.readlink('/proc/%s/cwd' % entry) != folder:
                    continue
                with open('/proc/%s/stat' % entry) as stat:
                    if stat.read().rsplit(')', 1)[1].split()[0] == 'Z':
                        continue
                with open('/proc/%s/cmdline' % entry) as cmdline:
                    left.append('%s %s' % (entry, cmdline.read().replace('\0', ' ').strip()))
            except OSError:
                pass
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.05)


def end_processes(processes):
    for process in processes:
        try:
            os.kill(int(process.split()[0]), signal.SIGKILL)
        except OSError:
            pass


def ends(pid):
    """Whether `pid` is gone (or a zombie that its new parent reaps) within 5 s."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        try:
            with open('/proc/%d/stat' % pid) as stat:
                if stat.read().rsplit(')', 1)[1].split()[0] == 'Z':
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.05)
    return False
