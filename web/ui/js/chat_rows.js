// The chat view's rows, which pushes and reads both draw into. A record
// shows once, known by its number and its time; a line this page said
// shows at the foot, marked waiting, until the resident's copy of it comes
// back; a read (the log, a join's history) merges with what the rows hold:
// it never takes away a row it does not know of, nor a waiting line.
// Owned by one view; only the page's one thread touches it.
import { boundRows } from './client.js';

// The most bytes of a line the resident keeps; it cuts longer ones.
const maxLineBytes = 4000;

const numberOf = (record) => (Number.isSafeInteger(record?.seq) ? record.seq : 0);
// A channel's record (a direct message has a "to", and numbers of its own).
const isChannelRecord = (record) => numberOf(record) > 0 && !('to' in record) && record.kind !== 'dm';

// A record's identity: its number (the channel's, or the direct messages')
// and its time; an engine reply has no number and no identity.
function keyOf(record) {
  const seq = numberOf(record);
  if (seq === 0) return '';
  return `${isChannelRecord(record) ? 'c' : 'd'}:${seq}:${Number(record.ts) || 0}`;
}

// The text as the resident keeps it: cut to its byte limit at a whole character.
function asKept(text) {
  const bytes = new TextEncoder().encode(text);
  if (bytes.length <= maxLineBytes) return text;
  let end = maxLineBytes;
  while (end > 0 && (bytes[end] & 0xc0) === 0x80) end -= 1;
  return new TextDecoder().decode(bytes.subarray(0, end));
}

// Whether record is the resident's copy of a line said as name.
function echoes(record, line, name) {
  if (String(record?.from ?? '') !== name || record.text !== asKept(line.text)) return false;
  if (line.type === 'dm') return record.kind === 'dm' && record.to === line.to;
  return record.kind === 'chat' && !('to' in record);
}

// list: the <ul> of rows; render(record) -> <li>; maxRows: records kept.
export function chatRows(list, { render, maxRows }) {
  // Lines said and not yet seen back, oldest first: {line, name, channel, after, node}.
  // after: the channel's newest number when it was said (a read's record
  // numbered at or below it is an earlier line with the same words).
  const waiting = [];

  const rowOf = (record) => {
    const node = render(record);
    const key = keyOf(record);
    if (key) node.dataset.key = key;
    if (isChannelRecord(record)) node.dataset.seq = String(numberOf(record));
    return node;
  };
  const isShown = (key) => [...list.children].some((node) => node.dataset.key === key);
  const insert = (node) => {
    list.insertBefore(node, waiting.find((entry) => entry.node.isConnected)?.node ?? null);
    boundRows(list, maxRows + waiting.length);
  };
  // The waiting line a record answers, taken off the foot; fromRead: the
  // record came in a read of channel.
  const settle = (record, { channel = '', fromRead = false } = {}) => {
    const at = waiting.findIndex((entry) => echoes(record, entry.line, entry.name) &&
      (!fromRead || (entry.channel === channel && numberOf(record) > entry.after)));
    if (at < 0) return false;
    waiting[at].node.remove();
    waiting.splice(at, 1);
    return true;
  };

  return {
    // A row of the page's own (an error, a queued command), as it comes.
    addNode(node) {
      insert(node);
    },
    // A pushed or streamed record: once, in place of the line it echoes.
    // False when the rows held it already.
    addRecord(record) {
      const key = keyOf(record);
      if (key && isShown(key)) return false;
      settle(record);
      insert(rowOf(record));
      return true;
    },
    // A line said as name in channel, while its newest record shown was
    // numbered after: it stays at the foot until its copy comes back.
    addWaiting(line, { name, channel, after }) {
      const node = render(line.type === 'dm' ? { kind: 'dm', from: name, to: line.to, text: line.text }
        : { kind: 'chat', from: name, text: line.text });
      node.classList.add('mw-waiting');
      node.dataset.waiting = 'true';
      node.title = 'Not yet seen back from mw';
      node.querySelector('.mw-time')?.after(Object.assign(document.createElement('span'),
        { className: 'mw-kind', textContent: 'waiting' }));
      waiting.push({ line, name, channel, after, node });
      list.append(node);
    },
    // A read's records of channel, oldest first (head: a row to put above
    // them, or null). sameChannel: the rows show that channel already;
    // their rows the read does not hold stay where they stood beside the
    // records around them: older ones above, newer ones below, rows of
    // the page's own after the record they followed. A channel's record
    // numbered inside the read's span but absent from it is from an
    // earlier start of the resident, and goes. Rows of another channel go.
    merge(records, { channel, sameChannel, head = null }) {
      const fresh = records.map((record) => {
        settle(record, { channel, fromRead: true });
        return rowOf(record);
      });
      const readKeys = new Set(fresh.map((node) => node.dataset.key).filter(Boolean));
      const numbers = records.filter(isChannelRecord).map(numberOf);
      const low = numbers.length > 0 ? Math.min(...numbers) : Infinity;
      const high = numbers.length > 0 ? Math.max(...numbers) : 0;
      const above = [];
      const below = [];
      const following = new Map();
      let place = above;
      for (const node of sameChannel ? [...list.children] : []) {
        if (node.dataset.waiting || node.dataset.note) continue;
        const key = node.dataset.key ?? '';
        if (!node.dataset.seq) {
          if (!readKeys.has(key)) place.push(node);
          continue;
        }
        if (readKeys.has(key)) {
          place = [];
          following.set(key, place);
          continue;
        }
        const seq = Number(node.dataset.seq);
        place = seq < low ? above : seq > high ? below : [];
        place.push(node);
      }
      list.replaceChildren(...(head ? [head] : []), ...above,
        ...fresh.flatMap((node) => [node, ...(following.get(node.dataset.key) ?? [])]),
        ...below, ...waiting.map((entry) => entry.node));
      boundRows(list, maxRows + waiting.length);
    },
  };
}
