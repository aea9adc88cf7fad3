// One terminal session of the resident in an xterm: keys go to /term/send
// as raw bytes, output is read from /term/read (at once after input, then
// less and less often while the session is idle), and the pane's size is
// fitted to its box and sent to /term/resize. Ctrl+] leaves the terminal,
// since the terminal itself keeps Tab for the shell.
import { whenBack } from './resident.js';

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
// the session's id once known. Returns { dispose(), focus(), get id() }.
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
  container.replaceChildren(el('div', { class: 'mw-term' }, toolbar, shareAnswer, host, status));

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
  const stopBack = whenBack(() => {
    if (!waitingForMw || disposed) return;
    waitingForMw = false;
    say(`Session ${sessionId}: mw answers again.`);
    readNow();
  });

  const say = (text, isError = false) => {
    status.textContent = text;
    status.classList.toggle('mw-error', isError);
  };
  const fail = (result, what) => say(`${what}: ${client.failureSentence(result)}`, true);

  const read = async () => {
    if (disposed || reading || !sessionId) return;
    reading = true;
    clearTimeout(timer);
    const result = await client.getJson(`/term/read?id=${encodeURIComponent(sessionId)}&since=${since}`);
    reading = false;
    if (disposed) return;
    if (!result.ok) {
      fail(result, 'Reading the terminal failed');
      if (result.status === 404 || result.status === 403) return;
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
        term.write('\r\n[session ended]\r\n');
        say('The session has ended.');
        return;
      }
    }
    timer = setTimeout(read, delay);
  };
  const readNow = () => {
    delay = fastPoll;
    if (!reading) read();
  };

  term.onData((data) => {
    if (!sessionId) return;
    const path = `/term/send?id=${encodeURIComponent(sessionId)}&raw=1`;
    sending = sending.then(async () => {
      const result = await client.postJson(path, data);
      if (!result.ok) fail(result, 'Typing into the terminal failed');
      readNow();
    });
  });
  term.onResize(({ cols, rows }) => {
    if (!sessionId) return;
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
    if (!sessionId) return;
    await client.postJson(`/term/close?id=${encodeURIComponent(sessionId)}`, '');
    readNow();
  });

  if (!sessionId) {
    const query = new URLSearchParams({ cols: String(term.cols), rows: String(term.rows) });
    if (cmd) query.set('cmd', cmd);
    const opened = await client.postJson(`/term/open?${query}`, '');
    if (!opened.ok || !opened.data?.id) {
      fail(opened, 'Opening a terminal failed');
      return { dispose() { disposed = true; stopBack(); observer.disconnect(); term.dispose(); }, focus() {}, id: '' };
    }
    sessionId = String(opened.data.id);
    onId(sessionId);
  } else {
    // An attached session keeps the size it had; make it this pane's.
    client.postJson(`/term/resize?id=${encodeURIComponent(sessionId)}&cols=${term.cols}&rows=${term.rows}`, '');
  }
  say(`Session ${sessionId}.`);
  read();

  return {
    dispose() {
      disposed = true;
      clearTimeout(timer);
      stopBack();
      observer.disconnect();
      term.dispose();
    },
    focus() {
      term.focus();
    },
    get id() {
      return sessionId;
    },
  };
}
