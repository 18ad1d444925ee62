"""tests/support/x-session's clean-up, with stand-ins for the server and the
window manager first on the path, in a folder of its own that is the
working folder of all it starts."""

import os
import shutil
import subprocess
import tempfile
import unittest

from support import end_processes, ends, held_start, left_running

SOURCE = os.environ.get('BRELLOW_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))


class XSessionTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='x-session-test-')
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.addCleanup(lambda: end_processes(left_running(self.folder)))
        # The server names display 42 on descriptor 3, as Xvfb -displayfd does.
        for name, start in (('Xvfb', 'echo 42 >&3\n'), ('openbox', '')):
            path = os.path.join(self.folder, 'bin', name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as out:
                out.write('#!/bin/bash\n%sexec sleep 600\n' % start)
            os.chmod(path, 0o755)
        self.temporary = os.path.join(self.folder, 'tmp')
        os.mkdir(self.temporary)

    def test_a_stop_as_a_child_starts_ends_that_child_too(self):
        # The stop lands after each start in turn, before the line that keeps
        # the child's pid.
        for name, command in (('Xvfb', 'server=$!'), ('openbox', 'manager=$!')):
            with self.subTest(name):
                # What a case that failed left running goes first.
                end_processes(left_running(self.folder))
                held, note = held_start(self.folder, command)
                env = dict(os.environ, TMPDIR=self.temporary, **held)
                env['PATH'] = os.path.join(self.folder, 'bin') + os.pathsep + env['PATH']
                session = subprocess.run([os.path.join(SOURCE, 'tests', 'support', 'x-session'), 'true'], env=env,
                                         cwd=self.folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, timeout=60)
                self.assertEqual(session.returncode, 143)
                with open(note) as noted:
                    child = int(noted.read())
                self.assertTrue(ends(child), 'pid %d is left running' % child)
                self.assertEqual(left_running(self.folder), [])
                self.assertEqual(os.listdir(self.temporary), [])


if __name__ == '__main__':
    unittest.main()
