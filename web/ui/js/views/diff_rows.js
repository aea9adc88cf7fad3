// A folded diff drawn as windowed rows: every hunk head, line and fold is a
// row of fixed height, and only the rows in and near the scrolled view are
// in the page, between two spacers that stand for the rest. So a diff of
// twenty thousand lines costs the page a screenful of nodes: it draws at
// once, and hiding or showing its tab lays out only what is on screen.
// Rows of one hunk (or one unfolded stretch) in view share one <pre>.

// Height of a row in px: the line height of .mw-diff-rows in views.css. A
// fold is two rows high, so its button is a comfortable target.
const rowHeight = 18;
const foldRows = 2;
// Rows drawn beyond each edge of the view, so a scroll rarely shows a gap.
const overscan = 40;

// tools: the client's el, getJson and failureSentence, and the view's
// plural. diff: the /vc/diff answer (va, vb, hunks, bLines, truncated).
// Unchanged stretches (counted in vb) fold into buttons that fetch
// `revealLines` lines of them per click. A long line comes as its first
// piece, with its cut ({version, line, to, bytes}); a button after it
// brings the next piece on each press, as an opened version's does, so
// the page holds of a line only what the person asks to see. Answers the
// scrolling region.
export function diffRows(tools, path, diff, { label, revealLines }) {
  const { el, getJson, failureSentence, plural } = tools;
  const { va, vb, hunks, bLines, truncated } = diff;
  const rows = [];
  const fold = (from, count) => ({ kind: 'fold', from, count, busy: false, error: '' });
  let nextB = 1;
  hunks.forEach((hunk, group) => {
    if (hunk.b > nextB) rows.push(fold(nextB, hunk.b - nextB));
    rows.push({ kind: 'head', group, text: `@@ v${va} line ${hunk.a}, v${vb} line ${hunk.b} @@` });
    const cuts = new Map((hunk.cuts ?? []).map((cut) => [`${cut.version}:${cut.line}`, cut]));
    let a = hunk.a;
    let b = hunk.b;
    for (const line of hunk.lines) {
      const mark = line[0];
      const cut = cuts.get(mark === '-' ? `${va}:${a}` : `${vb}:${b}`);
      rows.push({ kind: 'line', group, mark, text: line.slice(1), cut: cut ? { ...cut } : null });
      if (mark !== '+') ++a;
      if (mark !== '-') ++b;
    }
    nextB = b;
  });
  // After a cut diff, what follows its last line is not known here.
  if (!truncated && nextB <= bLines) rows.push(fold(nextB, bLines - nextB + 1));

  const before = el('div');
  const shown = el('div', { class: 'mw-diff-rows' });
  const after = el('div');
  const box = el('div', { class: 'mw-diff', role: 'region', 'aria-label': label, tabindex: '0' }, before, shown, after);

  // tops[i]: rows (in row heights) above row i; tops[rows.length]: all.
  let tops = null;
  const measure = () => {
    tops = new Array(rows.length + 1);
    let at = 0;
    rows.forEach((row, i) => {
      tops[i] = at;
      at += row.kind === 'fold' ? foldRows : 1;
    });
    tops[rows.length] = at;
  };
  // The row that covers height `at` (the last row when at is past the end).
  const rowAt = (at) => {
    let low = 0;
    let high = rows.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (tops[mid] <= at) low = mid;
      else high = mid - 1;
    }
    return low;
  };

  const foldNode = (row) => {
    const more = row.count > revealLines ? ` ${plural(revealLines, 'line')}` : '';
    const button = el('button', { type: 'button', class: 'mw-quiet mw-fold', 'aria-busy': row.busy ? 'true' : null },
      `⋯ ${plural(row.count, 'unchanged line')} (show${more})`);
    button.addEventListener('click', () => reveal(row));
    row.button = button;
    return el('div', { class: 'mw-fold-box' }, button,
      row.error ? el('span', { class: 'mw-error', role: 'alert' }, row.error) : null);
  };

  let drawn = '';
  function draw(force = false) {
    if (rows.length === 0) return;
    // In the page but not laid out (its tab hidden), the region reads a
    // scroll offset of 0: keep the window drawn, so the tab shows it again
    // as it was left rather than a gap where the rows at the top were drawn.
    if (drawn && box.isConnected && box.getClientRects().length === 0) return;
    if (!tops) measure();
    // Off screen (a hidden tab, not yet in the page) the view is taken to
    // be as high as the region may grow (70vh).
    const view = box.clientHeight || Math.ceil(window.innerHeight * 0.7);
    const first = rowAt(Math.max(0, Math.floor(box.scrollTop / rowHeight) - overscan));
    const last = rowAt(Math.ceil((box.scrollTop + view) / rowHeight) + overscan) + 1;
    const range = `${first}:${last}`;
    if (!force && range === drawn) return;
    drawn = range;
    before.style.height = `${tops[first] * rowHeight}px`;
    after.style.height = `${(tops[rows.length] - tops[last]) * rowHeight}px`;
    const nodes = [];
    let pre = null;
    let group;
    for (let i = first; i < last; ++i) {
      const row = rows[i];
      if (row.kind === 'fold') {
        pre = null;
        nodes.push(foldNode(row));
        continue;
      }
      if (pre && group === row.group) {
        pre.append('\n');
      } else {
        pre = el('pre', { class: row.unfolded ? 'mw-hunk mw-unfolded' : 'mw-hunk', dir: 'ltr' });
        group = row.group;
        nodes.push(pre);
      }
      if (row.kind === 'head') {
        pre.append(el('span', { class: 'mw-hunk-head' }, row.text));
      } else {
        const text = `[${row.mark}] ${row.text}`;
        // el() draws each direction character of the line as a mark.
        pre.append(el('span', { class: { '+': 'mw-add', '-': 'mw-del' }[row.mark] ?? null }, text));
        if (row.cut && row.cut.to < row.cut.bytes) pre.append(' ', moreNode(row));
      }
    }
    shown.replaceChildren(...nodes);
  }

  // The next piece of a cut line, appended to its row.
  const moreNode = (row) => {
    const { version, line } = row.cut;
    const button = el('button', { type: 'button', class: 'mw-quiet mw-cut', 'aria-label': `More of line ${line} of v${version}` },
      row.cut.error || `… ${(row.cut.bytes - row.cut.to).toLocaleString('en-US')} more bytes`);
    // A row is one line high: the button is no taller than its text.
    Object.assign(button.style, { font: 'inherit', lineHeight: 'inherit', padding: '0 4px', minHeight: '0', verticalAlign: 'top' });
    button.disabled = Boolean(row.cut.busy);
    button.addEventListener('click', async () => {
      if (row.cut.busy) return;
      row.cut.busy = true;
      button.disabled = true;
      const query = new URLSearchParams({ path, version: String(version), from: String(line), at: String(row.cut.to), count: '1' });
      const result = await getJson(`/vc/open?${query}`);
      row.cut.busy = false;
      const piece = result.data?.lines?.[0];
      if (!result.ok || typeof piece !== 'string') {
        row.cut.error = `${failureSentence(result)} (press to try again)`;
      } else {
        row.cut.error = '';
        row.text += piece;
        const next = (result.data.cuts ?? []).find((c) => c.line === line);
        row.cut.to = next && piece.length > 0 ? next.to : row.cut.bytes;
      }
      const focused = document.activeElement === button;
      draw(true);
      if (focused) (row.cut.to < row.cut.bytes ? row.button : box)?.focus({ preventScroll: true });
    });
    row.button = button;
    return button;
  };

  let unfolds = 0;
  async function reveal(row) {
    if (row.busy) return;
    const focused = document.activeElement === row.button;
    row.busy = true;
    draw(true);
    const take = Math.min(row.count, revealLines);
    const query = new URLSearchParams({ path, version: String(vb), from: String(row.from), count: String(take) });
    const result = await getJson(`/vc/open?${query}`);
    row.busy = false;
    if (!result.ok || !Array.isArray(result.data?.lines)) {
      row.error = failureSentence(result);
    } else {
      row.error = '';
      const group = `unfolded ${unfolds++}`;
      // A long line comes as its first piece, marked as cut.
      const cuts = new Map((result.data.cuts ?? []).map((cut) => [cut.line, cut]));
      const lines = result.data.lines.map((text, i) => {
        const cut = cuts.get(row.from + i);
        return { kind: 'line', group, mark: ' ', text, unfolded: true, cut: cut ? { ...cut, version: vb } : null };
      });
      const came = lines.length === 0 ? row.count : Math.min(lines.length, row.count);
      row.from += came;
      row.count -= came;
      rows.splice(rows.indexOf(row), row.count > 0 ? 0 : 1, ...lines);
      tops = null;
    }
    draw(true);
    if (focused) (rows.includes(row) ? row.button : box).focus({ preventScroll: true });
  }

  let frame = 0;
  const soon = () => {
    if (!frame) frame = requestAnimationFrame(() => {
      frame = 0;
      draw();
    });
  };
  box.addEventListener('scroll', soon, { passive: true });
  new ResizeObserver(soon).observe(box);
  draw();
  return box;
}
