// The page key: the secret the resident put at the head of this page when
// it served it to this machine's browser (<meta name="mw-page-key">). Every
// request to the resident carries it, a header on fetches and a subprotocol
// on WebSocket openings (which can carry no header of their own): an address
// in the Origin header proves nothing, since another program may hold it,
// and without the key the resident takes a browser's request for another
// site's page. The key stays in this page's memory: never in storage, which
// every page of the origin's name would share.
//
// A resident that restarted has a new key and refuses the old one with a
// refusal of its own; the page then reloads once to take the new key. A page
// that reloaded for that and is refused again does not reload a second time.

const key = document.querySelector('meta[name="mw-page-key"]')?.getAttribute('content') ?? '';

// Set while a reload for a new key is under way, and kept in this tab's
// session storage until the resident takes a key again: the loop guard.
const reloadMark = 'mw.pageKeyReload';
let reloading = false;
const beforeReload = new Set();

// Whether this page came from a reload for a new key: the resident
// restarted under the page that was here before.
export const reloadedForKey = (() => {
  try {
    return Boolean(key) && sessionStorage.getItem(reloadMark) === '1';
  } catch {
    return false;
  }
})();

// fn() runs just before the page reloads for a new key: what the page holds
// that must outlive it (lines waiting to be said) goes to this tab's session
// storage then. Gives an unregister function.
export function beforeKeyReload(fn) {
  beforeReload.add(fn);
  return () => beforeReload.delete(fn);
}

// The headers that carry the key (none on a page served without one).
export function pageKeyHeaders() {
  return key ? { 'X-Mrw-Page-Key': key } : {};
}

// A WebSocket to a path of this resident, offering the key; its opening
// says the key is good.
export function openSocket(path) {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(`${scheme}//${location.host}${path}`, key ? [`mw-page-key.${key}`] : []);
  socket.addEventListener('open', () => keyAnswered(false));
  return socket;
}

// Whether an answer is the resident's refusal of a key of an earlier start.
export function isStaleKeyRefusal(status, data) {
  return status === 403 && typeof data?.error === 'string' && data.error.startsWith('stale page key');
}

// Told of every answer to a request that carried the key: a stale refusal
// reloads the page, once; any other answer says the key is good again, so a
// later restart may reload it again. True when the page is reloading.
export function keyAnswered(stale) {
  if (!key) return false;
  if (reloading) return true;
  try {
    if (!stale) {
      sessionStorage.removeItem(reloadMark);
      return false;
    }
    if (sessionStorage.getItem(reloadMark) === '1') return false;
    sessionStorage.setItem(reloadMark, '1');
  } catch {
    // No storage, no guard against a loop: no reload either.
    return false;
  }
  reloading = true;
  for (const fn of beforeReload) {
    try {
      fn();
    } catch (error) {
      console.warn('keeping state over the reload failed', error);
    }
  }
  location.reload();
  return true;
}

// After a WebSocket of this page was refused at its opening (its status is
// hidden from scripts): asks the resident whether the key is still its, and
// reloads once when it is not. A resident that does not answer is left to
// the socket's own retries.
export async function checkPageKey() {
  if (!key || reloading) return;
  let response;
  let data = null;
  try {
    response = await fetch('/health', { cache: 'no-store', headers: pageKeyHeaders() });
    data = await response.json();
  } catch {
    if (!response) return;
  }
  keyAnswered(isStaleKeyRefusal(response.status, data));
}
