"""The burn page in headless Chromium, through nginx with TLS in front of the
real daemon on simulated writers: a person logs in, gathers a project, burns
it and watches it happen; the written discs are read back and compared with
the source. Usage: burn_page_test.py BIN_DIR [unittest arguments]"""

import filecmp
import glob
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools', 'fixture'))
import webfixture  # noqa: E402
from selenium.common.exceptions import TimeoutException  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

BIN_DIR = sys.argv.pop(1)
PASSWORD = 'Lab-Pa55'


class BurnPage(unittest.TestCase):
    """A daemon with two CD writers and the account alice, nginx before it,
    a browser at the page and a directory for the test's own files."""

    drives = ['--writes CD-R:48,CD-RW:24', '--writes CD-R:48,CD-RW:24']
    # The discs stay in the writers, where the test puts them and reads them back.
    base_settings = {'ejectOnReservation': 'off', 'ejectOnDone': 'off', 'waitForCD': '1', 'audioCDSupport': 'on'}
    settings = {}
    language = 'en'

    def setUp(self):
        self.daemon = webfixture.Daemon(BIN_DIR, self.drives, {**self.base_settings, **self.settings}, {'alice': PASSWORD}, ports=3)
        self.addCleanup(self.daemon.stop)
        self.nginx = webfixture.Nginx(self.upstream(), *self.daemon.ports[:2])
        self.addCleanup(self.nginx.remove)
        self.files = tempfile.mkdtemp(prefix='qln-page-')
        self.addCleanup(shutil.rmtree, self.files, True)
        self.browser = webfixture.chromium(download_dir=self.files, language=self.language)
        self.addCleanup(self.browser.quit)
        self.browser.get(self.nginx.url('/burn/'))

    def upstream(self):
        """The port nginx passes to."""
        return self.daemon.port

    # ---- what a person does

    def element(self, selector):
        return self.browser.find_element(By.CSS_SELECTOR, selector)

    def shown(self, selector):
        return self.browser.execute_script(
            'const e = document.querySelector(arguments[0]); return !!e && !e.closest("[hidden]");', selector)

    def text(self, selector):
        return self.browser.execute_script('const e = document.querySelector(arguments[0]); return e ? e.textContent : "";',
                                           selector)

    def wait(self, condition, message, seconds=60):
        try:
            return webfixture.wait_until(self.browser, lambda _: condition(), seconds)
        except TimeoutException:
            # What the page and the daemon said tells the failure apart.
            self.fail(f'{message}; the page says "{self.text("#notice")}" and "{self.text("#burn")}"; '
                      f'nginx:\n{self.nginx.requests()[-2000:]}{self.nginx.errors()[-2000:]}\n'
                      f'the daemon:\n{self.daemon.log()[-5000:]}')

    def wait_for_notice(self, expected):
        self.wait(lambda: self.text('#notice') == expected, f'no notice "{expected}"')

    def log_in(self, password=PASSWORD):
        self.wait(lambda: self.shown('#login'), 'no login form')
        self.element('#user').send_keys('alice')
        self.element('#password').send_keys(password)
        self.element('#loginButton').click()

    def logged_in(self):
        self.log_in()
        self.wait(lambda: self.shown('#project') and self.text('#projectSize'), 'not logged in')

    def uploads_done(self, count):
        """Waits until the tree holds count files and tracks, all uploaded,
        and the page has shown the project as the server holds it."""
        def done():
            return self.browser.execute_script('''
                const rows = [...document.querySelectorAll('#tree li[data-status]')];
                return rows.length === arguments[0] && rows.every((row) => row.dataset.status === 'done')
                    && !document.getElementById('burnButton').disabled
                    && document.getElementById('tree').getAttribute('aria-busy') === 'false';''', count)
        self.wait(done, 'uploads did not finish', 120)

    def burn(self, copies=1):
        copies_field = self.element('#copies')
        copies_field.clear()
        copies_field.send_keys(str(copies))
        self.element('#burnButton').click()
        self.wait(lambda: self.shown('#burn') and self.text('#jobNo'), 'no job')

    def results(self):
        return self.browser.execute_script(
            'return [...document.querySelectorAll("#results li")].map((item) => item.dataset.result);')

    def job_done(self):
        self.wait(lambda: self.text('#jobResult'), 'the job did not end', 120)
        return self.text('#jobResult')

    def server_project(self):
        return self.browser.execute_async_script('''
            const done = arguments[arguments.length - 1];
            fetch('/burn/api/project').then((r) => r.json()).then(done, (e) => done(String(e)));''')

    # ---- the discs

    def written_discs(self):
        """The images of the discs written: in the drives, or on the shelf when taken out."""
        images = [path for path in glob.glob(os.path.join(self.daemon.simulator_dir, 'drive*.dev'))
                  if os.path.getsize(path) > 0]
        return images + sorted(glob.glob(os.path.join(self.daemon.simulator_dir, 'shelf', '*.img')))

    def assert_disc_holds(self, image, source):
        extracted = tempfile.mkdtemp(prefix='disc-', dir=self.files)
        subprocess.run(['osirrox', '-indev', image, '-extract', '/', extracted], check=True, capture_output=True)
        comparison = filecmp.dircmp(source, os.path.join(extracted, os.path.basename(source)))
        self.assert_same_trees(comparison)

    def assert_same_trees(self, comparison):
        self.assertEqual((comparison.left_only, comparison.right_only), ([], []), comparison.left)
        _, mismatch, errors = filecmp.cmpfiles(comparison.left, comparison.right, comparison.common_files, shallow=False)
        self.assertEqual((mismatch, errors), ([], []), comparison.left)
        for sub in comparison.subdirs.values():
            self.assert_same_trees(sub)

    def make_tree(self, name, files):
        """A folder of the test's with files {relative path: bytes}."""
        root = os.path.join(self.files, name)
        for path, content in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), 'wb') as out:
                out.write(content)
        return root

    def tone(self, name, seconds, kind):
        wav = os.path.join(self.files, name + '.wav')
        subprocess.run(['sox', '-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', str(seconds), 'sine', '440'],
                       check=True, capture_output=True)
        if kind == 'wav':
            return wav
        mp3 = os.path.join(self.files, name + '.mp3')
        subprocess.run(['lame', '--quiet', '-b', '128', wav, mp3], check=True)
        return mp3


