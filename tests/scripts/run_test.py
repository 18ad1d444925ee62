"""scripts/run's fences, in a copy of the script whose tree has a stand-in
for scripts/install-deps: the stand-in notes the descriptors it was given
and ends the run, so no case builds anything or starts the program. The
cases that run the script to its end have stand-ins for the build and the
program too, and start the local test service itself."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.request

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

    def environment(self, home=None, unset_home=False, to_the_end=False):
        """The script's environment; `to_the_end` gives it a display said to
        be there and the tree's bin/ (the stand-ins of the build's commands)
        first on the path."""
        env = {k: v for k, v in os.environ.items() if k not in ('HOME', 'DISPLAY')}
        if not unset_home:
            env['HOME'] = self.home if home is None else home
        if to_the_end:
            env['DISPLAY'] = ':99'
            env['PATH'] = os.path.join(self.tree, 'bin') + os.pathsep + env['PATH']
        return env

    def run_script(self, home=None, unset_home=False, to_the_end=False):
        """The script's run, to its end."""
        return subprocess.run(['bash', os.path.join(self.tree, 'scripts', 'run')],
                              env=self.environment(home, unset_home, to_the_end), cwd=self.tree,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)

    def start_script(self, to_the_end=False):
        """The script going on in the background, its output read line by line;
        whatever it leaves behind is ended with the test."""
        env = self.environment(to_the_end=to_the_end)
        script = subprocess.Popen(['bash', os.path.join(self.tree, 'scripts', 'run')], env=env, cwd=self.tree,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  text=True, start_new_session=True)
        self.addCleanup(script.stdout.close)
        self.addCleanup(script.wait)
        self.addCleanup(self.end_group, script.pid)
        return script

    @staticmethod
    def end_group(group):
        try:
            os.killpg(group, signal.SIGKILL)
        except ProcessLookupError:
            pass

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

    def test_a_home_folder_the_program_refuses_stops_the_run_before_anything_starts(self):
        root_link = os.path.join(self.tree, 'root-link')
        os.symlink('/', root_link)
        refused = [(name, home, 'HOME (%s) is the root folder' % home)
                   for name, home in (('root', '/'), ('root twice', '//'), ('link to root', root_link))]
        # A folder of this mode and owner, given as it is or through a link.
        for name, mode, owner, through_link, reason in (
                ('writable by all', 0o777, None, False,
                 'can be written by every user (mode 0777); mend it with: chmod o-w {folder};'),
                ('sticky and writable by all', 0o1777, None, False, 'is shared by every user (mode 1777)'),
                ("another user's", 0o755, 4242, False, 'folder {folder} belongs to another user (uid 4242)'),
                ("link to another user's", 0o755, 4242, True, 'folder {folder} belongs to another user')):
            folder = os.path.join(self.tree, name.replace(' ', '-'))
            if owner is not None and os.geteuid() != 0:
                refused.append((name, None, 'giving a folder to another user takes root'))
                continue
            os.mkdir(folder)
            os.chmod(folder, mode)
            if owner is not None:
                os.chown(folder, owner, -1)
            home = folder
            if through_link:
                home = folder + '-link'
                os.symlink(folder, home)
            refused.append((name, home, reason.format(folder=folder)))
        for name, home, reason in refused:
            with self.subTest(name):
                if home is None:
                    self.skipTest(reason)
                result = self.run_script(home=home)
                self.assertEqual(result.returncode, 1)
                self.assertIn('run: ', result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertTrue(result.stderr.endswith('; nothing started\n'), result.stderr)
                self.assertFalse(self.installed())
                self.assertFalse(os.path.exists(self.run_folder))

    def test_a_group_writable_home_folder_is_left_to_the_program(self):
        # The program takes it when the group is the user's alone.
        os.chmod(self.home, 0o770)
        result = self.run_script()
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertTrue(self.installed())

    def test_a_lock_that_is_no_plain_file_is_refused_at_once(self):
        os.makedirs(self.run_folder)
        victim = self.write('victim', 'kept\n')
        for lock_name, kind, make in [(lock_name, kind, make) for lock_name in ('lock', 'build.lock')
                                      for kind, make in (('fifo', os.mkfifo),
                                                         ('link', lambda lock: os.symlink(victim, lock)),
                                                         ('folder', os.mkdir))]:
            lock = os.path.join(self.run_folder, lock_name)
            with self.subTest(lock=lock_name, kind=kind):
                make(lock)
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

    def test_a_run_waits_for_the_build_a_killed_run_left_going(self):
        # The first build holds on until the test lets it end; each notes its
        # start and end.
        self.write('scripts/install-deps', '''#!/bin/bash
tree="$(dirname "$0")/.."
echo start >>"$tree/builds"
if mkdir "$tree/first" 2>/dev/null; then
  echo building
  while [ ! -e "$tree/go-on" ]; do sleep 0.1; done
fi
echo end >>"$tree/builds"
exit 3
''', mode=0o755)
        killed = self.start_script()
        self.assertEqual(killed.stdout.readline(), 'building\n')
        killed.kill()
        killed.wait()
        second = self.start_script()
        self.assertEqual(second.stdout.readline(),
                         'run: waiting for an earlier build to finish (a run that was stopped left it going)\n')
        self.write('go-on', '')
        self.assertEqual(second.wait(60), 3)
        with open(os.path.join(self.tree, 'builds')) as builds:
            self.assertEqual(builds.read().split(), ['start', 'end', 'start', 'end'])

    def whole_run_tree(self, program='#!/bin/bash\n'):
        """A tree for whole runs, with the local test service itself (and the
        schema files and reader of its codec) and stand-ins for the install,
        the build (on the path) and the program, by default one that ends at
        once."""
        for stand_in in ('scripts/install-deps', 'bin/cmake'):
            self.write(stand_in, '#!/bin/bash\n', mode=0o755)
        self.write('build/app/shell/brellow', program, mode=0o755)
        for folder in ('testing', 'tools', 'messages'):
            os.symlink(os.path.abspath(os.path.join(SOURCE, folder)), os.path.join(self.tree, folder))

    def test_the_service_log_of_the_run_before_stays_beside_the_new_one(self):
        self.whole_run_tree()
        log = os.path.join(self.tree, 'build', 'locker', 'serve.log')
        first = self.run_script(to_the_end=True)
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertFalse(os.path.exists(log + '.1'))
        with open(log) as kept:
            first_log = kept.read()
        self.assertIn('listening on', first_log)
        self.write('build/locker/serve.log.1', 'older\n')
        second = self.run_script(to_the_end=True)
        self.assertEqual(second.returncode, 0, second.stderr)
        with open(log + '.1') as previous, open(log) as latest:
            self.assertEqual(previous.read(), first_log)
            self.assertNotEqual(latest.read(), first_log)

    def test_a_second_stop_while_the_program_quits_still_stops_the_service(self):
        # The program takes a moment to quit, as the real one does.
        self.whole_run_tree('''#!/bin/bash
trap 'touch "$(dirname "$0")/quitting"; sleep 1; kill $!; exit 0' TERM
sleep 60 &
touch "$(dirname "$0")/started"
wait
''')
        script = self.start_script(to_the_end=True)
        program = os.path.join(self.tree, 'build', 'app', 'shell')

        def stop_once(stage):
            # The run is stopped once the program is at `stage`.
            while not os.path.exists(os.path.join(program, stage)):
                self.assertIsNone(script.poll(), 'the run ended before the program was ' + stage)
                time.sleep(0.05)
            os.kill(script.pid, signal.SIGTERM)

        stop_once('started')
        with open(os.path.join(self.tree, 'build', 'locker', 'serve.out')) as out:
            service = out.readline().strip()
        stop_once('quitting')
        self.assertEqual(script.wait(60), 143)
        with self.assertRaises(OSError):
            urllib.request.urlopen(service, timeout=5)
        self.assertFalse(os.path.exists(os.path.join(self.run_folder, 'running')))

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
