// A view kept current by the event stream, with polling only as the
// fallback while the stream is down (an outage, or a page from another
// machine, which never gets the stream).
import { isReachable, watchResident } from './resident.js';

const fallbackEveryMs = 3000;

// Runs load() every few seconds while the stream is down (and the page is
// visible and mw answers), and once each time it comes up after being down
// (to pick up what it missed meanwhile); a stream already up at the start
// adds no read to the view's own. The view applies the stream's events
// itself. Gives a stop function.
export function pollWhileStreamDown(load, everyMs = fallbackEveryMs) {
  let timer = 0;
  let streaming = null;
  const stopWatching = watchResident((state) => {
    if (state.streaming === streaming) return;
    const wasDown = streaming === false;
    streaming = state.streaming;
    clearInterval(timer);
    timer = 0;
    if (streaming) {
      if (wasDown) load();
    } else {
      timer = setInterval(() => {
        if (document.visibilityState === 'visible' && isReachable()) load();
      }, everyMs);
    }
  });
  return () => {
    stopWatching();
    clearInterval(timer);
  };
}