class Burning(BurnPage):
    settings = {'MP3decoding': 'on', 'mpg123Path': shutil.which('mpg123')}

    def setUp(self):
        super().setUp()
        for drive in ('0', '1'):
            self.daemon.simulator('insert', drive, 'CD-R')

    def test_a_folder_burns_on_two_writers_and_each_disc_holds_it(self):
        source = self.make_tree('Semester Ärger', {
            'notes/über/straße.txt': 'Grüße aus Köln\n'.encode(),
            'notes/日本語/ファイル.txt': b'konnichiwa\n',
            'notes/empty.txt': b'',
            'data/fifty.bin': random.Random(29).randbytes(50 * 1024 * 1024),
        })
        self.logged_in()
        self.element('#folderPicker').send_keys(source)
        self.uploads_done(4)
        self.assertIn('50.0 MB', self.text('#tree li[data-path="Semester Ärger/data"] .size'))
        self.burn(copies=2)
        self.assertTrue(self.job_done().startswith('Done:'), self.text('#jobResult'))
        self.assertEqual(sorted(result.split(',')[0] for result in self.results()), ['written', 'written'])
        self.assertEqual(len(self.browser.find_elements(By.CSS_SELECTOR, '.writer')), 2)
        discs = self.written_discs()
        self.assertEqual(len(discs), 2, discs)
        for disc in discs:
            self.assert_disc_holds(disc, source)

    def test_an_audio_cd_from_a_wav_and_an_mp3_keeps_their_order(self):
        tracks = [self.tone('first', 6, 'wav'), self.tone('second', 5, 'mp3')]
        self.logged_in()
        self.element('input[name=kind][value=audio]').click()
        self.wait(lambda: self.element('#filePicker').is_enabled(), 'no audio project')
        self.element('#filePicker').send_keys('\n'.join(tracks))
        self.uploads_done(2)
        self.assertEqual(self.browser.execute_script(
            'return [...document.querySelectorAll("#tree li")].map((item) => item.dataset.path);'),
            ['first.wav', 'second.mp3'])
        self.assertIn('0:06', self.text('#tree li[data-path="first.wav"] .size'))
        self.burn()
        self.assertTrue(self.job_done().startswith('Done:'), self.text('#jobResult'))
        written = glob.glob(os.path.join(self.daemon.simulator_dir, '**', '*.track*.cdda'), recursive=True)
        self.assertEqual(len(written), 2, written)


