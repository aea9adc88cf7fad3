// Version control: the enrolled folders, a folder picker to enrol one, the
// files of a folder with their histories, diffs and old versions, the
// newest changes, and the emits that wait for a person's approval. Folders,
// paths and version numbers go to the /vc/ views as values, so any name a
// store holds works; names, contents and replies are shown as text only.
// What is on show follows the store live (the resident's event stream)
// and reloads by itself when mw answers again after an outage. Approving
// goes only through /vc/emit, after a preview of what it will write.

import { chosenName, holdsDirection, nameProblem, visibleName } from '../names.js';
import { onResidentEvent, residentHello, whenBack } from '../resident.js';
import { remoteTable } from '../remote_table.js';
import { pagedTable, problemNote, section } from '../view_parts.js';
import { diffRows } from './diff_rows.js';
import { compareLists } from './vc_compare.js';
import { directionWarning, versionWindow } from './vc_content.js';

// Lines a folded diff reveals per click of a fold.
const revealLines = 1000;

export function formatBytes(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

// replaceChildren with the absent (null, false) children left out.
const put = (box, ...children) => box.replaceChildren(...children.filter((child) => child !== null && child !== false));

const plural = (n, one, many = `${one}s`) => `${Number(n).toLocaleString('en')} ${n === 1 ? one : many}`;

// Runs fn once soon after the last of a burst of calls, and at most about
// once a second while the burst lasts (a folder of 20,000 files being
// deleted sends an event per file).
function throttled(fn, quiet = 250, gap = 1000) {
  let timer = 0;
  let last = 0;
  return () => {
    if (timer) return;
    const wait = Math.max(quiet, last + gap - Date.now());
    timer = setTimeout(() => {
      timer = 0;
      last = Date.now();
      fn();
    }, wait);
  };
}

// Runs fn with at most one call in flight: calls made while one runs are
// made once, after it ends, with the arguments of the last of them. The
// resident holds some answers until its stores have loaded; a page that
// asked again on every event of the load would have a pile of asks held,
// each run in turn once the load ends, ahead of the ones the person waits
// for.
function oneAtATime(fn) {
  let running = null;
  let next = null;
  let nextArgs = [];
  const run = (args) => {
    running = Promise.resolve().then(() => fn(...args)).finally(() => { running = null; });
    return running;
  };
  return (...args) => {
    if (!running) return run(args);
    nextArgs = args;
    next ??= running.catch(() => {}).then(() => {
      next = null;
      return run(nextArgs);
    });
    return next;
  };
}

export function mount(container, ctx) {
  const { client } = ctx;
  const { el, getJson, postJson, showAnswer, failureSentence } = client;
  const stops = [];

  // The parts of a title: a path among them is a part of its own, so el()
  // isolates it; it is drawn as visibleName draws names.
  const heading = (parts, id) => el('h3', { id, tabindex: '-1', class: 'mw-subhead' }, parts);
  const enrolledBox = el('div', { 'aria-live': 'polite' });
  const pickerBox = el('div');
  const enrolReport = el('div', { 'aria-live': 'polite' });
  const filesBox = el('div', {}, el('p', { class: 'mw-note' }, 'Choose Files beside an enrolled folder.'));
  const historyBox = el('div', {}, el('p', { class: 'mw-note' }, 'Choose History beside a file.'));
  const viewBox = el('div', {}, el('p', { class: 'mw-note' }, 'Open a version or compare two.'));
  const pendingBox = el('div', { 'aria-live': 'polite' });
  const previewBox = el('div', { id: 'vc-preview' });
  const approveReport = el('div', { 'aria-live': 'polite' });
  const recentBox = el('div');
  const statusBox = el('div');
  const busyNote = (box, text) => box.replaceChildren(el('p', { class: 'mw-note mw-busy', role: 'status' }, text));

  // What is on show, so live events and a return after an outage redraw it.
  const shown = { folder: '', root: '', sub: '', file: null, content: null };

  // ---- enrolled folders ----------------------------------------------------
  async function loadEnrolled() {
    const result = await getJson('/vc/list');
    if (!result.ok || !Array.isArray(result.data?.dirs)) {
      showAnswer(enrolledBox, result);
      return;
    }
    if (result.data.dirs.length === 0) {
      enrolledBox.replaceChildren(el('p', { class: 'mw-note' }, 'No folder is enrolled yet. Pick one below.'));
      return;
    }
    enrolledBox.replaceChildren(el('ul', { class: 'mw-list' }, ...result.data.dirs.map((entry) => {
      const cut = entry.indexOf(' :: ');
      const folder = cut < 0 ? entry : entry.slice(0, cut);
      const policy = cut < 0 ? '' : entry.slice(cut + 4);
      return el('li', { class: 'mw-row' },
        el('span', { class: 'mw-path' }, folder),
        policy ? el('span', { class: 'mw-muted' }, policy) : null,
        el('span', { class: 'mw-actions' },
          el('button', { type: 'button', 'aria-label': `Files of ${folder}`, onclick: () => showFiles(folder) }, 'Files'),
          el('button', { type: 'button', class: 'mw-quiet', 'aria-label': `Unenrol ${folder}`,
                         onclick: () => unenrol(folder) }, 'Unenrol')));
    })));
  }

  async function unenrol(folder) {
    const result = await postJson(`/vc/unenroll?dir=${encodeURIComponent(folder)}`, '');
    if (result.ok) {
      enrolReport.replaceChildren(el('p', { class: 'mw-note', role: 'status' },
        `Removed ${plural(result.data?.removed ?? 0, 'entry', 'entries')} for ${folder}: ${result.data?.note ?? ''}.`));
    } else {
      showAnswer(enrolReport, result);
    }
    await loadEnrolled();
  }

  // ---- folder picker -------------------------------------------------------
  const pathInput = el('input', { type: 'text', id: 'vc-picker-path', autocomplete: 'off', spellcheck: 'false' });
  let pickerAt = '';
  async function browse(path) {
    const result = await getJson(`/vc/dirs${path ? `?path=${encodeURIComponent(path)}` : ''}`);
    if (!result.ok || !Array.isArray(result.data?.dirs)) {
      showAnswer(pickerBox, result);
      return;
    }
    const here = result.data.path;
    pickerAt = here;
    pathInput.value = here;
    const join = (name) => (here.endsWith('/') ? here + name : `${here}/${name}`);
    put(pickerBox,
      el('p', { class: 'mw-picker-here' }, 'In ', el('span', { class: 'mw-path' }, here)),
      el('div', { class: 'mw-form' },
        result.data.parent ? el('button', { type: 'button', class: 'mw-quiet', onclick: () => browse(result.data.parent) },
                                '↑ Up') : null,
        el('button', { type: 'button', id: 'vc-enrol-here', onclick: () => enrol(here) }, 'Enrol this folder')),
      result.data.dirs.length === 0
        ? el('p', { class: 'mw-note' }, 'No sub-folders here.')
        : el('ul', { class: 'mw-picker', 'aria-label': `Folders in ${here}` }, ...result.data.dirs.map((name) =>
          el('li', {}, el('button', { type: 'button', class: 'mw-quiet mw-folder', onclick: () => browse(join(name)) },
                          visibleName(name))))));
  }

  async function enrol(folder) {
    busyNote(enrolReport, `Enrolling ${folder}: mw reads every file of it once…`);
    const result = await postJson(`/vc/add?dir=${encodeURIComponent(folder)}`, '');
    if (result.data && typeof result.data.report === 'string') {
      put(enrolReport,
        el('p', { class: result.ok ? 'mw-note mw-ok' : 'mw-note mw-error', role: 'status' },
           result.ok ? `Enrolled ${folder}.` : `Not enrolled: ${failureSentence(result)}`),
        result.ok ? el('pre', { class: 'mw-answer mw-small' }, result.data.report) : null);
    } else {
      showAnswer(enrolReport, result);
    }
    await Promise.all([loadEnrolled(), loadRecent()]);
  }

  // ---- files ---------------------------------------------------------------
  // The resident pages and filters the list: the page asks for the rows it
  // shows, so a folder of any size opens as quickly as a small one.
  let filesTable = null;
  // While mw loads its stores after a start, the list shows what is loaded
  // and says the rest is coming; it is asked again, a moment after each
  // answer, until one says the load is over. No answer at all or a server
  // error meanwhile (a resident busy loading or starting) does not end the
  // asking; the route's own refusal does.
  let loadingTimer = 0;
  let loadingSeen = false;
  stops.push(() => clearTimeout(loadingTimer));
  const askAgainWhileLoading = (folder) => {
    clearTimeout(loadingTimer);
    loadingTimer = loadingSeen ? setTimeout(() => {
      loadingTimer = 0;
      if (shown.folder === folder) showFiles(folder, { quiet: true });
    }, 250) : 0;
  };
  async function showFiles(folder, { quiet = false } = {}) {
    const changed = folder !== shown.folder;
    shown.folder = folder;
    if (changed) loadingSeen = false;
    if (filesTable && !changed && filesBox.contains(filesTable.node)) {
      await filesTable.refresh();
      return;
    }
    if (changed || !quiet) busyNote(filesBox, `Reading the files of ${folder}…`);
    const where = { root: '', sub: '' };
    const countNote = el('span');
    const shortKey = (key) => (where.sub ? key.slice(where.sub.length + 1) : key);
    const table = remoteTable({
      caption: `Files of ${visibleName(folder)}`,
      label: 'Filter files',
      fetchPage: async ({ offset, limit, filter }) => {
        const query = new URLSearchParams({ dir: folder, offset: String(offset), limit: String(limit) });
        if (filter) query.set('filter', filter);
        const result = await getJson(`/vc/files?${query}`);
        if (!result.ok || !Array.isArray(result.data?.files)) {
          if (folder === shown.folder) {
            loadingSeen &&= result.status === 0 || result.status >= 500;
            askAgainWhileLoading(folder);
          }
          return { ok: false, sentence: failureSentence(result), result };
        }
        const { root, sub, files, matched, total, loading } = result.data;
        Object.assign(where, { root, sub });
        if (folder === shown.folder) Object.assign(shown, { root, sub });
        countNote.textContent = loading
          ? `${plural(total, 'versioned file')} so far (mw is still loading its stores)`
          : plural(total, 'versioned file');
        if (folder === shown.folder) {
          loadingSeen = loading === true;
          askAgainWhileLoading(folder);
        }
        return { ok: true, rows: files, matched, total };
      },
      columns: [
        { title: 'File', cell: (file) => el('span', { class: 'mw-path' }, shortKey(file.key)) },
        { title: 'Version', cell: (file) => `v${file.v}` },
        { title: 'State', cell: (file) => (file.deleted ? 'deleted' : 'live') },
        { title: 'Size', cell: (file) => (file.deleted ? '' : formatBytes(file.size)) },
        { title: 'History', cell: (file) => el('button', {
          type: 'button', class: 'mw-quiet', 'aria-label': `History of ${shortKey(file.key)}`,
          onclick: () => showHistory(`${where.root}/${file.key}`, { key: file.key, root: where.root }),
        }, 'History') },
      ],
    });
    const first = await table.refresh();
    if (folder !== shown.folder) return;
    if (!first.ok) {
      filesTable = null;
      showAnswer(filesBox, first.result);
      return;
    }
    filesTable = table;
    filesBox.replaceChildren(el('p', { class: 'mw-note' }, countNote, ' in ', el('span', { class: 'mw-path' }, folder)),
                             table.node);
  }

  // ---- history -------------------------------------------------------------
  // The history on show, redrawn in place as the file gains versions: its
  // table keeps its page and filter, the Compare lists their choices.
  let historyView = null;
  async function showHistory(path, where = {}, { quiet = false } = {}) {
    const changed = path !== shown.file?.path;
    shown.file = { path, key: where.key ?? '', root: where.root ?? '', newest: 0 };
    if (changed) {
      shown.content = null;
      viewBox.replaceChildren(el('p', { class: 'mw-note' }, 'Open a version or compare two.'));
    }
    if (!quiet) busyNote(historyBox, `Reading the history of ${path}…`);
    const result = await getJson(`/vc/log?path=${encodeURIComponent(path)}`);
    if (path !== shown.file?.path) return;
    if (!result.ok || !Array.isArray(result.data?.versions)) {
      historyView = null;
      showAnswer(historyBox, result);
      return;
    }
    const { versions, key, root } = result.data;
    Object.assign(shown.file, { key, root, newest: versions.length ? versions[versions.length - 1].v : 0 });
    const rows = versions.slice().reverse();
    const noHistory = result.data.keepsHistory ? '' : 'This store keeps no version history (cache write-through mode).';
    if (!changed && historyView?.path === path && historyBox.contains(historyView.table.node)) {
      historyView.table.setRows(rows);
      historyView.compare.setVersions(versions, false);
      historyView.note.textContent = noHistory;
      historyView.note.hidden = !noHistory;
      return;
    }
    const table = pagedTable({
      caption: `Versions of ${visibleName(path)}`,
      label: 'Filter versions',
      rows,
      filterText: (v) => `v${v.v} ${v.author} ${v.time}`,
      columns: [
        { title: 'Version', cell: (v) => `v${v.v}` },
        { title: 'Author', cell: (v) => el('span', { class: 'mw-who' }, v.author) },
        { title: 'Time', cell: (v) => v.time || 'unknown' },
        { title: 'Size', cell: (v) => (v.deleted ? 'deleted' : formatBytes(v.size)) },
        { title: 'Content', cell: (v) => (v.deleted ? '' : el('button', {
          type: 'button', class: 'mw-quiet', 'aria-label': `Open v${v.v} of ${path}`,
          onclick: () => openVersion(path, v.v),
        }, 'Open')) },
      ],
    });
    const compare = compareLists(el, (a, b) => diff(path, a, b));
    compare.setVersions(versions, true);
    const note = el('p', { class: 'mw-note', hidden: !noHistory }, noHistory);
    historyView = { path, table, compare, note };
    const title = heading(['History of ', visibleName(path)], 'vc-history-title');
    put(historyBox, title, note, table.node, compare.node);
    if (changed) {
      title.scrollIntoView({ block: 'start' });
      title.focus({ preventScroll: true });
    }
  }

  // ---- content and differences ----------------------------------------------
  async function openVersion(path, version, { quiet = false } = {}) {
    shown.content = { kind: 'open', path, version };
    if (!quiet) busyNote(viewBox, `Reading v${version} of ${path}…`);
    const opened = await versionWindow(path, version);
    if (shown.content?.kind !== 'open' || shown.content.path !== path || shown.content.version !== version) return;
    if (!opened.ok) {
      showAnswer(viewBox, opened.result);
      return;
    }
    const { size, binary } = opened.data;
    put(viewBox,
      heading([`v${version} of `, visibleName(path), ` (${formatBytes(size)})`], 'vc-content-title'),
      binary ? el('p', { class: 'mw-note' }, 'This version holds binary data; it is shown as text below, zero bytes and all.') : null,
      opened.node);
  }

  async function diff(path, a, b, { quiet = false } = {}) {
    const followsNewest = Number(b) === shown.file?.newest;
    shown.content = { kind: 'diff', path, a: Number(a), b: Number(b), followsNewest };
    if (!quiet) busyNote(viewBox, `Comparing v${a} with v${b} of ${path}…`);
    const result = await getJson(`/vc/diff?${new URLSearchParams({ path, a: String(a), b: String(b) })}`);
    if (shown.content?.kind !== 'diff' || shown.content.path !== path) return;
    if (!result.ok || !Array.isArray(result.data?.hunks)) {
      showAnswer(viewBox, result);
      return;
    }
    put(viewBox, ...foldedDiff(path, result.data));
  }

  function foldedDiff(path, data) {
    const { va, vb, hunks, aLines, bLines, binary, truncated, coarse } = data;
    const title = heading([`v${va} → v${vb} of `, visibleName(path)], 'vc-diff-title');
    if (binary) return [title, el('p', { class: 'mw-note' }, `Binary content: ${formatBytes(data.sizeA)} against ${formatBytes(data.sizeB)}; no line diff.`)];
    if (hunks.length === 0) return [title, el('p', { class: 'mw-note' }, `v${va} and v${vb} hold the same ${plural(bLines, 'line')}.`)];
    const changed = hunks.reduce((n, hunk) => n + hunk.lines.filter((line) => line[0] !== ' ').length, 0);
    const box = diffRows({ el, getJson, failureSentence, plural }, path, data,
                         { label: `Differences between v${va} and v${vb}`, revealLines });
    return [title,
      el('p', { class: 'mw-note' }, `${plural(changed, 'changed line')} in ${plural(hunks.length, 'place')}${truncated ? ' shown' : ''}; ` +
         `${plural(aLines, 'line')} in v${va}, ${plural(bLines, 'line')} in v${vb}. Unchanged stretches are folded.`),
      truncated ? el('p', { class: 'mw-note' }, 'Only the first changes are shown: open the versions to read them whole.') : null,
      coarse ? el('p', { class: 'mw-note' }, 'The versions are too unlike to pair their lines up in reasonable time: ' +
                  'some unchanged lines show as removed and added again.') : null,
      hunks.some((hunk) => hunk.lines.some(holdsDirection)) ? directionWarning() : null,
      box];
  }

  // ---- newest changes and watch state ---------------------------------------
  const loadRecent = oneAtATime(async () => {
    const result = await getJson('/vc/changes?limit=25');
    if (!result.ok || !Array.isArray(result.data?.changes)) {
      showAnswer(recentBox, result);
      statusBox.replaceChildren();
      return;
    }
    const rows = result.data.changes;
    recentBox.replaceChildren(rows.length === 0 ? el('p', { class: 'mw-note' }, 'No change recorded yet.')
      : el('ul', { class: 'mw-rows', id: 'vc-recent' }, ...rows.map((row) => el('li', {},
        el('span', { class: 'mw-time' }, String(row.ts ?? '')),
        el('span', { class: 'mw-kind' }, String(row.op ?? '')),
        el('span', { class: 'mw-path' }, `${row.store ?? ''}${row.store ? ' : ' : ''}${row.path ?? ''}`),
        ` v${row.new ?? '?'} by `, el('span', { class: 'mw-who' }, String(row.seat ?? ''))))));
    const dirs = Array.isArray(result.data.dirs) ? result.data.dirs : [];
    statusBox.replaceChildren(dirs.length === 0 ? '' : el('ul', { class: 'mw-list' }, ...dirs.map((d) => el('li', {},
      el('span', { class: 'mw-path' }, String(d.dir)),
      ` — ${d.status === 'syncing' ? 'taking in changes' : 'in step with the disk'}, ` +
      `watching by ${d.watch ?? 'unknown means'}`))));
  });

  // ---- emits waiting for approval -------------------------------------------
  let lastPending = null;
  // A forced redraw asked while a read is in flight is owed by the next.
  let pendingForced = false;
  const pendingOnce = oneAtATime(() => {
    const force = pendingForced;
    pendingForced = false;
    return readPending({ force });
  });
  const loadPending = ({ force = false } = {}) => {
    pendingForced ||= force;
    return pendingOnce();
  };
  async function readPending({ force = false } = {}) {
    const result = await getJson('/vc/pending');
    // Redrawn only when the list changed, so a destination being typed stays.
    if (!force && result.text === lastPending) return;
    lastPending = result.text;
    if (!result.ok || !Array.isArray(result.data?.pending)) {
      showAnswer(pendingBox, result);
      return;
    }
    if (result.data.pending.length === 0) {
      pendingBox.replaceChildren(el('p', { class: 'mw-note' }, 'No emit waits for approval.'));
      return;
    }
    pendingBox.replaceChildren(el('ul', { class: 'mw-list mw-emits' }, ...result.data.pending.map((emit) => {
      const destId = `vc-dest-${emit.id}`;
      const dest = el('input', { type: 'text', id: destId, placeholder: '/absolute/new/folder', autocomplete: 'off',
                                 spellcheck: 'false' });
      return el('li', { class: 'mw-emit' },
        el('p', {}, el('strong', {}, `#${emit.id}`), ' from ', el('span', { class: 'mw-who' }, String(emit.who)), ': ',
           el('span', { class: 'mw-path' }, String(emit.subrel)), ` as of ${emit.asof || 'the latest state'}`),
        el('p', { class: 'mw-muted' }, String(emit.desc)),
        el('div', { class: 'mw-form' },
          el('button', { type: 'button', 'aria-label': `Review A: over current files (#${emit.id})`,
                         onclick: () => review(emit, 'A') }, 'Review A: over current files'),
          el('label', { for: destId }, 'or into'), dest,
          el('button', { type: 'button', 'aria-label': `Review B: to new folder (#${emit.id})`,
                         onclick: () => review(emit, 'B', dest.value.trim()) }, 'Review B: to new folder')));
    })));
  }

  // What approving would write, file by file, and a confirmation that
  // records the approving person's name.
  async function review(emit, mode, dest = '') {
    approveReport.replaceChildren();
    if (mode === 'B' && !dest.startsWith('/')) {
      previewBox.replaceChildren(problemNote('Mode B needs the absolute path of a folder to write into.'));
      return;
    }
    const query = new URLSearchParams({ id: String(emit.id), mode });
    if (mode === 'B') query.set('dest', dest);
    busyNote(previewBox, `Working out what #${emit.id} would write…`);
    const result = await getJson(`/vc/preview?${query}`);
    if (!result.ok || !Array.isArray(result.data?.files)) {
      showAnswer(previewBox, result);
      return;
    }
    const plan = result.data;
    const c = plan.counts;
    const summary = mode === 'A'
      ? `Approving #${emit.id} puts ${plural(c.write, 'file')} back as new versions in ${plan.root}` +
        `${c.delete ? `, deletes ${plural(c.delete, 'file')}` : ''}; ${plural(c.unchanged, 'file')} already ` +
        `${c.unchanged === 1 ? 'matches' : 'match'}` +
        `${c.notYet ? `, ${plural(c.notYet, 'file')} did not exist yet and stay` : ''}.`
      : `Approving #${emit.id} writes ${plural(c.write, 'file')} into ${plan.dest}` +
        `${plan.files.some((f) => f.exists) ? `, replacing ${plural(plan.files.filter((f) => f.exists).length, 'file')} already there` : ''}` +
        '; the store is not changed.';
    const unreadable = c.unreadable
      ? ` ${plural(c.unreadable, 'file')} cannot be carried out: the wanted version's copy on disk cannot be read.`
      : '';
    const what = (file) => {
      if (file.action === 'write' && mode === 'A') return `v${file.from} over v${file.now}${file.deletedNow ? ' (deleted now: restored)' : ''}`;
      if (file.action === 'write') return `v${file.from}${file.exists ? `, replacing ${formatBytes(file.existingSize)} on disk` : ', new file'}`;
      if (file.action === 'delete') return `deleted (it did not exist then), now v${file.now}`;
      if (file.action === 'not-yet') return 'left alone: it did not exist then';
      if (file.action === 'unchanged') return `unchanged: already v${file.from}'s content`;
      if (file.action === 'unreadable') return `fails: v${file.from}'s copy on disk cannot be read`;
      return 'nothing to write';
    };
    const table = pagedTable({
      caption: `Files approving #${emit.id} touches`,
      label: 'Filter files',
      rows: plan.files,
      filterText: (file) => `${file.key} ${file.action}`,
      columns: [
        { title: mode === 'A' ? `File in ${plan.root}` : 'Written to',
          cell: (file) => el('span', { class: 'mw-path' }, mode === 'A' ? file.key : file.target || file.key) },
        { title: 'Action', cell: (file) => el('span', { class: `mw-act mw-act-${file.action}` }, file.action) },
        { title: 'What it overwrites', cell: what },
      ],
    });
    const nameInput = el('input', { type: 'text', id: 'vc-approver', autocomplete: 'nickname', maxlength: '32',
                                    spellcheck: 'false', value: chosenName() || ctx.name || 'web' });
    const confirmApproval = async (event) => {
      event.preventDefault();
      const by = nameInput.value.trim();
      const problem = nameProblem(by);
      if (problem) {
        approveReport.replaceChildren(problemNote(`The approver's name: ${problem}.`));
        nameInput.focus();
        return;
      }
      await approve(emit.id, mode, dest, by);
    };
    const title = heading(`Review emit #${emit.id}, mode ${mode}`, 'vc-preview-title');
    previewBox.replaceChildren(el('div', { class: 'mw-preview', role: 'group', 'aria-labelledby': 'vc-preview-title' },
      title,
      el('p', {}, summary + unreadable),
      table.node,
      el('form', { class: 'mw-form', onsubmit: confirmApproval },
        el('label', { for: 'vc-approver' }, mode === 'A' ? 'New versions recorded as' : 'Approved by'), nameInput,
        el('button', { type: 'submit', id: 'vc-approve' }, `Approve #${emit.id} (${mode})`),
        el('button', { type: 'button', class: 'mw-quiet', onclick: () => previewBox.replaceChildren() }, 'Cancel'))));
    title.focus();
  }

  async function approve(id, mode, dest, by) {
    const query = new URLSearchParams({ id: String(id), mode, by });
    if (mode === 'B') query.set('dest', dest);
    const result = await postJson(`/vc/emit?${query}`, '');
    if (result.data && typeof result.data.report === 'string') {
      approveReport.replaceChildren(el('p', { class: result.ok ? 'mw-note mw-ok' : 'mw-note mw-error', role: 'status' },
                                       result.ok ? result.data.report : failureSentence(result)));
      if (result.ok) previewBox.replaceChildren();
    } else {
      showAnswer(approveReport, result);
    }
    await Promise.all([loadPending({ force: true }), loadRecent()]);
  }

  const dataRootNote = el('p', { class: 'mw-note mw-small-note' });
  const nameDataRoot = () => {
    const hello = residentHello();
    dataRootNote.textContent = hello?.dataRoot
      ? `mw keeps the history of every enrolled folder under ${hello.dataRoot}; the folders themselves stay as they are.`
      : '';
  };

  container.append(el('div', { class: 'mw-view mw-vc' },
    el('div', { class: 'mw-columns' },
      el('div', {},
        section('Emits waiting for approval', pendingBox, previewBox, approveReport,
          el('button', { type: 'button', class: 'mw-quiet', onclick: () => loadPending({ force: true }) }, 'Refresh emits')),
        section('Enrolled folders', enrolledBox, enrolReport, dataRootNote),
        section('Enrol a folder',
          el('form', { class: 'mw-form', onsubmit: (event) => {
            event.preventDefault();
            return browse(pathInput.value.trim());
          } },
          el('label', { for: 'vc-picker-path' }, 'Folder'), pathInput,
          el('button', { type: 'submit', class: 'mw-quiet' }, 'Go')),
          pickerBox)),
      el('div', {},
        section('Files', filesBox),
        section('History', historyBox),
        section('Content and differences', viewBox),
        section('Newest changes', recentBox, statusBox,
          el('button', { type: 'button', class: 'mw-quiet', id: 'vc-refresh-recent', onclick: loadRecent },
             'Refresh changes'))))));

  // Everything on show, again: after an outage, and on request.
  const reloadShown = () => Promise.all([
    loadEnrolled(), browse(pickerAt), loadPending({ force: true }), loadRecent(),
    shown.folder ? showFiles(shown.folder, { quiet: true }) : null,
    shown.file ? showHistory(shown.file.path, shown.file, { quiet: true }) : null,
    redrawContent(),
  ]);
  const redrawContent = () => {
    const content = shown.content;
    if (content?.kind === 'diff') {
      return diff(content.path, content.a, content.followsNewest ? shown.file?.newest ?? content.b : content.b, { quiet: true });
    }
    if (content?.kind === 'open') return openVersion(content.path, content.version, { quiet: true });
    return null;
  };

  // Live: the store's events redraw what they touch. Keys are store paths
  // and an edit's event names no store, so a change to the same key in
  // another store redraws too; that costs a read, never a wrong picture.
  // A delete or a restore names its store: the file's row changes at once,
  // then what is on show is read again as for an edit.
  const stateEvents = new Set(['file_delete', 'file_restore']);
  const files = throttled(oneAtATime(() => shown.folder && showFiles(shown.folder, { quiet: true })));
  const redrawHistory = oneAtATime(async () => {
    if (!shown.file) return;
    await showHistory(shown.file.path, shown.file, { quiet: true });
    if (shown.content?.kind === 'diff' && shown.content.followsNewest) await redrawContent();
  });
  const history = throttled(redrawHistory);
  // One file's deletes and restores come one at a time (each undoes the
  // last), so its history needs no gap between their redraws.
  const historyState = throttled(redrawHistory, 50, 0);
  const recent = throttled(loadRecent);
  const below = (key) => !shown.sub || key === shown.sub || key.startsWith(`${shown.sub}/`);
  // Deletes and restores come an event per file (deleting a folder of
  // 20,000 files sends 20,000): the page of rows on show is asked for again
  // once a batch, a moment after the first.
  let marksTimer = 0;
  const markRow = (event) => {
    if (!filesTable || String(event.dir) !== shown.root || marksTimer) return;
    marksTimer = setTimeout(() => {
      marksTimer = 0;
      filesTable?.refresh();
    }, 50);
  };
  stops.push(() => clearTimeout(marksTimer));
  stops.push(onResidentEvent((event) => {
    const state = stateEvents.has(event?.type);
    if (event?.type === 'file_edit' || state) {
      recent();
      if (state) markRow(event);
      else if (shown.folder && below(String(event.path))) files();
      if (shown.file && String(event.path) === shown.file.key) (state ? historyState : history)();
    } else if (event?.type === 'vc_ingest') {
      recent();
      if (shown.folder && String(event.dir) === shown.root) files();
    }
  }));
  stops.push(whenBack(() => {
    nameDataRoot();
    reloadShown();
  }));

  nameDataRoot();
  loadEnrolled();
  browse('');
  loadPending();
  loadRecent();
  // Emits are filed by command lines, which send no event: looked at again
  // when the person comes back to the page, and on request.
  const onFocus = () => loadPending();
  window.addEventListener('focus', onFocus);
  stops.push(() => window.removeEventListener('focus', onFocus));
  return {
    reload: reloadShown,
    unmount: () => stops.forEach((stop) => stop()),
  };
}
