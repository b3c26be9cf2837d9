// The 512-byte parameter register space as an editable hex grid. Edits stay local, marked,
// until written; writes go out as the fewest contiguous runs of changed bytes.

import { get, put, post } from './api.js';
import { $, act, el, say } from './dom.js';
import { clean, hex } from './hex.js';

const SIZE = 512;
const PER_ROW = 16;

let ctx;
let original = null;  // bytes as last read from the reader
const cells = [];

function value(i) {
  const text = clean(cells[i].value);
  return /^[0-9A-F]{1,2}$/.test(text) ? parseInt(text, 16) : null;
}

function mark(i) {
  const v = value(i);
  const cell = cells[i];
  cell.classList.toggle('invalid', v === null);
  cell.classList.toggle('changed', v !== null && original !== null && v !== original[i]);
  cell.setAttribute('aria-invalid', String(v === null));
}

function pending() {
  let changed = 0;
  let invalid = 0;
  for (let i = 0; i < SIZE; i++) {
    const v = value(i);
    if (v === null) invalid++;
    else if (original && v !== original[i]) changed++;
  }
  const parts = [];
  if (changed) parts.push(`${changed} byte${changed === 1 ? '' : 's'} changed, not yet written`);
  if (invalid) parts.push(`${invalid} not hex`);
  say($('register-pending'), parts.join('; ') || 'No unsaved changes', changed || invalid ? 'busy' : 'ok');
  return { changed, invalid };
}

// Contiguous runs of changed bytes: [{address, data}].
export function changedRuns(before, after) {
  const runs = [];
  let run = null;
  for (let i = 0; i < after.length; i++) {
    if (after[i] !== before[i]) {
      if (!run) run = { address: i, bytes: [] };
      run.bytes.push(after[i]);
    } else if (run) {
      runs.push(run);
      run = null;
    }
  }
  if (run) runs.push(run);
  return runs.map((r) => ({ address: r.address, data: r.bytes.map((b) => hex(b, 2)).join('') }));
}

function move(i, key) {
  const steps = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -PER_ROW, ArrowDown: PER_ROW };
  const next = i + steps[key];
  if (next >= 0 && next < SIZE) {
    cells[next].focus();
    cells[next].select();
  }
}

function build() {
  const grid = $('register-grid');
  const header = el('div', { role: 'row', class: 'hexrow head' },
    el('span', { role: 'columnheader', class: 'addr', text: 'Address' }),
    ...Array.from({ length: PER_ROW }, (_, i) => el('span', { role: 'columnheader', text: hex(i, 1) })));
  const rows = [header];
  for (let base = 0; base < SIZE; base += PER_ROW) {
    const row = el('div', { role: 'row', class: 'hexrow' },
      el('span', { role: 'rowheader', class: 'addr', text: `0x${hex(base, 3)}` }));
    for (let i = base; i < base + PER_ROW; i++) {
      const cell = el('input', {
        class: 'cell', maxlength: 2, size: 2, spellcheck: 'false', autocomplete: 'off',
        'aria-label': `Register 0x${hex(i, 3)}`, value: '--', disabled: true,
      });
      cell.addEventListener('input', () => {
        mark(i);
        pending();
      });
      cell.addEventListener('keydown', (e) => {
        if (e.key.startsWith('Arrow')) {
          e.preventDefault();
          move(i, e.key);
        }
      });
      cells.push(cell);
      row.append(el('span', { role: 'gridcell' }, cell));
    }
    rows.push(row);
  }
  grid.replaceChildren(...rows);
}

function fill(bytes) {
  original = bytes;
  for (let i = 0; i < SIZE; i++) {
    cells[i].disabled = i >= bytes.length;
    cells[i].value = i < bytes.length ? hex(bytes[i], 2) : '--';
    mark(i);
  }
  pending();
}

export async function load() {
  await act($('register-result'), $('register-load'), async () => {
    const reply = await get(`${ctx.path('/registers')}?address=0&length=${SIZE}`);
    const data = clean(reply.data);
    const bytes = [];
    for (let i = 0; i + 2 <= data.length && bytes.length < SIZE; i += 2) bytes.push(parseInt(data.slice(i, i + 2), 16));
    fill(bytes);
    return `Read ${bytes.length} bytes of registers.`;
  });
}

async function writeChanges() {
  await act($('register-result'), $('register-write'), async () => {
    if (!original) throw new Error('Read the registers first.');
    const { invalid } = pending();
    if (invalid) throw new Error('Not written: some cells are not hex bytes.');
    const now = original.map((_, i) => value(i));
    const runs = changedRuns(original, now);
    if (!runs.length) return 'Nothing to write: no byte was changed.';
    for (const run of runs) await put(ctx.path('/registers'), run);
    fill(now);
    const n = runs.reduce((sum, r) => sum + r.data.length / 2, 0);
    return `Wrote ${n} byte${n === 1 ? '' : 's'} in ${runs.length} run${runs.length === 1 ? '' : 's'}. ` +
      'They are lost at power-off unless saved.';
  });
}

export function init(context) {
  ctx = context;
  build();
  pending();
  $('register-load').addEventListener('click', load);
  $('register-write').addEventListener('click', writeChanges);
  $('register-save').addEventListener('click', () =>
    act($('register-result'), $('register-save'), async () => {
      if (pending().changed) throw new Error('Write the changed bytes first; saving keeps what the reader holds.');
      await post(ctx.path('/registers/save'));
      return 'The reader saved its registers: they survive power-off.';
    }));
  $('register-reset').addEventListener('click', () =>
    act($('register-result'), $('register-reset'), async () => {
      await post(ctx.path('/registers/reset'));
      await load();
      return 'The reader reset its registers to their defaults.';
    }));
}