class Gathering(BurnPage):

    def upstream(self):
        self.relay = HoldingRelay(self.daemon.ports[2], self.daemon.port)
        self.addCleanup(self.relay.close)
        return self.relay.listener.getsockname()[1]

    def test_a_dropped_folder_is_walked_through_its_entries(self):
        self.logged_in()
        # Selenium cannot drag from the desktop: the drop carries entries
        # built in the page, as Chromium's own directory entries behave.
        self.browser.execute_script('''
            const file = (name, text) => ({isFile: true, isDirectory: false, name,
                file: (done) => done(new File([text], name, {lastModified: 1700000000000}))});
            // A reader gives its entries in batches, then an empty one.
            const folder = (name, ...batches) => ({isFile: false, isDirectory: true, name,
                createReader: () => ({readEntries: (done) => done(batches.shift() || [])})});
            const tree = folder('Reise', [file('Plan.txt', 'los'), folder('Tag 1', [file('café.txt', 'olé')])],
                                [folder('leer')]);
            const drop = new Event('drop', {cancelable: true});
            drop.dataTransfer = {items: [{webkitGetAsEntry: () => tree}], files: []};
            document.getElementById('dropZone').dispatchEvent(drop);''')
        self.uploads_done(2)
        entries = {entry['path']: entry for entry in self.server_project()['entries']}
        self.assertEqual(entries['Reise/Plan.txt']['size'], 3)
        self.assertEqual(entries['Reise/Tag 1/café.txt']['size'], 4)
        self.assertEqual(entries['Reise/leer']['type'], 'dir')

    def test_a_removed_entry_leaves_the_project(self):
        source = self.make_tree('Kurs', {'a/eins.txt': b'1', 'a/zwei.txt': b'22', 'drei.txt': b'333'})
        self.logged_in()
        self.element('#folderPicker').send_keys(source)
        # The first file's body waits until another file is up: they go side by side.
        self.assertTrue(self.relay.released.wait(60), 'the page sends one file after the other')
        self.uploads_done(3)
        self.element('#tree li[data-path="Kurs/a"] > .row .remove').click()
        self.wait(lambda: {e['path'] for e in self.server_project()['entries'] if e['type'] == 'file'} == {'Kurs/drei.txt'},
                  'the folder was not removed')
        self.assertIn('3 bytes', self.text('#projectSize'))


class CuttingRelay(webfixture.Relay):
    """Passes connections on to the daemon, but cuts the first upload of a
    file off after cut bytes of its body: a network break at a known byte."""

    def __init__(self, port, daemon_port, cut):
        self.cut = cut
        self.cuts = 0
        super().__init__(port, daemon_port)

    def relay(self, client):
        daemon = socket.create_connection(('127.0.0.1', self.server_port))
        threading.Thread(target=self.pump, args=(daemon, client, None), daemon=True).start()
        head = self.request_head(client)
        limit = None
        if head.startswith(b'PUT /burn/api/file') and not self.cuts:
            self.cuts += 1
            limit = head.index(b'\r\n\r\n') + 4 + self.cut
        daemon.sendall(head[:limit])
        if limit is not None and len(head) >= limit:
            return self.close(client, daemon)
        self.pump(client, daemon, limit - len(head) if limit is not None else None)

    @staticmethod
    def request_head(client):
        """The request's bytes up to its empty line and what came with them."""
        head = b''
        while b'\r\n\r\n' not in head:
            data = client.recv(65536)
            if not data:
                break
            head += data
        return head

    def pump(self, source, sink, left):
        try:
            while left is None or left > 0:
                data = source.recv(65536 if left is None else min(65536, left))
                if not data:
                    break
                sink.sendall(data)
                if left is not None:
                    left -= len(data)
        except OSError:
            pass
        self.close(source, sink)

    @staticmethod
    def close(*sockets):
        for each in sockets:
            try:
                each.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            each.close()


class HoldingRelay(CuttingRelay):
    """Passes connections on to the daemon, but holds the body of the first
    file upload back until the answer to another one has passed: the page
    gets on only when it sends files side by side."""

    def __init__(self, port, daemon_port):
        self.lock = threading.Lock()
        self.holding = False
        self.released = threading.Event()
        super().__init__(port, daemon_port, cut=None)

    def relay(self, client):
        daemon = socket.create_connection(('127.0.0.1', self.server_port))
        head = self.request_head(client)
        upload = head.startswith(b'PUT /burn/api/file')
        with self.lock:
            held = upload and not self.holding
            self.holding = self.holding or held
        threading.Thread(target=self.answer, args=(daemon, client, upload and not held), daemon=True).start()
        if held:
            end = head.index(b'\r\n\r\n') + 4
            daemon.sendall(head[:end])
            head = head[end:]
            self.released.wait(60)
        daemon.sendall(head)
        self.pump(client, daemon, None)

    def answer(self, daemon, client, releases):
        try:
            data = daemon.recv(65536)
            if releases and data:
                self.released.set()
            if data:
                client.sendall(data)
        except OSError:
            pass
        self.pump(daemon, client, None)


