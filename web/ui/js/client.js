// The one client module of every page: same-origin requests to the
// resident (each carrying the page key: page_key.js), the command line
// door, the chat WebSocket, and the DOM helpers that keep outside text as
// text.
//
// Everything the resident or a peer sends (chat lines, file names, replies)
// reaches the page through el(), ansiNodes() or showAnswer(): text nodes
// only, never HTML, so a peer's "<img onerror>" stays letters on a page that
// can run commands.

import { chosenName, directionPieces, nameProblem, rememberName, visibleName } from './names.js';
import { checkPageKey, isStaleKeyRefusal, keyAnswered, openSocket, pageKeyHeaders } from './page_key.js';
import { reportReach, residentName, whenBack } from './resident.js';

// A page framed by another site shows nothing: every answer forbids framing
// by its headers, and should a browser ignore them, base.css hides the page
// until this module has seen it is the top window, so a framed page is never
// drawn at all.
const framed = (() => {
  try {
    return window.top !== window.self;
  } catch {
    return true;
  }
})();
if (framed) {
  // The page stays whole for its own scripts but is never drawn, and every
  // request and the chat refuse to start.
  document.documentElement.style.display = 'none';
} else {
  document.documentElement.classList.add('mw-top');
}

// ---- requests --------------------------------------------------------------

// Only paths of this origin: an absolute URL or "//host" would leave it.
function sameOriginPath(path) {
  if (typeof path !== 'string' || !path.startsWith('/') || path.startsWith('//')) {
    throw new Error(`not a path of this resident: ${path}`);
  }
  return path;
}

// GET paths the resident's route table does not hold ("not found") or that
// say they are not in this build: asked once, then answered from here until
// mw answers again after an outage (it may be a newer build by then), so a
// view of a later issue's route says so once instead of polling a refusal.
const unavailable = new Map();
whenBack(() => unavailable.clear());

