// The burn page: logs in, gathers a project from dropped or chosen files and
// folders, uploads it in chunks that resume after a broken connection, and
// follows the burn through the server's events. Every text that comes from
// the server or from a file name goes into the page as text, never as markup.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);

  // The page's texts in its language, from the hidden block the server translated.
  const texts = {};
  for (const span of document.querySelectorAll('#texts [data-key]')) texts[span.dataset.key] = span.textContent;
  const say = (key, ...values) => (texts[key] ?? key).replace(/\{(\d)\}/g, (_, n) => String(values[Number(n)]));

  // Bytes per request of an upload: large enough that a fast network is not
  // slowed by the requests, small enough that a request is soon redone.
  const kChunkBytes = 16 * 1024 * 1024;
  // Files go up this many at once, each with its bar, the others waiting in
  // the order given: a browser sends one request body no faster than a few
  // hundred MB/s, and keeps six connections to a server (a request meanwhile
  // waits for one of them only as long as a chunk takes). Tracks go one
  // after the other, in their order on the disc.
  const kUploadsAtOnce = 6;
  // What the command client refuses before an upload, with its texts.
  const kLargestCDFile = 4294967295;
  const kShortestTrackSeconds = 4;
  const kPauseSeconds = 2;
  const kCDSeconds = 80 * 60;
  const kSector = 2048;
  const kImageHeadSectors = 18;
  const kCDBytes = 80 * 60 * 75 * kSector;
  // Bytes of CD audio per second: 44100 samples of two 16-bit channels.
  const kCDAudioBytesPerSecond = 44100 * 4;

  const state = {
    token: '',
    limits: {},
    media: [],
    kind: 'data',
    projectOpen: false,  // whether the server holds the project shown
    entries: new Map(),  // disc path -> entry
    queue: [],           // entries waiting for their upload
    running: 0,          // uploads under way
    events: null,
    job: 0,
  };

  class ApiError extends Error {
    constructor(status, text) {
      super(text);
      this.status = status;
    }
  }
  // A connection that broke before an answer: the upload waits and goes on.
  class NetworkBreak extends Error {}
  class Aborted extends Error {}
  const kProxyBreaks = [502, 503, 504];

  function notice(text) {
    const box = $('notice');
    box.textContent = text;
    box.hidden = !text;
    if (text) box.scrollIntoView({block: 'nearest'});
  }

  async function api(method, path, body) {
    const headers = {};
    if (method !== 'GET') headers['X-Quillon-Token'] = state.token;
    let payload;
    if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      payload = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch('/burn/api/' + path, {method, headers, body: payload, credentials: 'same-origin', cache: 'no-store'});
    } catch (e) {
      throw new NetworkBreak(e.message);
    }
    let answer = {};
    try {
      answer = await response.json();
    } catch (e) {
      // An answer without JSON says no more than its status.
    }
    if (kProxyBreaks.includes(response.status)) throw new NetworkBreak(response.statusText);
    if (!response.ok) throw new ApiError(response.status, answer.error || response.statusText);
    return answer;
  }

  // "512 bytes", "12.5 MB", "5.0 GB", as the command client writes sizes.
  function sizeText(bytes) {
    if (bytes < 1024) return bytes + ' bytes';
    if (bytes < 1048576) return (bytes / 1024).toFixed(1) + ' KB';
    if (bytes < 1073741824) return (bytes / 1048576).toFixed(1) + ' MB';
    return (bytes / 1073741824).toFixed(1) + ' GB';
  }

  function minutesText(seconds) {
    const whole = Math.floor(seconds);
    return Math.floor(whole / 60) + ':' + String(whole % 60).padStart(2, '0');
  }

  const query = (fields) => Object.entries(fields).map(([k, v]) => k + '=' + encodeURIComponent(v)).join('&');

  // ---- Logging in and out

  async function start() {
    if (!('webkitdirectory' in $('folderPicker'))) $('folderPickerLabel').hidden = true;
    try {
      const session = await api('GET', 'session');
      if (session.loggedIn) await enter(session);
      else showLogin(session.anonymousAllowed);
    } catch (e) {
      notice(e.message);
    }
  }

  function showLogin(anonymousAllowed) {
    $('work').hidden = true;
    $('login').hidden = false;
    $('anonymousButton').hidden = !anonymousAllowed;
    $('user').focus();
  }

  async function logIn(user, password) {
    notice('');
    try {
      const answer = await api('POST', 'login', {user, password});
      state.token = answer.token;
      await enter(await api('GET', 'session'));
    } catch (e) {
      $('password').value = '';
      notice(e.message);
    }
  }

  async function enter(session) {
    state.token = session.token;
    state.limits = session.limits || {};
    state.media = session.media || [];
    $('login').hidden = true;
    $('work').hidden = false;
    $('password').value = '';
    $('whoami').textContent = say('loggedInAs') + ' ' + (session.user || say('anonymous'));
    const medium = $('medium');
    while (medium.options.length > 1) medium.remove(1);
    for (const type of state.media) medium.add(new Option(type.name, type.name));
    // Only accounts keep saved projects.
    $('saved').hidden = !session.user;
    $('projectNameLabel').hidden = !session.user;
    followEvents();
    renderTree();
    await loadProject();
    if (session.user) await listSaved();
  }

  async function logOut() {
    stopUploads();
    try {
      await api('POST', 'logout');
    } catch (e) {
      // A session that is gone already is logged out as well.
    }
    if (state.events) state.events.close();
    state.events = null;
    state.token = '';
    state.entries.clear();
    $('burn').hidden = true;
    renderTree();
    showLogin(false);
    start();
  }

  // ---- The project

  function entryFor(path, type, size) {
    return {path, type, size, seconds: 0, file: null, received: 0, sending: 0, status: 'done', xhr: null, bar: null};
  }

  // What changes the project as a whole (a new one, another kind, a saved
  // one loaded, the reload of what the server holds) runs one at a time,
  // and files are judged and added only after what was asked before.
  let projectWork = Promise.resolve();
  let projectTasks = 0;
  function serially(task) {
    ++projectTasks;
    showProgress();
    const run = projectWork.then(task, task);
    projectWork = run.catch(() => {}).finally(() => {
      --projectTasks;
      showProgress();
    });
    return run;
  }

  const loadProject = () => serially(reloadProject);

  // The project as the server holds it; a session without one gets an empty data project.
  async function reloadProject() {
    let project;
    try {
      project = await api('GET', 'project');
    } catch (e) {
      // 409: the session has no project open.
      if (!(e instanceof ApiError) || e.status !== 409) throw e;
      project = await api('POST', 'project', newProject('data')).then(() => api('GET', 'project'));
    }
    state.projectOpen = true;
    state.kind = project.kind;
    for (const radio of document.querySelectorAll('input[name=kind]')) radio.checked = radio.value === project.kind;
    const uploading = [...state.entries.values()].filter((entry) => entry.status !== 'done' && entry.status !== 'removed');
    const known = new Map(state.entries);
    state.entries.clear();
    for (const item of project.entries || []) {
      const entry = entryFor(item.path, item.type, item.size || 0);
      // A track's playing time as the browser read it, where the server gives none.
      entry.seconds = item.seconds || (known.get(item.path) || {}).seconds || 0;
      entry.received = entry.size;
      state.entries.set(entry.path, entry);
    }
    for (const entry of uploading) state.entries.set(entry.path, entry);
    renderTree();
  }

  // A new project's kind and the name it is saved under.
  const newProject = (kind) => ({kind, name: $('projectName').value.trim() || 'project'});

  const changeKind = (kind) => serially(async () => {
    if (kind === state.kind) return;
    if (state.entries.size && !window.confirm(say('replaceProject'))) {
      for (const radio of document.querySelectorAll('input[name=kind]')) radio.checked = radio.value === state.kind;
      return;
    }
    stopUploads();
    try {
      await api('POST', 'project', newProject(kind));
      state.entries.clear();
      await reloadProject();
    } catch (e) {
      notice(e.message);
    }
  });

  const trackKinds = /\.(wav|mp3|ogg)$/i;

  // The playing time of a track, read by the browser's own audio element; none when it cannot play it.
  function trackSeconds(file) {
    return new Promise((resolve) => {
      const audio = document.createElement('audio');
      const address = URL.createObjectURL(file);
      const finish = (seconds) => {
        URL.revokeObjectURL(address);
        audio.removeAttribute('src');
        resolve(seconds);
      };
      audio.preload = 'metadata';
      audio.onloadedmetadata = () => finish(Number.isFinite(audio.duration) ? audio.duration : null);
      audio.onerror = () => finish(null);
      audio.src = address;
    });
  }

  function capacityOf(medium) {
    const type = state.media.find((each) => each.name === medium);
    if (type) return type.capacityBytes;
    return medium.startsWith('CD') ? kCDBytes : null;
  }

  // Without a medium chosen the disc is a CD, unless the server writes no CDs.
  function writesCD() {
    const medium = $('medium').value;
    if (medium) return medium.startsWith('CD');
    return state.media.every((type) => type.name.startsWith('CD'));
  }

  // Why the project with the added entries cannot be burnt, as the command
  // client says it before an upload (refused: '' when it can), and a note for
  // a project that fits only a larger disc than a CD, which is not refused.
  function judge(added) {
    const all = [...state.entries.values(), ...added];
    const limits = state.limits;
    let bytes = 0, note = '';
    if (state.kind === 'audio') {
      let seconds = 0;
      for (const entry of all) {
        if (entry.type !== 'track') continue;
        if (entry.seconds && entry.seconds < kShortestTrackSeconds)
          return {refused: say('trackTooShort', entry.path, entry.seconds.toFixed(2))};
        bytes += entry.seconds ? Math.ceil(entry.seconds * kCDAudioBytesPerSecond) : entry.size;
        if (entry.seconds) seconds += entry.seconds + kPauseSeconds;
      }
      if (seconds > kCDSeconds) return {refused: say('tracksTooLong', minutesText(seconds))};
    } else {
      const onCD = writesCD();
      let sectors = kImageHeadSectors;
      for (const entry of all) {
        if (entry.type !== 'file') continue;
        if (onCD && entry.size > kLargestCDFile)
          return {refused: say('fileTooBigForCD', entry.path, sizeText(entry.size), entry.size)};
        bytes += entry.size;
        sectors += Math.ceil(entry.size / kSector);
      }
      const image = sectors * kSector;
      const medium = $('medium').value || 'CD-R';
      const capacity = capacityOf(medium);
      if (capacity && image > capacity) {
        const larger = $('medium').value ? null : state.media.find((type) => !type.name.startsWith('CD') && type.capacityBytes >= image);
        if (larger) {
          note = say('fitsLargerOnly', sizeText(image), larger.name);
        } else {
          const held = medium.startsWith('CD') ? sizeText(capacity) + ', 80 min' : sizeText(capacity);
          return {refused: say('tooBigForMedium', sizeText(image), medium, held)};
        }
      }
    }
    if (limits.projectMaxBytes && bytes > limits.projectMaxBytes)
      return {refused: say('tooBigForServer', sizeText(bytes), Math.floor(limits.projectMaxBytes / 1048576))};
    const toCome = added.reduce((sum, entry) => sum + entry.size, 0);
    if (limits.spoolFreeBytes !== undefined && toCome > limits.spoolFreeBytes)
      return {refused: say('tooBigForSpool', sizeText(toCome), sizeText(limits.spoolFreeBytes))};
    return {refused: '', note};
  }

  // Adds what was dropped or chosen: files as {path, file}, folders as paths.
  // Nothing of it is uploaded when the project would be refused.
  async function addToProject(files, folders) {
    await projectWork;
    // A project that could not be opened (a burn was still ending) is opened now.
    if (!state.projectOpen) {
      try {
        await loadProject();
      } catch (e) {
        return notice(e.message);
      }
    }
    notice('');
    const added = [];
    if (state.kind === 'audio') {
      for (const {path, file} of files) {
        const name = path.split('/').pop();
        if (!trackKinds.test(name)) {
          notice(say('notATrack', name));
          return;
        }
        const entry = entryFor(name, 'track', file.size);
        entry.file = file;
        entry.seconds = (await trackSeconds(file)) || 0;
        added.push(entry);
      }
    } else {
      for (const path of folders) if (!state.entries.has(path)) added.push(entryFor(path, 'dir', 0));
      for (const {path, file} of files) {
        const entry = entryFor(path, 'file', file.size);
        entry.file = file;
        entry.mtime = Math.floor(file.lastModified / 1000);
        added.push(entry);
      }
    }
    const {refused, note} = judge(added);
    notice(refused || note);
    if (refused) return;
    for (const entry of added) {
      const earlier = state.entries.get(entry.path);
      if (earlier) abortUpload(earlier);
      entry.status = 'queued';
      state.entries.set(entry.path, entry);
      state.queue.push(entry);
    }
    renderTree();
    pumpUploads();
  }

  function filesOfPicker(input) {
    const files = [...input.files].map((file) => ({path: file.webkitRelativePath || file.name, file}));
    const folders = new Set();
    for (const {path} of files) {
      const parts = path.split('/');
      for (let n = 1; n < parts.length; ++n) folders.add(parts.slice(0, n).join('/'));
    }
    input.value = '';
    addToProject(files, [...folders].sort());
  }

  // A dropped folder is walked through its entries; a directory reader gives
  // its entries in batches until it gives none.
  async function walkEntry(entry, prefix, files, folders) {
    const path = prefix + entry.name;
    if (entry.isFile) {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      files.push({path, file});
    } else if (entry.isDirectory) {
      folders.push(path);
      const reader = entry.createReader();
      for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (!batch.length) break;
        for (const child of batch) await walkEntry(child, path + '/', files, folders);
      }
    }
  }

  async function onDrop(event) {
    event.preventDefault();
    $('dropZone').classList.remove('over');
    // The entries must be taken while the event is dispatched.
    const entries = [...event.dataTransfer.items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry()).filter(Boolean);
    const files = [], folders = [];
    try {
      if (entries.length) {
        for (const entry of entries) await walkEntry(entry, '', files, folders);
      } else {
        for (const file of event.dataTransfer.files) files.push({path: file.name, file});
      }
    } catch (e) {
      notice(e.message);
      return;
    }
    addToProject(files, folders);
  }

  async function removeEntry(path) {
    notice('');
    const under = [...state.entries.values()].filter((entry) => entry.path === path || entry.path.startsWith(path + '/'));
    const onServer = under.some((entry) => entry.status !== 'queued');
    for (const entry of under) {
      abortUpload(entry);
      state.entries.delete(entry.path);
    }
    renderTree();
    if (under.length && !onServer) return;
    try {
      await api('DELETE', 'file?' + query({path}));
    } catch (e) {
      if (!(e instanceof ApiError) || e.status !== 404) notice(e.message);
    }
  }

  // ---- Uploads

  function abortUpload(entry) {
    entry.status = 'removed';
    state.queue = state.queue.filter((each) => each !== entry);
    if (entry.xhr) entry.xhr.abort();
  }

  function stopUploads() {
    for (const entry of state.entries.values()) if (entry.status !== 'done') abortUpload(entry);
  }

  function pumpUploads() {
    const atOnce = state.kind === 'audio' ? 1 : kUploadsAtOnce;
    while (state.running < atOnce && state.queue.length) {
      const entry = state.queue.shift();
      ++state.running;
      upload(entry).finally(() => {
        --state.running;
        pumpUploads();
        if (!state.running && !state.queue.length) uploadsFinished();
      });
    }
    showProgress();
  }

  async function uploadsFinished() {
    showProgress();
    try {
      await loadProject();
    } catch (e) {
      notice(e.message);
    }
  }

  function chunkAddress(entry, offset) {
    if (entry.type === 'track') return 'track?' + query({name: entry.path, offset, size: entry.size});
    return 'file?' + query({path: entry.path, offset, size: entry.size, mode: '0644', mtime: entry.mtime || 0});
  }

  function sendChunk(entry, offset, end) {
    return new Promise((resolve, reject) => {
      const xhr = new XMLHttpRequest();
      entry.xhr = xhr;
      xhr.open('PUT', '/burn/api/' + chunkAddress(entry, offset));
      xhr.setRequestHeader('X-Quillon-Token', state.token);
      xhr.setRequestHeader('Content-Type', 'application/octet-stream');
      xhr.upload.onprogress = (progress) => {
        entry.sending = offset + progress.loaded;
        showProgress(entry);
      };
      xhr.onload = () => {
        entry.xhr = null;
        let answer = {};
        try {
          answer = JSON.parse(xhr.responseText);
        } catch (e) {
          // An answer without JSON says no more than its status.
        }
        if (xhr.status >= 200 && xhr.status < 300) resolve(answer);
        // A proxy that lost the daemon on the way is a break of the network as well.
        else if (kProxyBreaks.includes(xhr.status)) reject(new NetworkBreak(xhr.statusText));
        else reject(new ApiError(xhr.status, answer.error || xhr.statusText));
      };
      xhr.onerror = () => {
        entry.xhr = null;
        reject(new NetworkBreak());
      };
      xhr.onabort = () => {
        entry.xhr = null;
        reject(new Aborted());
      };
      xhr.send(entry.file.slice(offset, end));
    });
  }

  // Waits until the server answers again, a little longer after each try,
  // and at once when the browser says that it is back online.
  async function awaitServer() {
    for (let delay = 500; ; delay = Math.min(delay * 2, 8000)) {
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, delay);
        window.addEventListener('online', () => {
          clearTimeout(timer);
          resolve();
        }, {once: true});
      });
      try {
        await api('GET', 'session');
        return;
      } catch (e) {
        if (!(e instanceof NetworkBreak)) throw e;
      }
    }
  }

  // How much of the file the server holds, where the upload goes on.
  async function resumePoint(entry) {
    try {
      const held = await api('GET', 'file?' + query({path: entry.path}));
      return held.size === entry.size ? held.received : 0;
    } catch (e) {
      if (e instanceof ApiError && e.status === 404) return 0;
      throw e;
    }
  }

  async function upload(entry) {
    if (entry.status === 'removed') return;
    if (entry.type === 'dir') {
      try {
        await api('POST', 'mkdir?' + query({path: entry.path}));
        entry.status = 'done';
      } catch (e) {
        failUpload(entry, e);
      }
      return;
    }
    entry.status = 'uploading';
    let offset = 0;
    for (;;) {
      try {
        const answer = await sendChunk(entry, offset, Math.min(entry.size, offset + kChunkBytes));
        // A server that takes no byte of a chunk would be asked for it for ever.
        if (!answer.complete && !(answer.received > offset)) throw new ApiError(0, 'the server took nothing of ' + entry.path);
        offset = answer.received;
        entry.received = offset;
        if (answer.complete) break;
      } catch (e) {
        if (e instanceof Aborted || entry.status === 'removed') return;
        if (!(e instanceof NetworkBreak)) return failUpload(entry, e);
        entry.status = 'waiting';
        showProgress(entry);
        try {
          await awaitServer();
          if (entry.status === 'removed') return;
          offset = await resumePoint(entry);
        } catch (e2) {
          return failUpload(entry, e2);
        }
        entry.status = 'uploading';
      }
      entry.sending = offset;
      showProgress(entry);
    }
    entry.received = entry.size;
    entry.status = 'done';
    showProgress(entry);
  }

  function failUpload(entry, error) {
    entry.status = 'failed';
    notice(entry.path + ': ' + error.message);
    showProgress(entry);
  }

  // The bar of one file and the one of the whole project.
  function showProgress(entry) {
    if (entry && entry.bar) {
      entry.bar.value = entry.status === 'done' ? entry.size : Math.max(entry.received, entry.sending);
      entry.row.dataset.status = entry.status;
    }
    let total = 0, sent = 0, waiting = false;
    for (const each of state.entries.values()) {
      total += each.size;
      sent += each.status === 'done' ? each.size : Math.max(each.received, each.sending);
      waiting ||= each.status === 'waiting';
    }
    $('projectSize').textContent = say('projectSize', sizeText(total));
    $('projectProgress').max = total || 1;
    $('projectProgress').value = sent;
    $('projectProgressText').textContent = waiting ? say('waitingForNetwork') : say('uploaded', sizeText(sent), sizeText(total));
    $('burnButton').disabled = state.running > 0 || state.queue.length > 0;
    // The tree is still to change: uploads run or the project is reloaded.
    $('tree').setAttribute('aria-busy', String(state.running > 0 || state.queue.length > 0 || projectTasks > 0));
  }

  // ---- The tree

  // The entries as nested folders: each node has its children by name, and
  // folders that only their files imply are nodes as well.
  function treeOf(entries) {
    const root = {children: new Map(), size: 0};
    for (const entry of entries) {
      const parts = entry.path.split('/');
      let node = root;
      for (let n = 0; n < parts.length; ++n) {
        const path = parts.slice(0, n + 1).join('/');
        if (!node.children.has(parts[n])) node.children.set(parts[n], {name: parts[n], path, children: new Map(), size: 0, entry: null});
        node = node.children.get(parts[n]);
        node.size += entry.size;
      }
      node.entry = entry;
    }
    return root;
  }

  function renderNode(node, list) {
    const item = document.createElement('li');
    item.dataset.path = node.path;
    const row = document.createElement('div');
    row.className = 'row';
    const name = document.createElement('span');
    name.className = node.children.size || (node.entry && node.entry.type === 'dir') ? 'name folder' : 'name';
    name.textContent = node.name;
    const size = document.createElement('span');
    size.className = 'size';
    size.textContent = node.entry && node.entry.type === 'track' && node.entry.seconds
      ? minutesText(node.entry.seconds) + ' \u00b7 ' + sizeText(node.size) : sizeText(node.size);
    row.append(name, size);
    const entry = node.entry;
    if (entry && entry.type !== 'dir') {
      const bar = document.createElement('progress');
      bar.max = entry.size || 1;
      entry.bar = bar;
      entry.row = item;
      row.append(bar);
    }
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'remove';
    remove.textContent = say('remove');
    remove.addEventListener('click', () => removeEntry(node.path));
    row.append(remove);
    item.append(row);
    if (node.children.size) {
      const children = document.createElement('ul');
      for (const child of node.children.values()) renderNode(child, children);
      item.append(children);
    }
    list.append(item);
    if (entry) showProgress(entry);
  }

  function renderTree() {
    const list = $('tree');
    list.replaceChildren();
    const entries = [...state.entries.values()];
    // Tracks keep their order; files and folders show sorted by name.
    if (state.kind !== 'audio') entries.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
    for (const node of treeOf(entries).children.values()) renderNode(node, list);
    list.classList.toggle('tracks', state.kind === 'audio');
    $('emptyProject').hidden = state.entries.size > 0;
    $('projectName').disabled = state.entries.size > 0;
    showProgress();
  }

  // ---- The burn

  async function burn() {
    notice('');
    if (state.running || state.queue.length) return notice(say('uploadsRunning'));
    if (!state.entries.size) return notice(say('nothingToBurn'));
    const {refused} = judge([]);
    if (refused) return notice(refused);
    try {
      const answer = await api('POST', 'burn', {
        medium: $('medium').value,
        copies: Math.max(1, Number($('copies').value) || 1),
        verify: $('verify').checked,
        volume: $('volume').value.trim(),
        multisession: $('multisession').checked,
      });
      // The burn takes the project along.
      state.projectOpen = false;
      showJob(answer.job);
    } catch (e) {
      notice(e.message);
    }
  }

  function showJob(job) {
    if (job === state.job) return;
    state.job = job;
    $('burn').hidden = false;
    $('jobNo').textContent = String(job);
    $('jobPlace').textContent = '';
    $('writers').replaceChildren();
    $('results').replaceChildren();
    $('jobResult').textContent = '';
    $('jobResult').className = '';
    $('details').textContent = '';
    $('question').hidden = true;
    $('cancelButton').hidden = false;
    $('burn').scrollIntoView({block: 'nearest'});
  }

  function writerCard(writer) {
    let card = document.getElementById('writer-' + writer);
    if (card) return card;
    card = document.createElement('div');
    card.className = 'writer';
    card.id = 'writer-' + writer;
    const title = document.createElement('span');
    title.className = 'title';
    title.textContent = say('writer') + ' ' + writer;
    const phase = document.createElement('span');
    phase.className = 'phase';
    const bar = document.createElement('progress');
    bar.max = 100;
    bar.value = 0;
    const percent = document.createElement('span');
    percent.className = 'percent';
    card.append(title, phase, bar, percent);
    $('writers').append(card);
    return card;
  }

  function ask(question) {
    $('question').hidden = false;
    $('questionText').textContent = question.text;
    const choices = $('questionChoices');
    choices.replaceChildren();
    for (const choice of question.choices || []) {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = choice;
      button.addEventListener('click', async () => {
        $('question').hidden = true;
        try {
          await api('POST', 'answer', {id: question.id, answer: choice});
        } catch (e) {
          notice(e.message);
        }
      });
      choices.append(button);
    }
  }

  function onEvent(event) {
    switch (event.type) {
    case 'job':
      showJob(event.job);
      $('jobPlace').textContent = event.ahead > 0 ? say('queued', event.ahead) : say('started');
      break;
    case 'writer':
      $('jobPlace').textContent = say('started');
      writerCard(event.writer);
      break;
    case 'phase': {
      const card = writerCard(event.writer);
      card.querySelector('.phase').textContent = texts[event.phase] ?? event.phase;
      card.dataset.phase = event.phase;
      break;
    }
    case 'progress': {
      const card = writerCard(event.writer);
      card.querySelector('progress').value = event.percent;
      card.querySelector('.percent').textContent = event.percent + ' %';
      break;
    }
    case 'question':
      ask(event);
      break;
    case 'disc': {
      const item = document.createElement('li');
      item.dataset.disc = event.disc;
      item.dataset.result = event.result;
      item.textContent = say('copy', event.disc, event.writer) + ' ' + event.result;
      item.className = event.result.startsWith('failed') ? 'failed' : 'ok';
      $('results').append(item);
      break;
    }
    case 'done':
      $('jobResult').textContent = (event.ok ? say('done') : say('failed')) + ' ' + event.text;
      $('jobResult').className = event.ok ? 'ok' : 'failed';
      $('question').hidden = true;
      $('cancelButton').hidden = true;
      // A burn takes its project along: the next one starts afresh.
      loadProject().catch((e) => notice(e.message));
      break;
    case 'line':
      $('details').textContent += event.text + '\n';
      break;
    }
  }

  // One stream for the session; the browser opens it again after a break and
  // the server goes on from the last event it had sent.
  function followEvents() {
    if (state.events) state.events.close();
    const source = new EventSource('/burn/api/events');
    source.onmessage = (message) => {
      try {
        onEvent(JSON.parse(message.data));
      } catch (e) {
        $('details').textContent += message.data + '\n';
      }
    };
    source.onerror = () => {
      // A closed stream is not opened again by the browser: the session may be gone.
      if (source.readyState === EventSource.CLOSED && state.events === source) {
        state.events = null;
        const again = () => setTimeout(() => state.token && !state.events && followEvents(), 2000);
        api('GET', 'session').then((session) => (session.loggedIn ? again() : showLogin(session.anonymousAllowed)), again);
      }
    };
    state.events = source;
  }

  async function cancelJob() {
    try {
      await api('POST', 'cancel', {job: state.job});
    } catch (e) {
      notice(e.message);
    }
  }

  // ---- Saved projects

  async function listSaved() {
    try {
      const answer = await api('GET', 'projects');
      const list = $('savedProjects');
      list.replaceChildren();
      for (const name of answer.projects || []) list.add(new Option(name, name));
    } catch (e) {
      notice(e.message);
    }
  }

  // The name is the project's from its start: it can change only while the project is empty.
  const renameProject = () => serially(async () => {
    if (state.entries.size) return;
    try {
      await api('POST', 'project', newProject(state.kind));
    } catch (e) {
      notice(e.message);
    }
  });

  async function saveProject() {
    try {
      await api('POST', 'projects/save');
      notice(say('saved', $('projectName').value.trim() || 'project'));
      await listSaved();
    } catch (e) {
      notice(e.message);
    }
  }

  const loadSaved = () => serially(async () => {
    const name = $('savedProjects').value;
    if (!name) return;
    stopUploads();
    try {
      await api('POST', 'projects/load', {name});
      $('projectName').value = name;
      state.entries.clear();
      await reloadProject();
      notice(say('loaded', name));
    } catch (e) {
      notice(e.message);
    }
  });

  // ---- Wiring

  $('loginForm').addEventListener('submit', (event) => {
    event.preventDefault();
    logIn($('user').value.trim(), $('password').value);
  });
  $('anonymousButton').addEventListener('click', () => logIn('', ''));
  $('logoutButton').addEventListener('click', logOut);
  for (const radio of document.querySelectorAll('input[name=kind]')) radio.addEventListener('change', () => changeKind(radio.value));
  $('filePicker').addEventListener('change', (event) => filesOfPicker(event.target));
  $('folderPicker').addEventListener('change', (event) => filesOfPicker(event.target));
  const zone = $('dropZone');
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', onDrop);
  $('medium').addEventListener('change', () => {
    const {refused, note} = judge([]);
    notice(refused || note);
  });
  $('burnButton').addEventListener('click', burn);
  $('cancelButton').addEventListener('click', cancelJob);
  $('projectName').addEventListener('change', renameProject);
  $('saveButton').addEventListener('click', saveProject);
  $('loadButton').addEventListener('click', loadSaved);
  start();
})();
