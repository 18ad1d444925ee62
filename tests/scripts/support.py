"""What the tests of the scripts share: the processes a run left behind, and
a hold that stops a script between the start of a child and the line that
keeps its pid."""

import os
import signal
import time

# Read by bash before the script (BASH_ENV), and by no child of it: before
# the HOLD_COUNT-th command that reads as HOLD_AT, the script notes "$!"
# in HOLD_NOTE and stops itself with SIGTERM, whose trap runs before that
# command does.
HOLD = '''unset BASH_ENV
hold_seen=0
trap '[[ $BASH_COMMAND == "$HOLD_AT" ]] && ((++hold_seen == HOLD_COUNT)) &&
  { echo "$!" >"$HOLD_NOTE"; kill -TERM $$; }' DEBUG
'''


def held_start(folder, command, count=1):
    """The environment's additions that stop a bash script before the
    `count`-th run of `command` (the line that keeps "$!"), as a stop that
    lands after a child's start and before its pid is kept, and the file
    where the script notes the pid "$!" names then; both in `folder`."""
    hook = os.path.join(folder, 'hold')
    with open(hook, 'w') as out:
        out.write(HOLD)
    note = os.path.join(folder, 'held')
    if os.path.exists(note):
        os.remove(note)
    return {'BASH_ENV': hook, 'HOLD_AT': command, 'HOLD_COUNT': str(count), 'HOLD_NOTE': note}, note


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