function routeOf(path) {
  const cut = path.search(/[?#]/);
  return cut < 0 ? path : path.slice(0, cut);
}

function isUnavailable(status, text, data) {
  if (status === 404 && text === 'not found') return true;
  return status === 503 && typeof data?.error === 'string' && /not available in this build/.test(data.error);
}

async function request(path, init) {
  if (framed) return { ok: false, status: 0, data: null, text: 'this page is shown inside another site' };
  const route = routeOf(sameOriginPath(path));
  if (init?.method === 'GET' && unavailable.has(route)) return unavailable.get(route);
  let response;
  let text;
  try {
    response = await fetch(path, { credentials: 'same-origin', cache: 'no-store', ...init,
                                   headers: { ...pageKeyHeaders(), ...init?.headers } });
    text = await response.text();
  } catch {
    reportReach(false);
    return { ok: false, status: 0, data: null, text: `${residentName()} is not answering; this page reconnects by itself` };
  }
  reportReach(true);
  let data = null;
  try {
    data = JSON.parse(text);
  } catch {
    data = null;
  }
  keyAnswered(isStaleKeyRefusal(response.status, data));
  // A 200 whose JSON says {"ok":false} is a failure too.
  const ok = response.ok && !(data && typeof data === 'object' && data.ok === false);
  const result = { ok, status: response.status, data, text, route };
  if (isUnavailable(response.status, text, data)) {
    result.unavailable = true;
    if (init?.method === 'GET') unavailable.set(route, result);
  }
  return result;
}

export function getJson(path) {
  return request(path, { method: 'GET' });
}

export function postJson(path, body) {
  const isText = typeof body === 'string';
  return request(path, {
    method: 'POST',
    headers: { 'Content-Type': isText ? 'text/plain; charset=utf-8' : 'application/json' },
    body: isText ? body : JSON.stringify(body ?? {}),
  });
}

// ---- the command line door -------------------------------------------------

// Runs one command line as the person's chosen name (or "web" before one is
// chosen). The reply text is the resident's, unchanged.
export async function execLine(line) {
  if (typeof line !== 'string' || line.trim() === '') return { ok: false, status: 0, text: 'ERROR: empty command' };
  if (/[\r\n\0]/.test(line)) return { ok: false, status: 0, text: 'ERROR: a command is one line' };
  const caller = chosenName() || 'web';
  const result = await postJson(`/console/exec?bot=${encodeURIComponent(caller)}`, line);
  let text = result.text;
  if (result.data && typeof result.data === 'object') {
    text = typeof result.data.out === 'string' ? result.data.out : (result.data.error ?? result.text);
  }
  const ok = result.ok && !/^ERROR\b/.test(text);
  return { ok, status: result.status, text };
}

// ---- DOM -------------------------------------------------------------------

const plainAttributes = new Set([
  'id', 'type', 'title', 'value', 'role', 'name', 'placeholder', 'for', 'tabindex', 'autocomplete', 'spellcheck',
  'min', 'max', 'step', 'rows', 'cols', 'maxlength', 'size', 'lang', 'dir', 'width', 'height', 'alt', 'colspan', 'list',
  'scope', 'rel',
]);
const flagAttributes = new Set(['disabled', 'checked', 'hidden', 'readonly', 'required', 'selected', 'open', 'multiple']);

// Text that can reorder the words around it: explicit directional
// formatting characters and right-to-left letters.
const bidiSensitive = /[\u0590-\u08FF\u200E\u200F\u202A-\u202E\u2066-\u2069\uFB1D-\uFDFF\uFE70-\uFEFC\u{10800}-\u{10FFF}\u{1E800}-\u{1EFFF}]/u;
// Elements whose content is text alone (an element child is not drawn).
const textOnlyParents = new Set(['OPTION', 'TEXTAREA', 'TITLE', 'STYLE', 'SCRIPT']);

// A name is isolated; text of many lines (a file, a diff) is not, since one
// isolate would give all its lines the direction of its first strong
// letter, while as plain text each line keeps its own.
function isolates(parent, text) {
  return bidiSensitive.test(text) && !text.includes('\n') && !textOnlyParents.has(parent.tagName) &&
    parent.tagName !== 'PRE';
}

// Elements that hold a name: a member's (.mw-who), a file's or folder's
// (.mw-path), or another a stranger or an agent chose (.mw-name: a
// channel, a memory context or topic, a crew, a task). Their text is drawn
// through visibleName.
const nameClasses = ['mw-who', 'mw-path', 'mw-name'];
// Elements that hold free text a stranger or an agent wrote (a chat line,
// a title, a command): isolated whatever their letters (dir="auto").
const freeClass = 'mw-free';

// Text as nodes, each direction character drawn as a visible mark in its
// place (.mw-bidi, titled with what it is), so a line never reads in an
// order its characters do not have: "\u202Egnihton od nalP" shows its
// override and its letters as written. Inside an element that holds text
// alone (an option) the mark is the plain "<U+XXXX>".
export function markedNodes(text, parent = null) {
  return directionPieces(text).map((piece) => {
    if (typeof piece === 'string') return document.createTextNode(piece);
    if (parent && textOnlyParents.has(parent.tagName)) return document.createTextNode(piece.mark);
    const mark = document.createElement('span');
    mark.className = 'mw-bidi';
    mark.title = `a direction character (U+${piece.code.toString(16).toUpperCase()}) stands here`;
    mark.textContent = piece.mark;
    return mark;
  });
}

function appendChild(parent, child, asName) {
  if (child === null || child === undefined || child === false) return;
  if (Array.isArray(child)) {
    for (const part of child) appendChild(parent, part, asName);
  } else if (child instanceof Node) {
    parent.append(child);
  } else {
    const text = asName ? visibleName(child) : String(child);
    const nodes = markedNodes(text, parent);
    if (isolates(parent, text)) {
      // Isolated, so a name's right-to-left letters stay inside it instead
      // of reordering the rest of the line.
      const isolated = document.createElement('bdi');
      isolated.append(...nodes);
      parent.append(isolated);
    } else {
      parent.append(...nodes);
    }
  }
}

// A click or submit handler that returns a promise (it waits for mw) marks
// its control busy until the promise settles: the button, or a form's
// submit buttons, read as disabled (aria-disabled, so the keyboard focus
// stays where it was) and further clicks or submits are ignored meanwhile.
function busyWhileRunning(node, handler) {
  return (event) => {
    if (node.getAttribute('aria-busy') === 'true') {
      event.preventDefault();
      return undefined;
    }
    const outcome = handler(event);
    if (!outcome || typeof outcome.then !== 'function') return outcome;
    const controls = node.tagName === 'FORM'
      ? [node, ...node.querySelectorAll('button[type="submit"], button:not([type])')]
      : [node];
    for (const control of controls) {
      control.setAttribute('aria-busy', 'true');
      if (control !== node || node.tagName !== 'FORM') control.setAttribute('aria-disabled', 'true');
    }
    const done = () => {
      for (const control of controls) {
        control.removeAttribute('aria-busy');
        control.removeAttribute('aria-disabled');
      }
    };
    outcome.then(done, done);
    return outcome;
  };
}

// Builds an element. Children that are not nodes become text nodes. Event
// handlers are functions only; an attribute outside the known set throws, so
// no caller can slip in "href=javascript:" or "srcdoc".
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs ?? {})) {
    if (value === null || value === undefined || value === false) continue;
    if (key.startsWith('on')) {
      if (typeof value !== 'function') throw new Error(`handler ${key} must be a function`);
      const type = key.slice(2).toLowerCase();
      node.addEventListener(type, type === 'click' || type === 'submit' ? busyWhileRunning(node, value) : value);
    } else if (key === 'class') {
      node.className = Array.isArray(value) ? value.filter(Boolean).join(' ') : String(value);
    } else if (key === 'value' && 'value' in node) {
      node.value = String(value);
    } else if (key === 'checked' && 'checked' in node) {
      node.checked = Boolean(value);
    } else if (key === 'href') {
      const href = String(value);
      if (!/^(\/(?!\/)|#|\?)/.test(href)) throw new Error(`link must stay on this resident: ${href}`);
      node.setAttribute('href', href);
    } else if (key.startsWith('aria-') || key.startsWith('data-') || plainAttributes.has(key)) {
      node.setAttribute(key, String(value));
    } else if (flagAttributes.has(key)) {
      node.toggleAttribute(key, Boolean(value));
    } else {
      throw new Error(`attribute ${key} is not allowed`);
    }
  }
  const asName = nameClasses.some((name) => node.classList.contains(name));
  if (node.classList.contains(freeClass) && !node.hasAttribute('dir')) node.setAttribute('dir', 'auto');
  for (const child of children) appendChild(node, child, asName);
  return node;
}

// The sixteen basic colours, then the 6x6x6 cube and the grey ramp.
const basicColours = [
  '#2e3436', '#cc3333', '#4e9a06', '#c4a000', '#3465a4', '#a347ba', '#06989a', '#d3d7cf',
  '#6c716c', '#ef2929', '#8ae234', '#fce94f', '#729fcf', '#ad7fa8', '#34e2e2', '#eeeeec',
];
function colour256(n) {
  if (n < 16) return basicColours[n];
  if (n < 232) {
    const steps = [0, 95, 135, 175, 215, 255];
    const i = n - 16;
    return `rgb(${steps[Math.floor(i / 36)]},${steps[Math.floor(i / 6) % 6]},${steps[i % 6]})`;
  }
  const grey = 8 + (n - 232) * 10;
  return `rgb(${grey},${grey},${grey})`;
}

function applySgr(style, params) {
  const codes = params === '' ? [0] : params.split(';').map((p) => (p === '' ? 0 : Number(p)));
  for (let i = 0; i < codes.length; ++i) {
    const c = codes[i];
    if (c === 0) {
      for (const key of Object.keys(style)) delete style[key];
    } else if (c === 1) style.bold = true;
    else if (c === 2) style.dim = true;
    else if (c === 3) style.italic = true;
    else if (c === 4) style.underline = true;
    else if (c === 7) style.inverse = true;
    else if (c === 22) {
      delete style.bold;
      delete style.dim;
    } else if (c === 23) delete style.italic;
    else if (c === 24) delete style.underline;
    else if (c === 27) delete style.inverse;
    else if (c >= 30 && c <= 37) style.fg = basicColours[c - 30];
    else if (c >= 90 && c <= 97) style.fg = basicColours[c - 90 + 8];
    else if (c === 39) delete style.fg;
    else if (c >= 40 && c <= 47) style.bg = basicColours[c - 40];
    else if (c >= 100 && c <= 107) style.bg = basicColours[c - 100 + 8];
    else if (c === 49) delete style.bg;
    else if (c === 38 || c === 48) {
      const key = c === 38 ? 'fg' : 'bg';
      if (codes[i + 1] === 5 && i + 2 < codes.length) {
        style[key] = colour256(Math.min(255, Math.max(0, codes[i + 2])));
        i += 2;
      } else if (codes[i + 1] === 2 && i + 4 < codes.length) {
        const [r, g, b] = codes.slice(i + 2, i + 5).map((v) => Math.min(255, Math.max(0, v)));
        style[key] = `rgb(${r},${g},${b})`;
        i += 4;
      }
    }
  }
}

// A run of one style as nodes.
function styledRun(text, style) {
  if (Object.keys(style).length === 0) return markedNodes(text);
  const span = document.createElement('span');
  span.append(...markedNodes(text));
  const fg = style.inverse ? (style.bg ?? 'var(--bg)') : style.fg;
  const bg = style.inverse ? (style.fg ?? 'var(--fg)') : style.bg;
  if (fg) span.style.color = fg;
  if (bg) span.style.backgroundColor = bg;
  if (style.bold) span.style.fontWeight = 'bold';
  if (style.dim) span.style.opacity = '0.7';
  if (style.italic) span.style.fontStyle = 'italic';
  if (style.underline) span.style.textDecoration = 'underline';
  return [span];
}

// Text with ANSI colour escapes as styled text. Other escape sequences
// (cursor moves, titles) and control bytes other than tab and line feed are
// dropped; nothing is ever read as HTML.
export function ansiNodes(text) {
  const fragment = document.createDocumentFragment();
  const source = String(text ?? '');
  const style = {};
  let run = '';
  const flush = () => {
    if (run !== '') fragment.append(...styledRun(run, style));
    run = '';
  };
  for (let i = 0; i < source.length; ++i) {
    const ch = source[i];
    if (ch === '\x1b') {
      const next = source[i + 1];
      if (next === '[') {
        // Parameter and intermediate bytes, then one final byte; a sequence
        // broken off by anything else loses only its introducer.
        let j = i + 2;
        while (j < source.length && source[j] >= ' ' && source[j] <= '?') ++j;
        const final = source[j] ?? '';
        if (final >= '@' && final <= '~') {
          if (final === 'm') {
            flush();
            applySgr(style, source.slice(i + 2, j));
          }
          i = j;
        } else {
          i += 1;
        }
      } else if (next === ']' || next === 'P' || next === '_' || next === '^') {
        // String sequences run to BEL or ESC \.
        let j = i + 2;
        while (j < source.length && source[j] !== '\x07' && !(source[j] === '\x1b' && source[j + 1] === '\\')) ++j;
        i = source[j] === '\x1b' ? j + 1 : j;
      } else {
        i += 1;
      }
    } else if (ch === '\n' || ch === '\t' || ch >= ' ') {
      if (ch !== '\x7f' && !(ch >= '\x80' && ch <= '\x9f')) run += ch;
    }
  }
  flush();
  return fragment;
}

// One readable sentence for a failed answer: what mw said (its error, its
// "ERROR: " reply) without the JSON around it, or why there was no answer.
export function failureSentence(result) {
  const status = result?.status ?? 0;
  if (result?.unavailable) {
    return `This build of mw has no ${result.route ?? 'such route'} yet: it comes with a later version.`;
  }
  if (status === 0) return sentence(result?.text || `${residentName()} is not answering`);
  const data = result?.data;
  let said = '';
  if (data && typeof data === 'object') {
    for (const key of ['error', 'report', 'out', 'msg', 'message']) {
      if (typeof data[key] === 'string' && data[key].trim() !== '') {
        said = data[key];
        break;
      }
    }
    if (!said) return `mw refused this without saying why (status ${status}).`;
  } else {
    said = String(result?.text ?? '');
  }
  said = said.trim().replace(/^ERROR:\s*/, '');
  if (said === '') return `mw answered with status ${status} and no explanation.`;
  if (isStaleKeyRefusal(status, data)) return sentence(said);
  if (status === 403) return `This needs this machine: mw answers it only to a browser on its own computer (${said}).`;
  return sentence(said);
}

// The text with a capital first letter (mw keeps its small letters) and a
// full stop, unless it ends in punctuation, a quote or a bracket already.
function sentence(text) {
  const trimmed = String(text).trim();
  const first = /^mw\b/.test(trimmed) ? trimmed : trimmed.charAt(0).toUpperCase() + trimmed.slice(1);
  return /[.!?)\]"'`:…]$/.test(first) || first.includes('\n') ? first : `${first}.`;
}

