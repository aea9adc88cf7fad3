// A place in something the resident numbers while it runs (a byte offset
// into an inbox log, the number of the last action it logged), held by a
// page that asks again and again for what came after it. A restarted
// resident numbers afresh from the start, so a place held from the one
// before would skip the new one's first entries. The place goes back to the
// start when the resident that answers is another one (its pid in the event
// stream's hello) or when an answer's place lies before the one asked from;
// the read is then made again from the start, before anything is drawn.

import { streamHello } from './resident.js';

// ask(from) -> Promise of a client answer; placeOf(data) -> the place the
// answer says it reached. The follower draws what read() gives and then
// moves the place on with advance().
export function residentPlace({ ask, placeOf }) {
  let place = 0;
  // The pid of the resident the place was given by; null while unknown.
  let holder = null;

  // {result, from}, or null when there is nothing to take now: the stream
  // that tells which resident answers is down, or changed while the read
  // was out (so the answer may be another resident's).
  const read = async () => {
    const hello = streamHello();
    if (hello === undefined) return null;
    if (hello && holder !== null && hello.pid !== holder) place = 0;
    const from = place;
    const result = await ask(from);
    if (streamHello() !== hello) return null;
    if (!result.ok) return { result, from };
    if (hello) holder = hello.pid;
    if (placeOf(result.data) < from) {
      place = 0;
      return read();
    }
    return { result, from };
  };

  return {
    read,
    advance(next) {
      place = next;
    },
    // Another log altogether (another bot's inbox): from its start.
    reset() {
      place = 0;
      holder = null;
    },
  };
}
