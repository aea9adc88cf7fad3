// A view kept current by the event stream, with polling only as the
// fallback while the stream is down (an outage, or a page from another
// machine, which never gets the stream).
import { watchResident } from './resident.js';

const fallbackEveryMs = 3000;

// Runs load() every few seconds while the stream is down, and once each
// time it comes up (to pick up what it missed meanwhile). The view applies
// the stream's events itself. Gives a stop function.
export function pollWhileStreamDown(load, everyMs = fallbackEveryMs) {
  let timer = 0;
  let streaming = null;
  const stopWatching = watchResident((state) => {
    if (state.streaming === streaming) return;
    streaming = state.streaming;
    clearInterval(timer);
    timer = 0;
    if (streaming) load();
    else timer = setInterval(load, everyMs);
  });
  return () => {
    stopWatching();
    clearInterval(timer);
  };
}