// A resident's answer shown as it is when it succeeded: its text (colours
// kept) or its JSON; a failure as one sentence. A 403 says the view needs
// this machine; a route this build lacks says so, once; an empty answer
// says so instead of looking like an empty list.
export function showAnswer(container, result) {
  if (!result?.ok) {
    // The same failure again (a poll, an outage) is left as it is, so it
    // is said once, not announced at every try.
    const said = failureSentence(result);
    const shown = container.firstElementChild;
    if (container.childElementCount === 1 && shown.dataset.failure === said) return;
    const quiet = result?.unavailable;
    container.replaceChildren(el('p', { class: quiet ? 'mw-note mw-unavailable' : 'mw-note mw-error',
                                        role: quiet ? 'status' : 'alert', 'data-failure': said }, said));
    return;
  }
  container.replaceChildren();
  const data = result?.data;
  const body = data !== null && typeof data === 'object' ? JSON.stringify(data, null, 2) : result?.text ?? '';
  if (body === '' || body === undefined) {
    container.append(el('p', { class: 'mw-note' }, '(mw answered with nothing)'));
    return;
  }
  const pre = el('pre', { class: 'mw-answer' });
  pre.append(ansiNodes(body));
  container.append(pre);
}

// Keeps at most max element rows in the container, dropping the oldest.
export function boundRows(container, max) {
  while (container.childElementCount > max) container.firstElementChild.remove();
}

