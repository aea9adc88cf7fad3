// Reads whose answer redraws what a view shows. Each read takes a turn;
// its answer may draw only while no later read has started and no push
// has redrawn the same thing since the read began: an answer that lost
// its turn is older than what the page holds, and is dropped.
export function newestOnly() {
  let latest = 0;
  // what -> the last turn given out when a push redrew it.
  const overtaken = new Map();
  return {
    // Starts a read of what; gives a check, asked once the answer is in,
    // of whether the answer may still draw.
    start(what = '') {
      const turn = ++latest;
      return () => turn === latest && turn > (overtaken.get(what) ?? 0);
    },
    // A push redrew what: every read of it started before is out of date.
    overtake(what = '') {
      overtaken.set(what, latest);
    },
  };
}
