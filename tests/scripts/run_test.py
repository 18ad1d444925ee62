"""scripts/run's fences, in a copy of the script whose tree has a stand-in
for scripts/install-deps: the stand-in notes the descriptors it was given
and ends the run, so no case builds or starts anything."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get('BRELLOW_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))

# Writes the descriptors it holds and fails, so that the run ends there.
INSTALL_DEPS = '''#!/bin/bash
ls /proc/$$/fd >"$(dirname "$0")/../install-deps.fds"
exit 3
'''


class RunCommandTest(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix='run-test-')
        self.addCleanup(shutil.rmtree, self.tree, ignore_errors=True)
        os.makedirs(os.path.join(self.tree, 'scripts'))
        shutil.copy(os.path.join(SOURCE, 'scripts', 'run'), os.path.join(self.tree, 'scripts', 'run'))
        self.write('scripts/install-deps', INSTALL_DEPS, mode=0o755)
        self.home = os.path.join(self.tree, 'home')
        os.makedirs(self.home)
        self.run_folder = os.path.join(self.tree, 'build', 'run')

    def write(self, name, text, mode=0o644):
        path = os.path.join(self.tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as out:
            out.write(text)
        os.chmod(path, mode)
        return path

    def run_script(self, home=None, unset_home=False):
        env = {k: v for k, v in os.environ.items() if k not in ('HOME', 'DISPLAY')}
        if not unset_home:
            env['HOME'] = self.home if home is None else home
        return subprocess.run(['bash', os.path.join(self.tree, 'scripts', 'run')], env=env, cwd=self.tree,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)

    def installed(self):
        return os.path.exists(os.path.join(self.tree, 'install-deps.fds'))

    def test_a_home_it_cannot_use_stops_the_run_before_anything_starts(self):
        a_file = self.write('a-file', '')
        for name, home, unset in (('unset', None, True), ('empty', '', False), ('relative', 'home', False),
                                  ('a file', a_file, False), ('missing', os.path.join(self.tree, 'gone'), False)):
            with self.subTest(name):
                result = self.run_script(home=home, unset_home=unset)
                self.assertEqual(result.returncode, 1)
                self.assertIn('run: HOME must name', result.stderr)
                self.assertNotIn('unbound variable', result.stderr)
                self.assertFalse(self.installed())
                self.assertFalse(os.path.exists(self.run_folder))

    def test_a_lock_that_is_no_plain_file_is_refused_at_once(self):
        os.makedirs(self.run_folder)
        lock = os.path.join(self.run_folder, 'lock')
        victim = self.write('victim', 'kept\n')
        for name, make in (('fifo', lambda: os.mkfifo(lock)), ('link', lambda: os.symlink(victim, lock)),
                           ('folder', lambda: os.mkdir(lock))):
            with self.subTest(name):
                make()
                try:
                    result = self.run_script()
                finally:
                    (os.rmdir if os.path.isdir(lock) and not os.path.islink(lock) else os.remove)(lock)
                self.assertEqual(result.returncode, 1)
                self.assertIn('is not a plain file', result.stderr)
                self.assertFalse(self.installed())
        with open(victim) as kept:
            self.assertEqual(kept.read(), 'kept\n')

    def test_the_description_is_a_new_file_and_no_child_keeps_the_lock(self):
        os.makedirs(self.run_folder)
        victim = self.write('victim', 'kept\n')
        for name in ('running', 'running.new'):
            os.symlink(victim, os.path.join(self.run_folder, name))
        result = self.run_script()
        self.assertEqual(result.returncode, 3, result.stderr)
        with open(victim) as kept:
            self.assertEqual(kept.read(), 'kept\n')
        with open(os.path.join(self.tree, 'install-deps.fds')) as fds:
            self.assertNotIn('9', fds.read().split())

    def test_a_running_holder_is_named_with_printable_text_only(self):
        os.makedirs(self.run_folder)
        # A run of "run" that holds the lock, as scripts/run does.
        holder_script = self.write('holder/run', 'exec 9>>"$1"; flock 9; echo locked; sleep 60 & wait\n')
        holder = subprocess.Popen(['bash', holder_script, os.path.join(self.run_folder, 'lock')],
                                  stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(os.killpg, holder.pid, signal.SIGTERM)
        self.assertEqual(holder.stdout.readline(), 'locked\n')
        with open(os.path.join(self.run_folder, 'running'), 'w') as out:
            out.write('pid %d\ndatabase /db\x1b]2;title\x07\ndisplay :7\x1b[2J\n' % holder.pid)
        result = self.run_script()
        self.assertEqual(result.returncode, 1)
        self.assertIn('pid %d' % holder.pid, result.stderr)
        self.assertIn('on display :7?[2J with the database folder /db?]2;title?;', result.stderr)
        self.assertNotIn('\x1b', result.stderr)
        self.assertFalse(self.installed())


if __name__ == '__main__':
    unittest.main()