// ---- the chat WebSocket ----------------------------------------------------

// A fresh key (getRandomValues works on plain http from another machine,
// where randomUUID does not exist).
function newKey() {
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
}

// Holds a lock named after the key for as long as the page lives; false
// when another page of this browser holds it already.
function claimKeyLock(key) {
  return new Promise((resolve) => {
    navigator.locks.request(`mw.clientKey.${key}`, { ifAvailable: true }, (lock) => {
      resolve(Boolean(lock));
      return lock ? new Promise(() => {}) : undefined;
    });
  });
}

// The key of this tab: a reload joins with the same key, so the resident
// drops any connection the old page left behind. A duplicated tab starts
// with a copy of the key; it would evict the original, which would evict it
// back, without end. So a page keeps the key only when no other page of
// this browser holds it, and takes a new one otherwise.
let tabKeyClaim = null;
function tabKey() {
  tabKeyClaim ??= (async () => {
    const storageKey = 'mw.clientKey';
    let key = '';
    try {
      key = sessionStorage.getItem(storageKey) ?? '';
    } catch {
      key = '';
    }
    if (!key) key = newKey();
    if (navigator.locks) {
      while (!(await claimKeyLock(key))) key = newKey();
    }
    try {
      sessionStorage.setItem(storageKey, key);
    } catch {
      // Storage refused: the key lasts as long as the page.
    }
    return key;
  })();
  return tabKeyClaim;
}

