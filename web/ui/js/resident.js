// The page's link to the resident it came from: whether mw answers, who it
// is (version, port, data root, from the event stream's hello), and the
// store and worker events it pushes. The events come on a WebSocket of their
// own (/ui/events), so a page follows the store without joining the chat;
// the resident offers it only to pages of its own machine.
//
// Reachability is learnt from both doors: every request the client makes
// reports whether an answer came (reportReach), and the event stream's
// open and close say so too. When mw answers again after it did not, every
// listener of whenBack() runs once, so views reload by themselves.

import { checkPageKey, openSocket } from './page_key.js';

const listeners = { event: new Set(), state: new Set(), back: new Set() };
const state = { reachable: true, streaming: false, hello: null, lostAt: 0 };
// Whether whenBack() listeners already ran since mw was last lost, so the
// stream's hello that follows does not make views reload twice.
let reloadedSinceLoss = false;

function emit(kind, value) {
  for (const listener of listeners[kind]) {
    try {
      listener(value);
    } catch (error) {
      console.warn(`a ${kind} listener failed`, error);
    }
  }
}

// True when the page was opened from this machine's own addresses.
export function isLocalPage() {
  return ['127.0.0.1', 'localhost', '[::1]', '::1'].includes(location.hostname);
}

// The port mw serves this page on (the page's own, or its scheme's default).
export function residentPort() {
  return location.port || (location.protocol === 'https:' ? '443' : '80');
}

// "mw on port 41234", or with the version once the hello has told it.
export function residentName() {
  return `mw${state.hello?.version ? ` ${state.hello.version}` : ''} on port ${residentPort()}`;
}

// The hello of the event stream ({version, port, dataRoot, pid}) or null.
export function residentHello() {
  return state.hello;
}

// The hello of the resident the event stream is open to now: the one that
// answers a request made while it stays the same. null on a page that has
// no stream (another machine's, or one inside a frame); undefined while the
// stream is down or not yet greeted.
export function streamHello() {
  if (!stream.opens()) return null;
  return state.streaming ? state.hello : undefined;
}

export function isReachable() {
  return state.reachable;
}

// A request came back (true) or could not reach mw at all (false).
export function reportReach(answered) {
  if (answered === state.reachable) return;
  state.reachable = answered;
  if (!answered) {
    state.lostAt = Date.now();
    reloadedSinceLoss = false;
  }
  emit('state', snapshot());
  if (answered) {
    reloadedSinceLoss = true;
    emit('back', snapshot());
    // The stream waits out its back-off; a request that got through says
    // mw is up, so it may try again at once.
    stream.retryNow();
  }
}

function snapshot() {
  return { reachable: state.reachable, streaming: state.streaming, hello: state.hello, lostAt: state.lostAt };
}

// fn(event) for every UI event and task step; gives an unlisten function.
// The stream opens with the first listener.
export function onResidentEvent(fn) {
  listeners.event.add(fn);
  stream.start();
  return () => listeners.event.delete(fn);
}

// fn({reachable, streaming, hello}) now and on every change.
export function watchResident(fn) {
  listeners.state.add(fn);
  stream.start();
  fn(snapshot());
  return () => listeners.state.delete(fn);
}

// fn() each time mw answers again after it did not.
export function whenBack(fn) {
  listeners.back.add(fn);
  stream.start();
  return () => listeners.back.delete(fn);
}

// The event stream: opened once per page, reopened after a loss with a
// short back-off (0.5 s doubling to 4 s) so a restarted resident is found
// within seconds. Pages from another machine never open it: the resident
// refuses them, and polling its refusal would only add noise.
const stream = (() => {
  let socket = null;
  let started = false;
  let delay = 500;
  let timer = 0;
  const framed = (() => {
    try {
      return window.top !== window.self;
    } catch {
      return true;
    }
  })();

  const open = () => {
    timer = 0;
    socket = openSocket('/ui/events');
    socket.addEventListener('message', (message) => {
      if (typeof message.data !== 'string') return;
      let event;
      try {
        event = JSON.parse(message.data);
      } catch {
        return;
      }
      if (event?.type === 'hello') {
        const restarted = state.hello !== null && state.hello.pid !== event.pid;
        state.hello = event;
        state.streaming = true;
        delay = 500;
        const wasLost = !state.reachable;
        state.reachable = true;
        emit('state', snapshot());
        // A new resident (or the old one after a loss) may hold other state.
        if (wasLost || (restarted && !reloadedSinceLoss)) {
          reloadedSinceLoss = true;
          emit('back', snapshot());
        }
        return;
      }
      emit('event', event);
    });
    socket.addEventListener('close', () => {
      socket = null;
      const wasStreaming = state.streaming;
      state.streaming = false;
      if (wasStreaming) emit('state', snapshot());
      // A close without a hello while requests still succeed is a refusal
      // or a failed start; either way the next try waits its turn.
      if (wasStreaming) reportReach(false);
      // Refused before its hello: perhaps a key of an earlier start.
      else checkPageKey();
      schedule();
    });
  };

  const schedule = () => {
    clearTimeout(timer);
    timer = setTimeout(open, delay);
    delay = Math.min(delay * 2, 4000);
  };

  return {
    opens() {
      return !framed && isLocalPage();
    },
    start() {
      if (started || framed || !isLocalPage()) return;
      started = true;
      open();
    },
    retryNow() {
      if (!started || socket !== null) return;
      clearTimeout(timer);
      delay = 500;
      open();
    },
  };
})();
