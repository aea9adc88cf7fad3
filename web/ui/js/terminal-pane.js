// One terminal session of the resident in an xterm: keys go to /term/send
// as raw bytes, output is read from /term/read (at once after input, then
// less and less often while the session is idle), and the pane's size is
// fitted to its box and sent to /term/resize. Ctrl+] leaves the terminal,
// since the terminal itself keeps Tab for the shell. A session that ended,
// or that went with a restarted resident, is said so once, reading stops,
// and the pane offers a new session (a button, or Enter in the terminal).
// Keys typed while a session opens wait and go to it once it is open.
import { watchResident, whenBack } from './resident.js';

const leaveKey = 'Ctrl+]';
const fastPoll = 30;
const slowestPoll = 1000;

let xtermLoad = null;

// xterm and its fit addon are UMD scripts: loaded once per page, from this
// origin, as classic scripts.
function loadXterm() {
  if (!xtermLoad) {
    const script = (src) => new Promise((resolve, reject) => {
      const node = document.createElement('script');
      node.src = src;
      node.onload = resolve;
      node.onerror = () => reject(new Error(`could not load ${src}`));
      document.head.append(node);
    });
    if (!document.querySelector('link[href="/ui/vendor/xterm/xterm.css"]')) {
      const link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = '/ui/vendor/xterm/xterm.css';
      document.head.append(link);
    }
    xtermLoad = script('/ui/vendor/xterm/xterm.js')
      .then(() => script('/ui/vendor/addon-fit/addon-fit.js'))
      .then(() => ({ Terminal: window.Terminal, FitAddon: window.FitAddon.FitAddon }));
  }
  return xtermLoad;
}

