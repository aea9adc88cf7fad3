// The Compare form of a file's history: two lists of its versions and a
// Diff button. A file may gain thousands of versions while the page is
// open, so each list offers a window of at most `windowSize` versions (the
// newest at first), with the oldest, the newest and the version it holds
// besides; Older and Newer versions move the window, under a status that
// reads as a paged table's. A list left on the newest version follows it
// as new ones come; any other choice stays. The lists are filled in place:
// options of versions that leave the window are dropped, never kept.

export const windowSize = 50;

// el: the client's element maker. onCompare(a, b) runs on Diff.
export function compareLists(el, onCompare) {
  const a = el('select', { id: 'vc-diff-a' });
  const b = el('select', { id: 'vc-diff-b' });
  const status = el('span', { class: 'mw-note', role: 'status', 'aria-live': 'polite' });
  const older = el('button', { type: 'button', class: 'mw-quiet', onclick: () => move(-1) }, 'Older versions');
  const newer = el('button', { type: 'button', class: 'mw-quiet', onclick: () => move(1) }, 'Newer versions');
  const pager = el('div', { class: 'mw-form mw-pager' }, status, older, newer);
  const form = el('form', { class: 'mw-form', onsubmit: (event) => {
    event.preventDefault();
    return onCompare(a.value, b.value);
  } },
  el('label', { for: 'vc-diff-a' }, 'Compare'), a,
  el('label', { for: 'vc-diff-b' }, 'with'), b,
  el('button', { type: 'submit', id: 'vc-diff' }, 'Diff'));
  const node = el('div', {}, form, pager);

  let numbers = [];  // every version number, oldest first
  let top = 0;       // the newest version in the window; 0 while that is the file's newest

  // Positions of the first and last version of the window.
  const span = () => {
    const last = numbers.length - 1;
    let end = last;
    if (top !== 0) {
      while (end > 0 && numbers[end] > top) --end;
    }
    end = Math.max(end, Math.min(last, windowSize - 1));
    return [Math.max(0, end - windowSize + 1), end];
  };

  const fill = (select, wanted, chosen) => {
    const have = [...select.options].map((option) => Number(option.value));
    if (wanted.length !== have.length || wanted.some((v, i) => v !== have[i])) {
      const kept = new Map([...select.options].map((option) => [Number(option.value), option]));
      select.replaceChildren(...wanted.map((v) => kept.get(v) ?? el('option', { value: String(v) }, `v${v}`)));
    }
    select.value = String(chosen);
  };

  function draw(chosenA, chosenB) {
    if (numbers.length === 0) {
      a.replaceChildren();
      b.replaceChildren();
      pager.hidden = true;
      return;
    }
    const [start, end] = span();
    const last = numbers.length - 1;
    const offered = (chosen) => [...new Set([numbers[0], ...numbers.slice(start, end + 1), numbers[last], chosen])]
      .sort((x, y) => x - y);
    fill(a, offered(chosenA), chosenA);
    fill(b, offered(chosenB), chosenB);
    status.textContent = `v${numbers[start]}–v${numbers[end]} of ${numbers.length.toLocaleString('en')} versions`;
    pager.hidden = numbers.length <= windowSize;
    older.disabled = start === 0;
    newer.disabled = end === last;
  }

  function move(by) {
    const [start, end] = span();
    const last = numbers.length - 1;
    const to = by < 0 ? Math.max(start - 1, Math.min(last, windowSize - 1)) : Math.min(last, end + windowSize);
    top = to >= last ? 0 : numbers[to];
    draw(Number(a.value), Number(b.value));
  }

  // versions: the history's records ({v}), oldest first. fresh: another
  // file (or its first showing): the window goes to the newest versions,
  // the lists to the last two.
  function setVersions(versions, fresh) {
    const newestBefore = numbers[numbers.length - 1];
    numbers = versions.map((v) => v.v);
    const newest = numbers[numbers.length - 1] ?? 0;
    const before = numbers.length > 1 ? numbers[numbers.length - 2] : newest;
    const held = (select, fallback) => {
      const v = Number(select.value);
      return select.value !== '' && numbers.includes(v) ? v : fallback;
    };
    if (fresh) top = 0;
    const chosenA = fresh ? before : held(a, before);
    const chosenB = fresh || Number(b.value) === newestBefore ? newest : held(b, newest);
    draw(chosenA, chosenB);
  }

  return { node, setVersions };
}
