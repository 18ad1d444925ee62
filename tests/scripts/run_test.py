"""scripts/run's fences, in a copy of the script whose tree has a stand-in
for scripts/install-deps: the stand-in notes the descriptors it was given
and ends the run, so no case builds anything or starts the program. The
cases that run the script to its end have stand-ins for the build, the
desktop and the program too, and start the local test service itself."""

import fcntl
import json
import os
import shutil
import signal
import subprocess
import tempfile
import termios
import time
import unittest
import urllib.request

from support import end_processes, ends, held_start, left_running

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
        shutil.copytree(os.path.join(SOURCE, 'scripts', 'lib'), os.path.join(self.tree, 'scripts', 'lib'))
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

    def environment(self, home=None, unset_home=False, to_the_end=False, display=':99'):
        """The script's environment; `to_the_end` gives it the tree's bin/ (the
        stand-ins of the build's commands) first on the path and `display` (a
        display said to be there; None for none, when the tree has the
        stand-ins of the desktop's commands)."""
        env = {k: v for k, v in os.environ.items() if k not in ('HOME', 'DISPLAY')}
        if not unset_home:
            env['HOME'] = self.home if home is None else home
        if to_the_end:
            if display is not None:
                env['DISPLAY'] = display
            env['PATH'] = os.path.join(self.tree, 'bin') + os.pathsep + env['PATH']
        return env

    def run_script(self, home=None, unset_home=False, to_the_end=False, as_user=()):
        """The script's run, to its end; `as_user` is the command that runs it
        as another user."""
        return subprocess.run(list(as_user) + ['bash', os.path.join(self.tree, 'scripts', 'run')],
                              env=self.environment(home, unset_home, to_the_end), cwd=self.tree,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)

    def start_script(self):
        """The script going on in the background, its output read line by line;
        whatever it leaves behind is ended with the test."""
        script = subprocess.Popen(['bash', os.path.join(self.tree, 'scripts', 'run')], env=self.environment(),
                                  cwd=self.tree, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, start_new_session=True)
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

    def test_a_home_folder_of_root_is_taken_only_when_the_command_runs_as_root(self):
        # The program cannot make its folders in root's folder for another user.
        if os.geteuid() != 0:
            self.skipTest('running the command as another user takes root')
        user = 4242
        as_user = ('setpriv', '--reuid=%d' % user, '--regid=%d' % user, '--clear-groups')
        os.chown(self.tree, user, user)
        if subprocess.run(list(as_user) + ['test', '-r', os.path.join(self.tree, 'scripts', 'run')]).returncode:
            self.skipTest('uid %d cannot reach %s' % (user, self.tree))
        users_home = os.path.join(self.tree, 'users-home')
        os.mkdir(users_home)
        os.chown(users_home, user, user)
        for name, home, runner, status, reason in (
                ("root's, run as root", self.home, (), 3, None),
                ("root's, run as another user", self.home, as_user, 1,
                 'folder %s belongs to another user (uid 0)' % self.home),
                ("the user's own, run as that user", users_home, as_user, 3, None)):
            with self.subTest(name):
                result = self.run_script(home=home, as_user=runner)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(self.installed(), reason is None)
                if reason is not None:
                    self.assertIn(reason, result.stderr)
                    self.assertFalse(os.path.exists(self.run_folder))
                shutil.rmtree(os.path.join(self.tree, 'build'), ignore_errors=True)
                if self.installed():
                    os.remove(os.path.join(self.tree, 'install-deps.fds'))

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
        the build (on the path: cmake notes its arguments in cmake.calls), the
        desktop's commands (on the path: each notes its pid in desktop/) and
        the program, by default one that ends at once."""
        self.write('scripts/install-deps', '#!/bin/bash\n', mode=0o755)
        self.write('bin/cmake', '#!/bin/bash\necho "$*" >>"%s"\n' % os.path.join(self.tree, 'cmake.calls'),
                   mode=0o755)
        desktop = os.path.join(self.tree, 'desktop')
        # The server names display 42 on descriptor 3, as Xvfb -displayfd does.
        for name, start in (('Xvfb', 'echo 42 >&3'), ('openbox', ''), ('trayer', '')):
            self.write('bin/' + name, '#!/bin/bash\necho $$ >"%s/%s"\n%s\nexec sleep 600\n' % (desktop, name, start),
                       mode=0o755)
        self.write('bin/xdotool', '#!/bin/bash\n', mode=0o755)
        os.makedirs(desktop)
        self.write('build/app/shell/brellow', program, mode=0o755)
        for folder in ('testing', 'tools', 'messages'):
            os.symlink(os.path.abspath(os.path.join(SOURCE, folder)), os.path.join(self.tree, folder))

    def test_a_build_folder_without_a_makefile_is_configured_and_the_terminal_says_so(self):
        # A configure stopped at its end leaves the cache without the Makefile.
        self.whole_run_tree()
        calls = os.path.join(self.tree, 'cmake.calls')
        for name, files, configured in (('first run', (), True),
                                        ('cache without Makefile', ('CMakeCache.txt',), True),
                                        ('configured', ('CMakeCache.txt', 'Makefile'), False)):
            with self.subTest(name):
                for made in files:
                    self.write('build/' + made, '')
                result = self.run_script(to_the_end=True)
                with open(calls) as called:
                    called = [call.split(' -j ')[0] for call in called.read().splitlines()]
                for made in files:
                    os.remove(os.path.join(self.tree, 'build', made))
                os.remove(calls)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(called, (['-S . -B build'] if configured else []) + ['--build build'])
                said = result.stdout.splitlines()
                building = said.index('run: building Brellow in build/')
                self.assertEqual(said[:building], ['run: configuring the build in build/'] if configured else [])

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

    def test_the_service_starts_with_its_settings_and_no_child_under_it(self):
        # The program waits until the test has looked at the service.
        self.whole_run_tree('''#!/bin/bash
here="$(dirname "$0")"
echo started >"$here/started"
while [ ! -e "$here/go-on" ]; do sleep 0.1; done
''')
        program = os.path.join(self.tree, 'build', 'app', 'shell')
        script = subprocess.Popen(['bash', os.path.join(self.tree, 'scripts', 'run')],
                                  env=self.environment(to_the_end=True), cwd=self.tree, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                  start_new_session=True)
        self.addCleanup(script.stderr.close)
        self.addCleanup(lambda: end_processes(left_running(self.tree)))
        self.addCleanup(script.wait)
        self.addCleanup(self.end_group, script.pid)
        while not os.path.exists(os.path.join(program, 'started')):
            self.assertIsNone(script.poll(), 'the run ended before the program started')
            time.sleep(0.05)
        with open(os.path.join(self.tree, 'build', 'locker', 'serve.out')) as out:
            address = out.readline().strip()
        with urllib.request.urlopen(address + '_locker/settings', timeout=10) as reply:
            self.assertIs(json.load(reply)['oauth_auto_approve'], False)
        service = [process for process in left_running(self.tree) if 'testing/locker/serve' in process]
        self.assertEqual(len(service), 1, service)
        self.assertEqual(self.children(int(service[0].split()[0])), [])
        self.write('build/app/shell/go-on', '')
        self.assertEqual(script.wait(60), 0, script.stderr.read())

    @staticmethod
    def children(parent):
        """The processes whose parent is `parent`, each as its state and name."""
        found = []
        for entry in os.listdir('/proc'):
            if entry.isdigit():
                try:
                    with open('/proc/%s/stat' % entry) as stat:
                        name, _, rest = stat.read().partition('(')[2].rpartition(')')
                except OSError:
                    continue
                fields = rest.split()
                if int(fields[1]) == parent:
                    found.append('%s %s' % (fields[0], name))
        return found

    def test_a_session_without_a_runtime_folder_gets_one_that_goes_with_the_run(self):
        # The program notes the runtime folder it was given and its mode.
        self.whole_run_tree('''#!/bin/bash
stat -c '%n %a' "$XDG_RUNTIME_DIR" >"$(dirname "$0")/runtime"
''')
        temporary = os.path.join(self.tree, 'tmp')
        given = os.path.join(self.tree, 'given-runtime')
        os.mkdir(temporary)
        os.mkdir(given, 0o700)
        noted = os.path.join(self.tree, 'build', 'app', 'shell', 'runtime')
        for name, runtime in (('none', None), ('empty', ''), ('given', given)):
            with self.subTest(name):
                env = self.environment(to_the_end=True)
                env.pop('XDG_RUNTIME_DIR', None)
                if runtime is not None:
                    env['XDG_RUNTIME_DIR'] = runtime
                env['TMPDIR'] = temporary
                result = subprocess.run(['bash', os.path.join(self.tree, 'scripts', 'run')], env=env, cwd=self.tree,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(noted) as note:
                    folder, mode = note.read().split()
                if runtime:
                    self.assertEqual(folder, given)
                    self.assertTrue(os.path.isdir(given))
                else:
                    self.assertEqual(os.path.dirname(folder), temporary)
                    self.assertEqual(mode, '700')
                self.assertEqual(os.listdir(temporary), [])

    def test_a_program_that_does_not_quit_is_killed_and_the_service_and_the_display_still_stop(self):
        # The program notes its SIGTERM and goes on, with a child in its session.
        self.whole_run_tree('''#!/bin/bash
here="$(dirname "$0")"
trap 'echo stopped >"$here/stopped"' TERM
sleep 600 &
echo $! >"$here/child"
echo $$ >"$here/started.new"
mv "$here/started.new" "$here/started"
while :; do sleep 0.1; done
''')
        # The clean-up's removal of the override file notes its start and
        # takes a while, so that a stop can reach it.
        removing = os.path.join(self.tree, 'removing')
        self.write('bin/rm', '''#!/bin/bash
case "$*" in *OverrideConfig.pbascii*) echo $$ >"%s.new"; mv "%s.new" "%s"; sleep 0.5 ;; esac
exec /bin/rm "$@"
''' % (removing, removing, removing), mode=0o755)
        program = os.path.join(self.tree, 'build', 'app', 'shell')
        desktop = os.path.join(self.tree, 'desktop')
        errors = os.path.join(self.tree, 'run.err')

        def read(path):
            while True:
                if os.path.exists(path):
                    with open(path) as text:
                        written = text.read()
                    if written.endswith('\n'):
                        return written.strip()
                self.assertIsNone(script.poll(), 'the run ended before %s was written' % path)
                time.sleep(0.05)

        # A stop as Ctrl-C gives it, to the terminal's whole process group;
        # "rm" waits for the clean-up's removal of the override file, "hang
        # up" closes the terminal. The run's output goes to a file, through
        # tee as "scripts/run 2>&1 | tee run.log" sends it (which Ctrl-C
        # ends too), or to a terminal of its own; the report of the kill is
        # read from the file alone.
        for name, output, stops, status, why in (
                ('no second stop', 'file', (signal.SIGINT,), 130, 'did not quit within 10 s'),
                ('a second Ctrl-C', 'file', (signal.SIGINT, signal.SIGINT), 130, 'was stopped again'),
                ('a second SIGTERM', 'file', (signal.SIGTERM, signal.SIGTERM), 143, 'was stopped again'),
                ('a third Ctrl-C as the override file goes', 'file',
                 (signal.SIGINT, signal.SIGINT, 'rm', signal.SIGINT), 130, 'was stopped again'),
                ('a second Ctrl-C through tee', 'tee', (signal.SIGINT, signal.SIGINT), 130, None),
                # The shell of a closed terminal passes its SIGHUP on.
                ('the terminal closed, then SIGHUP and SIGTERM', 'terminal',
                 ('hang up', signal.SIGHUP, signal.SIGTERM), 129, None)):
            with self.subTest(name):
                # What a case that failed left running goes first.
                end_processes(left_running(self.tree))
                for note in ('started', 'stopped', 'child'):
                    if os.path.exists(os.path.join(program, note)):
                        os.remove(os.path.join(program, note))
                for note in os.listdir(desktop):
                    os.remove(os.path.join(desktop, note))
                if os.path.exists(removing):
                    os.remove(removing)
                script, terminal = self.start_whole_run(output, errors)
                pids = [int(read(os.path.join(program, note))) for note in ('started', 'child')]
                pids += [int(read(os.path.join(desktop, command))) for command in ('Xvfb', 'openbox', 'trayer')]
                with open(os.path.join(self.tree, 'build', 'locker', 'serve.out')) as out:
                    service = out.readline().strip()
                for index, stop in enumerate(stops):
                    if stop == 'rm':
                        read(removing)
                    elif stop == 'hang up':
                        terminal.close()
                    else:
                        os.killpg(script.pid, stop)
                    if index == 0:
                        read(os.path.join(program, 'stopped'))
                        stopped = time.monotonic()
                self.assertEqual(script.wait(60), status)
                waited = time.monotonic() - stopped
                if len(stops) == 1:
                    self.assertGreaterEqual(waited, 9.5)
                else:
                    self.assertLess(waited, 5)
                if why is not None:
                    with open(errors) as stderr:
                        self.assertIn('run: brellow (pid %d) %s; killed it\n' % (pids[0], why), stderr.read())
                with self.assertRaises(OSError):
                    urllib.request.urlopen(service, timeout=5)
                self.assertEqual(left_running(self.tree), [])
                for pid in pids:
                    self.assertTrue(ends(pid), 'pid %d is left running' % pid)
                self.assertFalse(os.path.exists(os.path.join(self.run_folder, 'running')))
                self.assertFalse(os.path.exists(os.path.join(self.run_folder, 'x', 'display')))
                self.assertFalse(os.path.exists(os.path.join(self.tree, 'build', 'run', 'database', 'Key.txt')))

    def test_a_stop_as_a_child_starts_ends_that_child_too(self):
        # The stop lands after each start in turn, before the line that keeps
        # the child's pid; the program stays until it is stopped.
        self.whole_run_tree('#!/bin/bash\nexec sleep 600\n')
        errors = os.path.join(self.tree, 'run.err')
        for name, command, count in (('Xvfb', 'desktop+=($!)', 1), ('openbox', 'desktop+=($!)', 2),
                                     ('trayer', 'desktop+=($!)', 3), ('service', 'service=$!', 1),
                                     ('program', 'program=$!', 1)):
            with self.subTest(name):
                # What a case that failed left running goes first.
                end_processes(left_running(self.tree))
                held, note = held_start(self.tree, command, count)
                script, _ = self.start_whole_run('file', errors, held)
                self.assertEqual(script.wait(60), 143)
                with open(note) as noted:
                    child = int(noted.read())
                self.assertTrue(ends(child), 'pid %d is left running' % child)
                self.assertEqual(left_running(self.tree), [])
                self.assertFalse(os.path.exists(os.path.join(self.run_folder, 'running')))

    def start_whole_run(self, output, errors, extra=None):
        """A whole run without a display, going on in the background in a
        session of its own, its output going as `output` says: into the file
        `errors` (standard error; standard output is dropped), through tee
        into run.log, or to a terminal of its own, whose other end is
        returned (as a file); `extra` is added to its environment. Whatever
        the run leaves running is ended with the test."""
        env = dict(self.environment(to_the_end=True, display=None), **(extra or {}))
        command = ['bash', os.path.join(self.tree, 'scripts', 'run')]
        terminal = None
        if output == 'file':
            with open(errors, 'w') as stderr:
                script = subprocess.Popen(command, env=env, cwd=self.tree, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=stderr, start_new_session=True)
        elif output == 'tee':
            # The shell's status is the run's: Ctrl-C reaches the shell too,
            # which goes on to its end, and so does the run's clean-up.
            pipeline = 'trap : INT TERM; "$@" 2>&1 | tee run.log; exit "${PIPESTATUS[0]}"'
            script = subprocess.Popen(['bash', '-c', pipeline, 'bash'] + command, env=env, cwd=self.tree,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, start_new_session=True)
        else:
            ours, side = os.openpty()
            terminal = os.fdopen(ours, 'rb', buffering=0)
            self.addCleanup(terminal.close)
            # The run leads the terminal's session, as a login shell would.
            script = subprocess.Popen(command, env=env, cwd=self.tree, stdin=side, stdout=side, stderr=side,
                                      start_new_session=True,
                                      preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
            os.close(side)
        self.addCleanup(lambda: end_processes(left_running(self.tree)))
        self.addCleanup(script.wait)
        self.addCleanup(self.end_group, script.pid)
        return script, terminal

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