let pageChat = null;

// The page's one chat connection under the chosen name. Joins on open and
// again after every reconnect (waiting 0.5 s, doubling to 15 s, reset once
// joined). onMessage gets every server message parsed; onState gets
// {state, detail} with state "connecting", "joined", "closed" or "refused"
// (a bad name, or the resident refused the join).
// send({type:'msg', text}) | send({type:'dm', to, text}) |
// send({type:'join', channel, password}) returns whether it went out.
export function connectChat({ name, channel = 'general', password = '', onMessage = () => {}, onState = () => {} }) {
  if (pageChat) pageChat.close();
  const problem = nameProblem(name);
  const state = { socket: null, closed: false, delay: 500, timer: 0, joined: false, channel, password };
  const report = (value, detail = '') => {
    try {
      onState({ state: value, detail });
    } catch (error) {
      console.warn('chat state handler failed', error);
    }
  };
  let key = '';
  const joinText = () => `join\n${name}\n${state.channel}\n${key}${state.password ? `\n${state.password}` : ''}`;

  const open = async () => {
    if (state.closed || state.opening) return;
    state.opening = true;
    report('connecting');
    key = await tabKey();
    state.opening = false;
    if (state.closed) return;
    const socket = openSocket('/chat');
    state.socket = socket;
    let refused = false;
    let opened = false;
    socket.addEventListener('open', () => {
      opened = true;
      socket.send(joinText());
    });
    socket.addEventListener('message', (event) => {
      if (typeof event.data !== 'string') return;
      let message;
      try {
        message = JSON.parse(event.data);
      } catch {
        return;
      }
      if (message?.type === 'joined') {
        state.joined = true;
        state.delay = 500;
        if (typeof message.channel === 'string') state.channel = message.channel;
        report('joined', message.channel ?? '');
      } else if (message?.type === 'error' && !state.joined) {
        refused = true;
        report('refused', String(message.error ?? ''));
      }
      try {
        onMessage(message);
      } catch (error) {
        console.warn('chat message handler failed', error);
      }
    });
    socket.addEventListener('close', () => {
      state.joined = false;
      if (state.socket === socket) state.socket = null;
      // Refused at the opening: perhaps a key of an earlier start.
      if (!opened) checkPageKey();
      // A wrong password ends the connection: trying again unasked would
      // only guess the same one and wait out the resident's growing delay.
      // The refusal stands until the person joins again.
      if (state.closed || refused) return;
      report('closed', `reconnecting in ${Math.round(state.delay / 100) / 10} s`);
      state.timer = setTimeout(open, state.delay);
      state.delay = Math.min(state.delay * 2, 15000);
    });
  };
  // mw answers again: no need to wait out the back-off.
  const stopBack = whenBack(() => {
    if (state.closed || state.socket !== null) return;
    clearTimeout(state.timer);
    state.delay = 500;
    open();
  });

  const handle = {
    send(obj) {
      const socket = state.socket;
      if (!socket || socket.readyState !== WebSocket.OPEN || !obj) return false;
      let text;
      if (obj.type === 'msg' && typeof obj.text === 'string' && obj.text.trim() !== '') {
        text = `msg\n${obj.text}`;
      } else if (obj.type === 'dm' && typeof obj.to === 'string' && !/[\r\n]/.test(obj.to) && obj.to !== '' &&
                 typeof obj.text === 'string' && obj.text.trim() !== '') {
        text = `dm\n${obj.to}\n${obj.text}`;
      } else if (obj.type === 'join' && typeof obj.channel === 'string' && !/[\r\n]/.test(obj.channel)) {
        state.channel = obj.channel;
        if (typeof obj.password === 'string') state.password = obj.password;
        text = joinText();
      } else {
        return false;
      }
      socket.send(text);
      return true;
    },
    close() {
      state.closed = true;
      stopBack();
      clearTimeout(state.timer);
      if (state.socket) state.socket.close();
      if (pageChat === handle) pageChat = null;
    },
    get connected() {
      return state.joined;
    },
  };
  pageChat = handle;
  if (framed) {
    state.closed = true;
    report('refused', 'this page is shown inside another site');
  } else if (problem) {
    state.closed = true;
    report('refused', problem);
  } else {
    rememberName(name);
    open();
  }
  return handle;
}
