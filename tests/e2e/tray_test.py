"""The tray application as a user meets it (desktop.py): the sign-in, the
tray menu, the bubble at a tray on either edge or without one, and a service
abort."""

import calendar
import re
import signal
import subprocess
import time
import unittest

import music
from desktop import ProgramTest, Tray, screen_size, xdotool
from harness import wait_until

BUBBLE_SIZE = (354, 111)


def row_pixels(path, x, y, width):
    """The (r, g, b) of `width` pixels of a screenshot's row from (x, y)."""
    text = subprocess.run(['convert', path, '-crop', '%dx1+%d+%d' % (width, x, y), '+repage', 'txt:-'],
                          stdout=subprocess.PIPE, timeout=30).stdout.decode()
    return [tuple(int(v) for v in found) for found in re.findall(r'\((\d+),(\d+),(\d+)', text)]


class TrayTest(ProgramTest):

    def refresh_token(self):
        return self.service.control.call('tokens', {})['refresh_token']

    def bubble(self):
        bubbles = [box for _, box in self.windows() if (box[2], box[3]) == BUBBLE_SIZE]
        return bubbles[0] if bubbles else None

    def menu(self):
        menus = [box for _, box in self.windows() if box[2] > 100 and box[3] > 100]
        return menus[0] if menus else None

    def open_menu(self):
        """Right-clicks the tray icon until its menu shows and returns the
        menu's box. A click that comes just as the icon is embedded again or a
        menu closes may be swallowed, so it is tried again."""
        for _ in range(4):
            x, y, width, height = wait_until(self.icon, 'the tray icon', 10)
            self.click(x + width // 2, y + height // 2, 3)
            try:
                return wait_until(self.menu, 'the menu', 3)
            except AssertionError:
                pass
        return wait_until(self.menu, 'the menu', 1)

    def quit_from_menu(self):
        """Opens the tray menu and chooses its last entry, Quit."""
        self.open_menu()
        xdotool('key', 'Up', 'Return')

    def logged_bubble(self):
        """The bubble and the tray icon as the program placed them."""
        found = re.findall(r'Bubble at (-?\d+),(-?\d+) (\d+)x(\d+) for the tray icon at (-?\d+),(-?\d+) (\d+)x(\d+)',
                           self.log())
        values = [int(v) for v in found[-1]]
        return tuple(values[:4]), tuple(values[4:])

    def bubble_age(self):
        """Seconds since the program opened the bubble, by its log's clock
        (UTC, as this machine's)."""
        stamp = re.search(r'^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d),(\d{3}) Z .*Bubble at', self.log(), re.M)
        opened = calendar.timegm(time.strptime(stamp.group(1), '%Y-%m-%d %H:%M:%S')) + int(stamp.group(2)) / 1000
        return time.time() - opened

    def clicked_bubble(self):
        """Whether the program took a click on the bubble: it logs that as it
        closes the bubble, so the line follows the window's end at once."""
        try:
            self.wait_log('User clicked the bubble', 5)
            return True
        except AssertionError:
            return False

    # The tests.

    def test_signing_in_gives_the_menu_and_quit_ends_program_and_engine(self):
        self.tray = Tray('top', 'right')
        # The sign-in page waits for the user until told otherwise.
        self.service.control.settings(oauth_auto_approve=False)
        self.start('-s', self.folders['music'])
        wait_until(self.icon, 'the tray icon', 60)
        wait_until(lambda: [w for w in self.windows() if w[1][2] > 300], 'the sign-in window', 60)
        x, y, width, height = wait_until(self.icon, 'the tray icon', 10)
        screen_width, _ = screen_size()
        self.assertGreater(x, screen_width / 2, 'the icon sits at the right')
        self.assertLess(y, 40)
        # Before the engine runs: no menu. The wizard's pages come and go as
        # windows, so a window list may be read empty while one is replaced;
        # what counts is that the click opens no window of its own.
        before = wait_until(lambda: {window for window, _ in self.windows()} or None, "the program's windows", 10)
        self.click(x + width // 2, y + height // 2, 3)
        time.sleep(1)
        opened = {window for window, _ in self.windows()} - before
        self.assertEqual(set(), opened, 'no menu before the engine starts')
        self.shot('tray-sign-in.png')
        self.program.send_signal(signal.SIGTERM)
        self.assertEqual(0, self.program.wait(30))

        # Signed in by the page at once, the engine starts and the menu comes.
        self.service.control.settings(oauth_auto_approve=True)
        self.preferences(AccountAutologon=0)
        self.start('-s', self.folders['music'])
        self.wait_log('Logged in, starting peer')
        self.wait_log('Exiting PeerInterface::StartPeer()')
        wait_until(self.icon, 'the tray icon', 30)
        x, y, width, height = wait_until(self.icon, 'the tray icon', 10)
        mx, my, mw, mh = self.open_menu()
        self.shot('tray-menu.png')
        self.assertLessEqual(abs(my - (y + height)), 40, 'the menu opens at the icon')
        xdotool('key', 'Escape')
        wait_until(lambda: self.menu() is None, 'the menu closed', 10)

        begun = time.monotonic()
        self.quit_from_menu()
        self.assertEqual(0, self.program.wait(20))
        self.assertLess(time.monotonic() - begun, 12)
        log = self.log()
        self.assertIn('Exiting app', log)
        self.assertIn('Event loop ended with 0', log)

    def _bubble_at(self, edge, align, name):
        self.tray = Tray(edge, align)
        # The stored sign-in is refused: the bubble asks the user to sign in.
        self.preferences(MusicFilesSharing=1, AccountAutologon=1, ForceLoginResult=15,
                         CurrentRefreshToken=self.refresh_token())
        self.start()
        self.wait_log('Bubble at', 25)

        # The bubble follows the icon while the tray embeds it: it settles
        # where X has the icon, at the place the program logged last.
        def settled():
            bubble, icon = self.bubble(), self.icon()
            if bubble is None or icon is None:
                return None
            return (bubble, icon) if self.logged_bubble() == (bubble, icon) else None
        bubble, icon = wait_until(settled, 'the bubble placed at the tray icon', 20)
        path = self.shot(name)
        bx, by, bw, bh = bubble
        ix, iy, iw, ih = icon
        screen_width, screen_height = screen_size()
        self.assertTrue(0 <= bx and bx + bw <= screen_width and 0 <= by and by + bh <= screen_height)
        if edge == 'top':
            self.assertEqual(iy + ih + 5, by, 'the bubble hangs 5 pixels below the icon')
            tip_row = by + 1
        else:
            self.assertEqual(iy - 5, by + bh, 'the bubble stands 5 pixels above the icon')
            tip_row = by + bh - 2
        # The pointer's tip is drawn over the icon's columns.
        tips = [bx + i for i, colour in enumerate(row_pixels(path, bx, tip_row, bw)) if colour != (0, 0, 0)]
        self.assertTrue(tips and ix <= tips[0] and tips[-1] < ix + iw, (tips, icon))

        # A right click does nothing; a left click closes it and opens the
        # sign-in. The bubble also closes by itself ten seconds after it
        # opened, and on a busy machine that can come before the program
        # takes a click sent in time: the program's log tells which came.
        clicked = False
        if self.bubble_age() < 8:
            self.click(bx + bw // 2, by + bh // 2, 3)
            time.sleep(1)
            if self.bubble_age() < 9:
                self.assertEqual(bubble, self.bubble())
            self.click(bx + bw // 2, by + bh // 2, 1)
            wait_until(lambda: self.bubble() is None, 'the bubble gone', 15)
            clicked = self.clicked_bubble()
        if clicked:
            wait_until(lambda: [w for w in self.windows() if w[1][2] > 300], 'the sign-in window', 60)
        else:
            wait_until(lambda: self.bubble() is None, 'the bubble closed by itself', 15)
            self.assertGreater(self.bubble_age(), 9.4, 'the bubble closed before its time')
        self.program.send_signal(signal.SIGTERM)
        self.assertEqual(0, self.program.wait(30))

    def test_sign_in_again_bubble_at_a_tray_top_right(self):
        self._bubble_at('top', 'right', 'bubble-top-right.png')

    def test_sign_in_again_bubble_at_a_tray_bottom_left(self):
        self._bubble_at('bottom', 'left', 'bubble-bottom-left.png')

    def test_without_a_tray_signing_in_works_and_a_bubble_stays_on_screen(self):
        self.start('-s', self.folders['music'])
        self.wait_log('Logged in, starting peer')
        self.program.send_signal(signal.SIGTERM)
        self.assertEqual(0, self.program.wait(30))

        self.preferences(AccountAutologon=1, ForceLoginResult=15)
        self.start()
        bubble = wait_until(self.bubble, 'the bubble', 30)
        width, height = screen_size()
        self.assertTrue(0 <= bubble[0] and bubble[0] + bubble[2] <= width and 0 <= bubble[1] < height)
        time.sleep(3)
        self.assertEqual(bubble, self.bubble())
        self.shot('bubble-without-tray.png')
        self.program.send_signal(signal.SIGTERM)
        self.assertEqual(0, self.program.wait(30))

    def test_a_service_abort_shows_the_message_then_ends_the_program(self):
        self.tray = Tray('top', 'right')
        music.make_library(self.folders['music'], mp3=2, flac=0, m4a=0, sub_folders=False)
        for path in ('/upzk/metadata', '/upzk/uploadstate', '/upzk/getjobs'):
            self.service.control.rule(path=path, policy={'abort': True})
        self.start('-s', self.folders['music'])
        self.wait_log('Server Policy set to ABORT', 90)
        box = wait_until(lambda: [b for _, b in self.windows() if b[2] > 200 and b[3] < 300], 'the message', 30)
        self.shot('service-interruption.png')
        self.assertIn('Logged in, starting peer', self.log())
        xdotool('key', 'Return')
        self.assertEqual(0, self.program.wait(30), box)
        log = self.log()
        self.assertIn('Exiting app', log)
        self.assertEqual(1, log.count('Exiting app'))


if __name__ == '__main__':
    unittest.main()
