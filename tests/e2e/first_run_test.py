"""The first run of the tray program as a user meets it (desktop.py): no
account yet, so the setup wizard opens; the user signs in on the service's
page inside it and either uploads a folder of music or asks for the library
to be downloaded. Keys go in through xdotool as a user types them; every page
that stays long enough is photographed once."""

import os
import re
import subprocess
import tempfile
import unittest

import music
from desktop import ProgramTest, Tray, xdotool
from harness import wait_until

# The framed pages' size, fixed by the wizard.
PAGE_SIZE = (500, 475)


def pixels(path, box):
    """The (r, g, b) of every pixel of a screenshot's `box` (x, y, width,
    height)."""
    x, y, width, height = box
    text = subprocess.run(['convert', path, '-crop', '%dx%d+%d+%d' % (width, height, x, y), '+repage', 'txt:-'],
                          stdout=subprocess.PIPE, timeout=30).stdout.decode()
    return [tuple(int(v) for v in found) for found in re.findall(r'\((\d+),(\d+),(\d+)', text)]


def drawn_with_marks(path, box):
    """Whether a part of the screen is a light face with something dark
    drawn on it (a button's frame, text): a window not painted yet is all
    black, an empty area all light."""
    colours = pixels(path, box)
    light = sum(1 for colour in colours if min(colour) >= 200)
    dark = sum(1 for colour in colours if max(colour) < 170)
    return light > len(colours) // 2 and dark > 20


