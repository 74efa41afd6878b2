"""The burn page's upload against qlnburn's: the same folder of 200 MB (or
the size given, in MB) uploaded and ordered to burn, until the server gives
the job its number, by qlnburn and by the page in headless Chromium, on the
daemon's port and through nginx with TLS. Rounds are interleaved, qlnburn
first in each; the job waits for a disc and is cancelled before the next.
Usage: burn_page_bench.py BIN_DIR [MB [ROUNDS]]"""

import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools', 'fixture'))
import webfixture  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

FILE_MB = 10
# As many files at once as the page sends.
UPLOADS_AT_ONCE = 6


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


def qlnburn_round(daemon, source):
    """Seconds from qlnburn's start to the job number."""
    started = time.monotonic()
    burn = subprocess.Popen([os.path.join(daemon.bin_dir, 'qlnburn'), '-p', str(daemon.port), '--json', 'burn', source],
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
        new MutationObserver(() => { if (!window.benchEnd) window.benchEnd = performance.now(); })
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
    browser.find_element(By.ID, 'cancelButton').click()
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
                               {'ejectOnReservation': 'off', 'waitForCD': '1', 'logLevel': '2'}, ports=2)
    nginx = webfixture.Nginx(daemon.port, *daemon.ports)
    browser = webfixture.chromium()
    try:
        source = make_folder(work, megabytes)
        size = sum(os.path.getsize(os.path.join(folder, name)) for folder, _, names in os.walk(source) for name in names)
        paths = {'page': f'http://127.0.0.1:{daemon.port}/burn/', 'page through nginx with TLS': nginx.url('/burn/')}
        times = {'qlnburn': [], 'Chromium\'s bare PUTs': [], **{name: [] for name in paths}}
        for _ in range(rounds):
            times['qlnburn'].append(qlnburn_round(daemon, source))
            for name, url in paths.items():
                times[name].append(page_round(browser, url, source))
            times['Chromium\'s bare PUTs'].append(browser_round(browser, paths['page'], source))
            print('round:', ', '.join(f'{name} {seconds[-1]:.2f} s' for name, seconds in times.items()), file=sys.stderr)
        megabytes_sent = size / 1048576
        print(f'Upload of a {megabytes_sent:.0f} MB folder ({len(os.listdir(source))} folders of {FILE_MB} MB files) '
              f'until the job number, {rounds} rounds')
        print(f'{"":30} {"MB/s median":>12} {"ratio median":>13} {"ratio best":>11}')
        print(f'{"qlnburn":30} {megabytes_sent / statistics.median(times["qlnburn"]):12.0f}')
        for name in times:
            if name == 'qlnburn':
                continue
            ratios = [limit / page for limit, page in zip(times['qlnburn'], times[name])]
            print(f'{name:30} {megabytes_sent / statistics.median(times[name]):12.0f} '
                  f'{statistics.median(ratios):12.2f}x {max(ratios):10.2f}x')
    finally:
        browser.quit()
        nginx.remove()
        daemon.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
