"""The burn page's upload against qlnburn's: the same folder of 200 MB (or
the size given, in MB) uploaded and ordered to burn, until the server gives
the job its number, by qlnburn and by the page in headless Chromium, on the
daemon's port and through nginx with TLS: on loopback, and through a link of
a lab network's speed between the clients and the server machine (before
the daemon for qlnburn and the page, before nginx for the page with TLS).
Rounds are interleaved, qlnburn first in each; the job waits for a disc and
is cancelled before the next.
Usage: burn_page_bench.py BIN_DIR [MB [ROUNDS]]"""

import fcntl
import json
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools', 'fixture'))
import webfixture  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

FILE_MB = 10
# As many files at once as the page sends.
UPLOADS_AT_ONCE = 6
# The links' speeds in Gbit/s; a link is shared by all of its connections.
LINKS = (1, 2.5, 10)
BYTES_PER_GBIT = 125_000_000
# What a link passes at once after a quiet moment, and per read.
BURST = 1024 * 1024
CHUNK = 128 * 1024


class Link:
    """One direction of a network link: all connections' bytes together pass
    at most at rate bytes/s (a token bucket of BURST bytes)."""

    def __init__(self, rate):
        self.rate = rate
        self.lock = threading.Lock()
        self.free_at = time.monotonic()

    def take(self, count):
        with self.lock:
            now = time.monotonic()
            self.free_at = max(self.free_at, now - BURST / self.rate) + count / self.rate
            wait = self.free_at - now
        if wait > 0:
            time.sleep(wait)