// Opens (no id) or attaches to (id) a session inside container. onId gets
// the session's id once known (again for each new session it opens).
// Returns { dispose(), focus(), get id() }.
export async function createTerminalPane(container, client, { id = '', cmd = '', onId = () => {}, label = 'Terminal' } = {}) {
  const { el } = client;
  const status = el('div', { class: 'mw-term-status', role: 'status', 'aria-live': 'polite' });
  const readerSwitch = el('input', { type: 'checkbox', id: `term-reader-${Math.random().toString(36).slice(2)}` });
  const botInput = el('input', { type: 'text', id: `${readerSwitch.id}-bot`, list: `${readerSwitch.id}-bots`,
                                 spellcheck: 'false', placeholder: 'bot name' });
  const botList = el('datalist', { id: `${readerSwitch.id}-bots` });
  const shareAnswer = el('div', { 'aria-live': 'polite' });
  const host = el('div', { class: 'mw-term-host' });
  const closeButton = el('button', { type: 'button', class: 'mw-quiet' }, 'Close session');
  const newButton = el('button', { type: 'button', hidden: true }, 'Open a new session');
  const footer = el('div', { class: 'mw-form mw-term-foot' }, status, newButton);
  const toolbar = el('div', { class: 'mw-form mw-term-bar' },
    el('span', { class: 'mw-note' }, `Press ${leaveKey} to leave the terminal.`),
    readerSwitch, el('label', { for: readerSwitch.id }, 'Screen-reader mode'),
    el('form', { class: 'mw-form', 'aria-label': 'Share this terminal with a bot', onsubmit: (event) => {
      event.preventDefault();
      share();
    } },
    el('label', { for: botInput.id }, 'Share with'), botInput, botList,
    el('button', { type: 'submit', class: 'mw-quiet' }, 'Share')),
    closeButton);
  container.replaceChildren(el('div', { class: 'mw-term' }, toolbar, shareAnswer, host, footer));

  let xterm;
  try {
    xterm = await loadXterm();
  } catch (error) {
    status.textContent = error.message;
    return { dispose() {}, focus() {}, id };
  }
  const term = new xterm.Terminal({
    cursorBlink: true, convertEol: false, scrollback: 5000, fontSize: 14, lineHeight: 1.15,
    fontFamily: 'ui-monospace, "DejaVu Sans Mono", "Liberation Mono", monospace',
    theme: { background: '#101318', foreground: '#e6e8ec' },
  });
  const fit = new xterm.FitAddon();
  term.loadAddon(fit);
  term.open(host);
  term.textarea?.setAttribute('aria-label', label);
  fit.fit();

  let disposed = false;
  let sessionId = id;
  let since = 0;
  let delay = fastPoll;
  let timer = 0;
  let reading = false;
  let sending = Promise.resolve();
  let waitingForMw = false;
  // The session is over (ended, or gone with the resident): nothing is
  // read or sent for it, and the pane offers a new one.
  let over = false;
  let opening = false;
  // Keys typed while opening is true, oldest first.
  let heldKeys = [];
  // The resident (its pid, from the hello of the event stream while it is
  // up) that holds the session: a restarted one numbers its sessions from
  // t1 again, so an old id may name somebody else's session there. Null
  // until a stream is up: the next hello names the holder.
  let streamPid = null;
  let holderPid = null;
  const stopWatch = watchResident(({ hello, streaming }) => {
    streamPid = streaming && hello ? hello.pid : null;
    if (streamPid === null || disposed) return;
    if (holderPid === null) holderPid = streamPid;
    else if (streamPid !== holderPid && sessionId && !over) sessionOver(`mw was restarted; session ${sessionId} ended with it`);
  });
  const stopBack = whenBack(() => {
    if (!waitingForMw || disposed || over) return;
    waitingForMw = false;
    say(`Session ${sessionId}: mw answers again.`);
    readNow();
  });

  const say = (text, isError = false) => {
    status.textContent = text;
    status.classList.toggle('mw-error', isError);
  };
  const fail = (result, what) => say(`${what}: ${client.failureSentence(result)}`, true);

  // Said once: the terminal and the status tell what happened and how to go on.
  function sessionOver(why) {
    if (over) return;
    over = true;
    clearTimeout(timer);
    term.write(`\r\n[${why}. Press Enter for a new session.]\r\n`);
    say(`${why}.`, true);
    newButton.hidden = false;
  }

  const read = async () => {
    if (disposed || reading || !sessionId || over) return;
    reading = true;
    clearTimeout(timer);
    const asked = sessionId;
    const result = await client.getJson(`/term/read?id=${encodeURIComponent(asked)}&since=${since}`);
    reading = false;
    if (disposed || over) return;
    // A new session opened while the old one's read was out: its own first
    // read was skipped for this one, so it is read now.
    if (asked !== sessionId) {
      read();
      return;
    }
    if (!result.ok) {
      if (result.status === 404) {
        sessionOver(`Session ${sessionId} is gone (mw no longer holds it)`);
        return;
      }
      fail(result, 'Reading the terminal failed');
      if (result.status === 403) return;
      // mw is not answering: reading goes on when it is back (a restarted
      // resident no longer holds the session, and says so then).
      if (result.status === 0) {
        waitingForMw = true;
        return;
      }
    } else {
      const data = String(result.data.data ?? '');
      since = Number(result.data.len) || since;
      if (data) {
        term.write(data);
        delay = fastPoll;
      } else {
        delay = Math.min(slowestPoll, Math.ceil(delay * 1.5));
      }
      if (result.data.alive === false) {
        sessionOver(`Session ${sessionId} has ended`);
        return;
      }
    }
    timer = setTimeout(read, delay);
  };
  const readNow = () => {
    delay = fastPoll;
    if (!reading) read();
  };

  // Keys go out one request after another, in the order typed.
  const sendKeys = (data) => {
    const path = `/term/send?id=${encodeURIComponent(sessionId)}&raw=1`;
    sending = sending.then(async () => {
      const result = await client.postJson(path, data);
      if (result.status === 404) sessionOver(`Session ${sessionId} is gone (mw no longer holds it)`);
      else if (!result.ok) fail(result, 'Typing into the terminal failed');
      readNow();
    });
  };
  term.onData((data) => {
    // Typed while a session is being opened (the first one, or the one
    // after Enter took the offer): held, and sent once it is open.
    if (opening) {
      heldKeys.push(data);
      return;
    }
    if (over) {
      if (data === '\r') openSession();
      return;
    }
    if (sessionId) sendKeys(data);
  });
  term.onResize(({ cols, rows }) => {
    if (!sessionId || over) return;
    client.postJson(`/term/resize?id=${encodeURIComponent(sessionId)}&cols=${cols}&rows=${rows}`, '');
  });
  term.attachCustomKeyEventHandler((event) => {
    if (event.type === 'keydown' && event.ctrlKey && !event.altKey && event.code === 'BracketRight') {
      event.preventDefault();
      closeButton.focus();
      return false;
    }
    return true;
  });
  readerSwitch.addEventListener('change', () => {
    term.options.screenReaderMode = readerSwitch.checked;
  });
  const observer = new ResizeObserver(() => {
    if (!disposed && host.clientWidth > 0) fit.fit();
  });
  observer.observe(host);

  async function share() {
    const bot = botInput.value.trim();
    if (!sessionId || !bot) return;
    const result = await client.postJson(`/term/share?id=${encodeURIComponent(sessionId)}&bot=${encodeURIComponent(bot)}`, '');
    if (result.ok) shareAnswer.replaceChildren(el('p', { class: 'mw-note' }, `Shared with ${result.data?.bot ?? bot}.`));
    else client.showAnswer(shareAnswer, result);
  }
  client.getJson('/console/bots').then((result) => {
    if (result.ok && Array.isArray(result.data?.bots)) {
      botList.replaceChildren(...result.data.bots.map((b) => el('option', { value: String(b.bot ?? '') })));
    }
  });

  closeButton.addEventListener('click', async () => {
    if (!sessionId || over) return;
    await client.postJson(`/term/close?id=${encodeURIComponent(sessionId)}`, '');
    readNow();
  });

  // A new session in this pane (the first one, or the one offered after
  // the last was over); true when it opened.
  async function openSession() {
    if (opening || disposed) return false;
    opening = true;
    const query = new URLSearchParams({ cols: String(term.cols), rows: String(term.rows) });
    if (cmd) query.set('cmd', cmd);
    const opened = await client.postJson(`/term/open?${query}`, '');
    opening = false;
    const typed = heldKeys;
    heldKeys = [];
    if (disposed) return false;
    if (!opened.ok || !opened.data?.id) {
      fail(opened, 'Opening a terminal failed');
      return false;
    }
    if (over) term.reset();
    sessionId = String(opened.data.id);
    holderPid = streamPid;
    since = 0;
    over = false;
    waitingForMw = false;
    newButton.hidden = true;
    onId(sessionId);
    say(`Session ${sessionId}.`);
    for (const data of typed) sendKeys(data);
    readNow();
    return true;
  }
  newButton.addEventListener('click', async () => {
    if (await openSession()) term.focus();
  });

  const dispose = () => {
    disposed = true;
    clearTimeout(timer);
    stopBack();
    stopWatch();
    observer.disconnect();
    term.dispose();
  };
  if (!sessionId) {
    if (!(await openSession())) return { dispose, focus() {}, id: '' };
  } else {
    // An attached session keeps the size it had; make it this pane's.
    client.postJson(`/term/resize?id=${encodeURIComponent(sessionId)}&cols=${term.cols}&rows=${term.rows}`, '');
    say(`Session ${sessionId}.`);
    read();
  }

  return {
    dispose,
    focus() {
      term.focus();
    },
    get id() {
      return sessionId;
    },
  };
}