class Resuming(BurnPage):

    def upstream(self):
        self.relay = CuttingRelay(self.daemon.ports[2], self.daemon.port, cut=1536 * 1024)
        self.addCleanup(self.relay.close)
        return self.relay.listener.getsockname()[1]

    def test_an_upload_broken_off_goes_on_where_it_stopped(self):
        source = self.make_tree('Netz', {'teil.bin': random.Random(7).randbytes(4 * 1024 * 1024)})
        self.logged_in()
        self.element('#folderPicker').send_keys(source)
        self.uploads_done(1)
        self.assertEqual(self.relay.cuts, 1)
        # The server keeps what it stored in whole pieces of 1 MiB; the page goes on from there.
        puts = [line.split()[6] for line in self.nginx.requests().splitlines() if 'PUT /burn/api/file' in line]
        self.assertEqual([put.split('&')[1] for put in puts], ['offset=0', 'offset=1048576'], puts)
        self.element('#imageLink').click()
        self.wait(lambda: glob.glob(os.path.join(self.files, '*.iso')), 'no image downloaded')
        [image] = glob.glob(os.path.join(self.files, '*.iso'))
        self.assert_disc_holds(image, source)


class Refusals(BurnPage):
    """What the server would refuse is said before a byte is sent."""

    settings = {'maxMBytesPerSession': '1'}

    def test_a_project_over_a_limit_is_refused_before_its_upload(self):
        huge = os.path.join(self.files, 'huge.img')
        with open(huge, 'wb') as out:
            out.truncate(4 * 1024 ** 3)
        cases = [
            ('data', self.make_tree('Zwei MB', {'block.bin': bytes(2 * 1024 * 1024)}),
             'the project is 2.0 MB, more than the 1 MB that the server takes for one project'),
            ('data', huge, 'huge.img is 4.0 GB (4294967296 bytes): a CD image holds no file of 4 GiB or more'),
            ('audio', self.tone('blip', 2, 'wav'), 'blip.wav plays 2.00 seconds: a track of an audio CD lasts at least 4 seconds'),
        ]
        self.logged_in()
        for kind, path, refusal in cases:
            with self.subTest(path=path):
                self.element(f'input[name=kind][value={kind}]').click()
                picker = '#folderPicker' if os.path.isdir(path) else '#filePicker'
                self.element(picker).send_keys(path)
                self.wait_for_notice(refusal)
                self.assertEqual(self.server_project()['entries'], [])
        self.assertNotIn('PUT /burn/api/', self.nginx.requests())


class Login(BurnPage):

    def test_a_wrong_password_is_refused_and_the_right_one_then_logs_in(self):
        self.log_in('wrong')
        self.wait_for_notice('Invalid password.')
        self.assertTrue(self.shown('#login'))
        self.assertEqual(self.element('#password').get_attribute('value'), '')
        self.element('#user').clear()
        self.logged_in()
        self.assertEqual(self.text('#whoami'), 'Logged in as alice')
        cookie = self.browser.get_cookie('qlnsession')
        self.assertTrue(cookie['httpOnly'] and cookie['secure'], cookie)
        self.element('#logoutButton').click()
        self.wait(lambda: self.shown('#login'), 'not logged out')


class GermanLogin(BurnPage):
    language = 'de'

    def test_the_page_speaks_the_browsers_language(self):
        self.wait(lambda: self.shown('#login'), 'no login form')
        self.assertEqual(self.text('#loginButton'), 'Anmelden')
        self.assertEqual(self.text('nav a[href="/burn/"]'), 'Eine Disc brennen')


class Cancelling(BurnPage):

    def test_a_job_waiting_for_a_disc_is_cancelled(self):
        source = self.make_tree('Warten', {'brief.txt': b'Bitte warten\n'})
        self.logged_in()
        self.element('#folderPicker').send_keys(source)
        self.uploads_done(1)
        self.burn()
        self.wait(lambda: self.browser.execute_script(
            'return [...document.querySelectorAll(".writer")].some((card) => card.dataset.phase === "waiting for disc");'),
            'the job does not wait for a disc')
        self.element('#cancelButton').click()
        self.assertTrue(self.job_done().startswith('Failed:'), self.text('#jobResult'))
        self.assertEqual(self.written_discs(), [])


if __name__ == '__main__':
    unittest.main()
