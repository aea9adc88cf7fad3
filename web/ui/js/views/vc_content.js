// One version of a file, however large, as a window of its lines: the page
// brings the first block, lays out the rest as empty blocks of about the
// right height, and fetches each block's lines (/vc/open's runs of lines)
// as it comes near the view. A tab switch or a scroll never lays out more
// than the blocks in view, and a long line only its first piece until the
// person asks for more of it.

import { el, failureSentence, getJson, markedNodes } from '../client.js';
import { holdsDirection } from '../names.js';

// Lines per block: one run of lines each, and the unit the browser skips
// laying out while it is off screen.
export const blockLines = 400;

// The lines from..from+count-1 of the version, in one run: the resident
// sends every line of it, a long line (or every line of a window too large
// in all) as its first piece, with its cut ({line, to, bytes}).
// {ok, lines, cuts, lineCount, data} or {ok: false, sentence}.
async function linesOf(path, version, from, count) {
  const query = new URLSearchParams({ path, version: String(version), from: String(from), count: String(count) });
  const result = await getJson(`/vc/open?${query}`);
  if (!result.ok || !Array.isArray(result.data?.lines)) return { ok: false, sentence: failureSentence(result), result };
  const { data } = result;
  return { ok: true, lines: data.lines, cuts: data.cuts ?? [], lineCount: data.lineCount, data };
}

// The warning above content that holds direction characters (a version, a
// diff), as code hosts give it: each is drawn as a mark where it stands,
// and the lines keep the order their characters have.
export function directionWarning(hidden = false) {
  return el('p', { class: 'mw-note mw-bidi-warning', role: 'note', hidden },
    'This text holds direction characters, each shown as ', el('span', { class: 'mw-bidi' }, '<U+…>'),
    ' where it stands: an editor or a terminal may show these lines in another order.');
}

// Fills a block with its lines as plain text, each direction character
// shown as a mark. A cut line shows its first piece and a button that
// brings the next piece of it on each press, so a line of any length costs
// the page only what the person asks to see. Gives whether the lines hold
// a direction character.
function fillBlock(block, path, version, from, run) {
  const holds = run.lines.some(holdsDirection);
  if (run.cuts.length === 0) {
    if (holds) block.replaceChildren(...markedNodes(run.lines.join('\n')));
    else block.textContent = run.lines.join('\n');
    return holds;
  }
  const cutAt = new Map(run.cuts.map((cut) => [cut.line, cut]));
  const nodes = [];
  let text = '';
  run.lines.forEach((line, i) => {
    text += (i === 0 ? '' : '\n') + line;
    const cut = cutAt.get(from + i);
    if (!cut || cut.to >= cut.bytes) return;
    nodes.push(...markedNodes(text));
    text = '';
    nodes.push(moreOfLine(path, version, cut));
  });
  if (text) nodes.push(...markedNodes(text));
  block.replaceChildren(...nodes);
  return holds;
}

function moreOfLine(path, version, cut) {
  let to = cut.to;
  const say = () => `… ${(cut.bytes - to).toLocaleString('en-US')} more bytes of line ${cut.line}`;
  const button = el('button', { type: 'button', class: 'mw-quiet mw-cut', 'aria-label': `More of line ${cut.line}` }, say());
  button.addEventListener('click', async () => {
    if (button.disabled) return;
    button.disabled = true;
    const query = new URLSearchParams({ path, version: String(version), from: String(cut.line), at: String(to), count: '1' });
    const result = await getJson(`/vc/open?${query}`);
    button.disabled = false;
    const piece = result.data?.lines?.[0];
    if (!result.ok || typeof piece !== 'string') {
      button.textContent = `${failureSentence(result)} (press to try again)`;
      return;
    }
    button.before(...markedNodes(piece));
    if (holdsDirection(piece)) button.closest('.mw-file')?.querySelector('.mw-bidi-warning')?.removeAttribute('hidden');
    const next = (result.data.cuts ?? []).find((c) => c.line === cut.line);
    to = next ? next.to : cut.bytes;
    if (to >= cut.bytes || piece.length === 0) button.remove();
    else button.textContent = say();
  });
  return button;
}

// The first block of the version: {ok, data (the answer's size, binary,
// lineCount), node (the content region)} or {ok: false, result}.
export async function versionWindow(path, version) {
  const first = await linesOf(path, version, 1, blockLines);
  if (!first.ok) return first;
  const { lineCount } = first;
  const box = el('div', { class: 'mw-answer mw-file', tabindex: '0', role: 'region', 'aria-label': 'File content' });
  // Every block is filled alike, as plain text.
  const firstBlock = el('pre', { class: 'mw-block', dir: 'ltr' });
  const warning = directionWarning(!fillBlock(firstBlock, path, version, 1, first));
  box.append(warning, firstBlock);
  const pending = [];
  for (let from = blockLines + 1; from <= lineCount; from += blockLines) {
    const lines = Math.min(blockLines, lineCount - from + 1);
    const block = el('pre', { class: 'mw-block mw-block-waiting', dir: 'ltr', 'data-from': String(from), 'aria-busy': 'true' });
    block.style.setProperty('--lines', String(lines));
    block.dataset.count = String(lines);
    pending.push(block);
  }
  box.append(...pending);
  if (pending.length > 0) {
    // Blocks are filled once they come within a view's height of the
    // visible part of the box; each is asked for once at a time.
    const watcher = new IntersectionObserver((entries) => {
      // A replaced content box lets go of its blocks.
      if (!box.isConnected) {
        watcher.disconnect();
        return;
      }
      for (const entry of entries) {
        if (entry.isIntersecting) fill(entry.target);
      }
    }, { root: box, rootMargin: '100% 0px' });
    const fill = async (block) => {
      if (block.dataset.asked) return;
      block.dataset.asked = 'true';
      const run = await linesOf(path, version, Number(block.dataset.from), Number(block.dataset.count));
      if (!run.ok) {
        // Asked again when it next comes into view.
        delete block.dataset.asked;
        block.textContent = run.sentence;
        return;
      }
      watcher.unobserve(block);
      block.classList.remove('mw-block-waiting');
      block.style.removeProperty('--lines');
      block.removeAttribute('aria-busy');
      if (fillBlock(block, path, version, Number(block.dataset.from), run)) warning.hidden = false;
    };
    pending.forEach((block) => watcher.observe(block));
  }
  return { ok: true, data: { ...first.data, lineCount }, node: box };
}
