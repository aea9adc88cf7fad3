// How the orchestration views stay current: while the event stream is up
// they apply the resident's "orch" events (a crew, meistro, taskforce,
// otask, harness task or tasksync line that changed, with its new state)
// and task steps, and ask nothing; while it is down, and on a page of
// another machine (which the resident offers no stream), they poll. When
// the stream comes up after being down, each view reads once, since what
// changed in the gap was pushed to nobody.

import { isReachable, onResidentEvent, watchResident } from './resident.js';

// apply(event) for every event the filter accepts; refresh() every pollMs
// (when above 0) while the stream is down, and once when it comes up after
// being down.
// Gives a stop function.
export function followOrch(accept, apply, refresh, pollMs) {
  let timer = 0;
  let missed = false;
  const stopEvents = onResidentEvent((event) => {
    if (event && typeof event === 'object' && accept(event)) apply(event);
  });
  const stopWatch = watchResident(({ streaming }) => {
    if (streaming) {
      clearInterval(timer);
      timer = 0;
      if (missed) {
        missed = false;
        refresh();
      }
    } else if (!timer) {
      missed = true;
      if (pollMs > 0) timer = setInterval(() => {
        if (document.visibilityState === 'visible' && isReachable()) refresh();
      }, pollMs);
    }
  });
  return () => {
    clearInterval(timer);
    stopEvents();
    stopWatch();
  };
}

// An "orch" event of one of the kinds.
export function orchKinds(...kinds) {
  return (event) => event.type === 'orch' && kinds.includes(event.kind);
}

// A list read that an event applied while the answer was on its way does
// not undo: read() is made again (at most three times in all) when
// changed() was called meanwhile. One read is on its way at a time: a
// refresh asked meanwhile (the stream coming up while the first read of
// the page is out) makes that read be made again once it lands, instead
// of a second read beside it, so a route is never asked twice at once and
// an older answer never lands after a newer one. When every try was
// overtaken by changes, the answer is not drawn: one more refresh follows
// a moment later.
const rereadAfterMs = 1000;

export function latestRead(read, draw) {
  let changes = 0;
  let reading = false;
  let timer = 0;
  const refresh = async () => {
    if (reading) {
      changes += 1;
      return undefined;
    }
    reading = true;
    clearTimeout(timer);
    try {
      for (let tries = 3; tries > 0; --tries) {
        const seen = changes;
        const result = await read();
        if (seen === changes) return draw(result);
      }
    } finally {
      reading = false;
    }
    timer = setTimeout(refresh, rereadAfterMs);
    return undefined;
  };
  return { refresh: () => refresh(), changed() { changes += 1; } };
}