class FirstRunTest(ProgramTest):

    def setUp(self):
        super().setUp()
        # A bought track: the account is not empty, so the wizard asks
        # whether to upload or to download.
        bought = music.make_library(os.path.join(self.root, 'bought'), mp3=1, flac=0, m4a=0, sub_folders=False)
        self.bought = self.service.control.call('tracks', {
            'title': 'Bought', 'artist': 'Someone', 'album': 'Shop', 'audio_path': bought[0].path,
            'purchased': True})
        # The sign-in page asks for the account until the user signs in.
        self.service.control.settings(oauth_auto_approve=False)
        self.tray = Tray('top', 'right')
        self.pages = []
        self.scratch = tempfile.mkdtemp(dir=self.root)

    # The wizard's pages: each a window of its own, shown in turn.

    def page_windows(self):
        return [(window, box) for window, box in self.windows() if box[2] >= PAGE_SIZE[0] and box[3] >= PAGE_SIZE[1]]

    def screen(self):
        path = os.path.join(self.scratch, 'screen.png')
        subprocess.run(['import', '-window', 'root', path], timeout=60, check=True)
        return path

    def has_buttons(self, box):
        """Whether the framed page in `box` shows its button row (and so is
        painted): the right half of the row under the line."""
        x, y, width, height = box
        return drawn_with_marks(self.screen(), (x + width // 2, y + height - 38, width // 2 - 14, 22))

    def next_page(self, name, buttons=True, photograph=True):
        """Waits for a page not shown before, with its buttons unless told
        otherwise, photographs it and returns its window. A page that goes
        before it is drawn (the count of a small library) is passed over."""
        def arrived():
            for window, box in self.page_windows():
                if window not in self.pages and (not buttons or self.has_buttons(box)):
                    return window
            return None
        window = wait_until(arrived, 'the page "%s"' % name, 60)
        self.pages.append(window)
        if photograph:
            self.photograph(name)
        return window

    def photograph(self, name):
        self.shot('%s-%02d-%s.png' % (self.road, len(self.pages), name))

    def sign_in(self):
        """On the sign-in page: once the service's form is drawn, the user
        tabs into it, types the account and presses Return."""
        wait_until(lambda: self.service.requests('/o/oauth2/programmatic_auth'), 'the sign-in page asked for', 60)
        window = self.next_page('sign-in', buttons=False, photograph=False)
        # The heading of the form, dark on the web page's white.
        wait_until(lambda: [box for w, box in self.page_windows() if w == window and
                            drawn_with_marks(self.screen(), (box[0] + 5, box[1] + 20, 150, 40))],
                   'the sign-in form drawn', 60)
        self.photograph('sign-in')
        settings = self.service.control.settings()
        xdotool('key', 'Tab')
        xdotool('type', settings['account_email'])
        xdotool('key', 'Tab')
        xdotool('type', settings['account_password'])
        xdotool('key', 'Return')
        wait_until(lambda: [r for r in self.service.requests('/o/oauth2/programmatic_auth') if r['method'] == 'POST'],
                   'the sign-in form sent', 30)

    def first_pages(self, road):
        """The program starts without an account: the welcome page, then the
        sign-in inside the wizard, then the choice of task; the tray icon
        waits for the end of the wizard."""
        self.road = road
        self.start()
        self.next_page('welcome')
        self.assertIsNone(self.icon(), 'no tray icon while the wizard runs')
        xdotool('key', 'Return')
        self.sign_in()
        self.next_page('task')

    def close_to_tray(self):
        """The wizard gone, the program lives on in the tray."""
        wait_until(lambda: not self.page_windows(), 'the wizard closed', 30)
        wait_until(self.icon, 'the tray icon', 30)
        self.shot('%s-%02d-tray.png' % (self.road, len(self.pages) + 1))
        self.assertIsNone(self.program.poll())

    def uploaded(self):
        return [row for row in self.service.rows('SELECT * FROM tracks WHERE purchased = 0')
                if row['status'] == 'uploaded']

    # The roads.

    def test_upload_road_signs_in_picks_a_folder_and_waits_for_the_first_track(self):
        folder = os.path.join(self.folders['home'], 'Songs')
        music.make_library(folder, mp3=3, flac=0, m4a=0, sub_folders=False)
        self.first_pages('upload')
        xdotool('key', 'Return')  # upload, chosen from the start

        self.next_page('music-source', photograph=False)
        # "Other folders" below the Music folder; then its "Add folder".
        xdotool('key', 'Tab', 'Down', 'Tab', 'space')
        dialog = wait_until(lambda: [w for w, box in self.windows() if box[2:] != PAGE_SIZE and box[2] > 300],
                            'the folder dialog', 30)
        self.photograph('folder-dialog')
        xdotool('type', folder)
        xdotool('key', 'Return')
        wait_until(lambda: not [w for w, _ in self.windows() if w in dialog], 'the folder dialog closed', 30)
        self.photograph('music-source')
        # Back on the radio button, Return is the page's Next.
        xdotool('key', 'shift+Tab', 'Return')

        self.next_page('scan-results')
        xdotool('key', 'Return')
        self.next_page('automatic-updates')
        xdotool('key', 'Return')  # "Yes"
        self.next_page('tray-lesson')
        self.assertFalse(self.service.requests('/upzk/metadata'), 'the engine waits for the next page')
        xdotool('key', 'Return')
        self.next_page('preparing-music', buttons=False)
        # The engine scans the folder, the service asks for the audio, and
        # the page moves on once the first track is in.
        self.next_page('music-being-added')
        self.assertTrue(self.uploaded())
        xdotool('key', 'Escape')  # on the last page: closes without asking
        self.close_to_tray()

        self.assertEqual('0', self.preference('MusicFilesSharing'))
        self.assertIn('Songs', self.preference('SharedMusicFolders'))
        self.assertEqual('0', self.preference('ManualSync'))
        self.assertIsNotNone(self.preference('TimeToFirstTrack'))
        wait_until(lambda: len(self.uploaded()) == 3, 'every track uploaded', 60)

    def test_download_road_ends_with_the_library_asked_for(self):
        # Where downloads go unless the user picks another folder.
        os.makedirs(os.path.join(self.folders['home'], 'Music'))
        self.first_pages('download')
        xdotool('key', 'Tab', 'Down', 'Return')  # download instead of upload
        self.next_page('download-location')
        xdotool('key', 'Return')
        self.next_page('download-content')
        xdotool('key', 'Return')  # "Start download", the whole library
        self.close_to_tray()

        export = wait_until(lambda: self.service.requests('/music/export'), 'the bought track asked for', 60)
        self.assertIn('songid=%s' % self.bought['id'], export[0]['query'])
        self.assertEqual('1', self.preference('MusicFilesSharing'))


if __name__ == '__main__':
    unittest.main()