class ShapedRelay(webfixture.Relay):
    """Passes connections on to a server's port through a link of rate
    bytes/s in each direction (no rate: as fast as it can)."""

    def __init__(self, port, server_port, rate=None):
        self.links = (Link(rate), Link(rate)) if rate else (None, None)
        super().__init__(port, server_port)

    def relay(self, client):
        with client, socket.create_connection(('127.0.0.1', self.server_port)) as server:
            answers = threading.Thread(target=self.pump, args=(server, client, self.links[1]))
            answers.start()
            self.pump(client, server, self.links[0])
            answers.join()

    @staticmethod
    def pump(source, sink, link):
        # The bytes go from socket to socket through a pipe, not through Python.
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, CHUNK)
        try:
            while count := os.splice(source.fileno(), write_end, CHUNK):
                if link:
                    link.take(count)
                while count:
                    count -= os.splice(read_end, sink.fileno(), count)
        except OSError:
            pass
        os.close(read_end)
        os.close(write_end)
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def relay_mb_per_s(rate, connections, megabytes=300):
    """What the relay alone passes: a bulk copy through a relay of its own
    into a sink, on as many connections at once as given."""
    sink = socket.create_server(('127.0.0.1', 0))
    relay = ShapedRelay(0, sink.getsockname()[1], rate)

    def drain(connection):
        buffer = bytearray(1 << 20)
        with connection:
            while connection.recv_into(buffer):
                pass

    def send(part):
        with socket.create_connection(('127.0.0.1', relay.port)) as out:
            block = bytes(1 << 20)
            for _ in range(part):
                out.sendall(block)
            out.shutdown(socket.SHUT_WR)
            # The relay closes once the sink has it all.
            out.recv(1)

    def serve_sink():
        while True:
            try:
                connection, _ = sink.accept()
            except OSError:
                return
            threading.Thread(target=drain, args=(connection,), daemon=True).start()

    threading.Thread(target=serve_sink, daemon=True).start()
    started = time.monotonic()
    senders = [threading.Thread(target=send, args=(megabytes // connections,)) for _ in range(connections)]
    for sender in senders:
        sender.start()
    for sender in senders:
        sender.join()
    seconds = time.monotonic() - started
    relay.close()
    sink.close()
    return megabytes // connections * connections / seconds


def make_folder(root, megabytes):
    """Files of 10 MB in four folders, of bytes that do not compress."""
    source = os.path.join(root, 'Messdaten')
    chunk = random.Random(200).randbytes(FILE_MB * 1024 * 1024)
    for n in range(max(1, megabytes // FILE_MB)):
        folder = os.path.join(source, f'Reihe {n % 4}')
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f'lauf-{n:03}.bin'), 'wb') as out:
            out.write(chunk[n:] + chunk[:n])
    return source


def qlnburn_round(daemon, port, source):
    """Seconds from qlnburn's start to the job number, through the port given."""
    started = time.monotonic()
    burn = subprocess.Popen([os.path.join(daemon.bin_dir, 'qlnburn'), '-H', '127.0.0.1', '-p', str(port), '--json',
                             'burn', source],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    seconds = None
    for line in burn.stdout:
        if json.loads(line).get('event') == 'job':
            seconds = time.monotonic() - started
            break
    # Ctrl-C cancels the job that waits for a disc.
    burn.send_signal(signal.SIGINT)
    burn.communicate()
    if seconds is None:
        raise RuntimeError('qlnburn gave no job number')
    return seconds


def page_round(browser, url, source):
    """Seconds from the folder's choice to the job number on the page,
    taken by the page's own clock."""
    browser.get(url)
    webfixture.wait_until(browser, lambda _: browser.execute_script(
        'return !document.getElementById("work").hidden || !document.getElementById("login").hidden;'))
    if browser.find_element(By.ID, 'anonymousButton').is_displayed():
        browser.find_element(By.ID, 'anonymousButton').click()
    webfixture.wait_until(browser, lambda _: browser.execute_script(
        'return !document.getElementById("work").hidden && document.getElementById("projectSize").textContent;'))
    browser.execute_script('''
        window.benchStart = null; window.benchEnd = null;
        document.getElementById('folderPicker').addEventListener('change', () => { window.benchStart = performance.now(); });
        // Only this burn's number counts, not one of a job before that the page may show.
        new MutationObserver(() => { if (window.benchBurn && !window.benchEnd) window.benchEnd = performance.now(); })
            .observe(document.getElementById('jobNo'), {childList: true, characterData: true, subtree: true});
        // Burn as soon as the last file is up.
        new MutationObserver(() => {
            const button = document.getElementById('burnButton');
            const rows = [...document.querySelectorAll('#tree li[data-status]')];
            if (!button.disabled && rows.length && rows.every((row) => row.dataset.status === 'done') && !window.benchBurn) {
                window.benchBurn = true;
                button.click();
            }
        }).observe(document.getElementById('tree'), {attributes: true, subtree: true, childList: true});
        window.benchBurn = false;''')
    browser.find_element(By.ID, 'folderPicker').send_keys(source)
    webfixture.wait_until(browser, lambda _: browser.execute_script('return window.benchEnd;'), 120,
                          'no job number; the page says: ' + browser.find_element(By.ID, 'notice').text)
    seconds = browser.execute_script('return (window.benchEnd - window.benchStart) / 1000;')
    # The page's own cancel, also when a loaded machine has let the job end already.
    browser.execute_script('document.getElementById("cancelButton").click();')
    webfixture.wait_until(browser, lambda _: browser.find_element(By.ID, 'jobResult').text, 120)
    return seconds


def browser_round(browser, url, source):
    """Seconds the browser itself takes for the same files to the same API
    (in the session the page logged in): bare PUTs from a folder input of its
    own, as many at once as the page sends, then the burn, without the page's
    bookkeeping."""
    browser.get(url)
    webfixture.wait_until(browser, lambda _: browser.execute_script('return !document.getElementById("work").hidden;'))
    browser.execute_script('''
        const input = document.createElement('input');
        input.type = 'file'; input.webkitdirectory = true; input.id = 'benchPicker';
        document.body.append(input);''')
    browser.find_element(By.ID, 'benchPicker').send_keys(source)
    seconds = browser.execute_async_script('''
        const done = arguments[arguments.length - 1];
        const token = (await (await fetch('/burn/api/session')).json()).token;
        // A new project can start once the job cancelled before has ended.
        const newProject = async () => {
            while (!(await fetch('/burn/api/project', {method: 'POST', headers: {'X-Quillon-Token': token},
                                                       body: '{"kind":"data"}'})).ok)
                await new Promise((resolve) => setTimeout(resolve, 50));
        };
        await newProject();
        const started = performance.now();
        const files = [...document.getElementById('benchPicker').files];
        const sender = async () => {
            for (let file; (file = files.shift());) {
                const address = '/burn/api/file?path=' + encodeURIComponent(file.webkitRelativePath) + '&offset=0&size=' + file.size;
                await new Promise((resolve, reject) => {
                    const put = new XMLHttpRequest();
                    put.open('PUT', address);
                    put.setRequestHeader('X-Quillon-Token', token);
                    put.onloadend = () => (put.status === 200 ? resolve() : reject(new Error(put.responseText)));
                    put.send(file);
                });
            }
        };
        await Promise.all(Array.from({length: arguments[0]}, sender));
        const job = await (await fetch('/burn/api/burn', {method: 'POST', headers: {'X-Quillon-Token': token},
                                                          body: '{"copies":1}'})).json();
        const seconds = (performance.now() - started) / 1000;
        await fetch('/burn/api/cancel', {method: 'POST', headers: {'X-Quillon-Token': token}, body: JSON.stringify(job)});
        await newProject();
        done(seconds);''', UPLOADS_AT_ONCE)
    return seconds


def main():
    bin_dir = sys.argv[1]
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    work = tempfile.mkdtemp(prefix='qln-page-bench-')
    daemon = webfixture.Daemon(bin_dir, ['--writes CD-R:48,CD-RW:24,DVD+R:16'],
                               {'ejectOnReservation': 'off', 'waitForCD': '1', 'logLevel': '2'},
                               ports=2 + 2 * len(LINKS))
    nginx = webfixture.Nginx(daemon.port, *daemon.ports[:2])
    relay_ports = iter(daemon.ports[2:])
    relays = []
    browser = webfixture.chromium()
    try:
        source = make_folder(work, megabytes)
        size = sum(os.path.getsize(os.path.join(folder, name)) for folder, _, names in os.walk(source) for name in names)
        # Each group: its name, its qlnburn's port, then its page rows.
        groups = [('loopback', daemon.port, {'the page': f'http://127.0.0.1:{daemon.port}/burn/',
                                             'the page through nginx with TLS': nginx.url('/burn/')})]
        for gbits in LINKS:
            to_daemon = ShapedRelay(next(relay_ports), daemon.port, gbits * BYTES_PER_GBIT)
            to_nginx = ShapedRelay(next(relay_ports), nginx.tls_port, gbits * BYTES_PER_GBIT)
            relays += [to_daemon, to_nginx]
            groups.append((f'a link of {gbits} Gbit/s', to_daemon.port,
                           {'the page': f'http://127.0.0.1:{to_daemon.port}/burn/',
                            'the page through nginx with TLS': f'https://localhost:{to_nginx.port}/burn/'}))
        # One connection as qlnburn's, as many at once as the page's.
        for connections in (1, UPLOADS_AT_ONCE):
            checks = [f'{gbits} Gbit/s {relay_mb_per_s(gbits * BYTES_PER_GBIT, connections):.0f} '
                      f'of {gbits * BYTES_PER_GBIT / 1048576:.0f}' for gbits in LINKS]
            checks.append(f'unlimited {relay_mb_per_s(None, connections):.0f}')
            print(f'The relay alone on {connections} connection(s), MB/s:', ', '.join(checks))
        bare_puts = "Chromium's bare PUTs, six at once"
        times = {(group, row): [] for group, _, pages in groups for row in ['qlnburn', *pages]}
        times[('loopback', bare_puts)] = []
        for _ in range(rounds):
            for group, qlnburn_port, pages in groups:
                times[(group, 'qlnburn')].append(qlnburn_round(daemon, qlnburn_port, source))
                for row, url in pages.items():
                    times[(group, row)].append(page_round(browser, url, source))
            times[('loopback', bare_puts)].append(browser_round(browser, groups[0][2]['the page'], source))
            print('round:', ', '.join(f'{group}: {row} {seconds[-1]:.2f} s' for (group, row), seconds in times.items()),
                  file=sys.stderr)
        megabytes_sent = size / 1048576
        print(f'Upload of a {megabytes_sent:.0f} MB folder ({len(os.listdir(source))} folders of {FILE_MB} MB files) '
              f'until the job number, {rounds} rounds; ratios against qlnburn on the same path')
        print(f'{"":55} {"MB/s median":>12} {"ratio median":>13} {"ratio best":>11}')
        for (group, row), seconds in times.items():
            line = f'{group + ", " + row:55} {megabytes_sent / statistics.median(seconds):12.0f}'
            if row != 'qlnburn':
                ratios = [limit / page for limit, page in zip(times[(group, 'qlnburn')], seconds)]
                line += f' {statistics.median(ratios):12.2f}x {max(ratios):10.2f}x'
            print(line)
    finally:
        browser.quit()
        for relay in relays:
            relay.close()
        nginx.remove()
        daemon.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
