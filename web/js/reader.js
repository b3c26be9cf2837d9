// The reader: identity, radio settings, antennas, registers, filters, SAM and firmware update.

import { call, del, get, post, put } from './api.js';
import { $, act, el, say } from './dom.js';
import { field } from './hex.js';
import * as registers from './registers.js';

let ctx;
let frequency = {};  // the shape the daemon sent, written back the same way
let loaded = '';     // reader whose settings are on screen

// Status words of ISO 7816-4 a SAM commonly answers with.
const SW_WORDS = {
  '9000': 'success', '6700': 'wrong length', '6982': 'security status not satisfied',
  '6985': 'conditions of use not satisfied', '6A82': 'file or application not found',
  '6A86': 'incorrect P1 or P2', '6D00': 'instruction not supported', '6E00': 'class not supported',
};

function swText(sw) {
  const key = String(sw || '').toUpperCase();
  if (SW_WORDS[key]) return SW_WORDS[key];
  if (key.startsWith('61')) return `${parseInt(key.slice(2), 16)} more bytes available`;
  if (key.startsWith('6C')) return `wrong Le, ${parseInt(key.slice(2), 16)} expected`;
  return 'error';
}

// ---- identity and radio -------------------------------------------------------------

function facts(info) {
  const list = $('info-list');
  const rows = [['Version', info.version], ['UID', info.uid]];
  const r = ctx.readerInfo();
  if (r) rows.unshift(['Locator', r.locator], ['State', r.state]);
  list.replaceChildren(...rows.filter(([, v]) => v !== undefined && v !== null)
    .flatMap(([k, v]) => [el('dt', { text: k }), el('dd', { text: String(v) })]));
}

function frequencyFields(value) {
  frequency = value && typeof value === 'object' ? value : {};
  const inputs = Object.entries(frequency).map(([key, v]) => {
    const text = typeof v === 'object' ? JSON.stringify(v) : String(v);
    return el('label', {}, key === 'hex' ? 'Frequency setting (hex) ' : `${key} `,
      el('input', {
        'data-key': key, 'data-type': typeof v, value: text,
        size: typeof v === 'number' ? 6 : Math.max(12, text.length + 2), spellcheck: 'false',
      }));
  });
  $('frequency-fields').replaceChildren(...inputs);
}

async function loadInfo() {
  await act($('radio-result'), null, async () => {
    const info = await get(ctx.path('/info'));
    facts(info);
    if (info.power) {
      $('power-read').value = info.power.read ?? '';
      $('power-write').value = info.power.write ?? '';
    }
    frequencyFields(info.frequency);
    if (info.antenna !== undefined) $('antenna-setting').value = info.antenna;
    loaded = ctx.reader();
    return 'Settings read from the reader.';
  });
}

function byte(input, name) {
  const n = Number(input.value);
  if (input.value === '' || !Number.isInteger(n) || n < 0 || n > 255) throw new Error(`${name}: 0 to 255`);
  return n;
}

function setPower(e) {
  e.preventDefault();
  act($('radio-result'), e.submitter, async () => {
    const body = { read: byte($('power-read'), 'Read power') };
    // The reader reports only its read power; an empty write power leaves the daemon's default.
    if ($('power-write').value !== '') body.write = byte($('power-write'), 'Write power');
    const reply = await put(ctx.path('/power'), body);
    return `Power set: read ${reply.read ?? body.read}, write ${reply.write ?? body.write ?? 'as read'}.`;
  });
}

function setFrequency(e) {
  e.preventDefault();
  act($('radio-result'), e.submitter, async () => {
    const body = {};
    for (const input of $('frequency-fields').querySelectorAll('input')) {
      const { key, type } = input.dataset;
      if (type === 'number') {
        const n = Number(input.value);
        if (!Number.isFinite(n)) throw new Error(`${key}: a number`);
        body[key] = n;
      } else if (type === 'object') {
        try {
          body[key] = JSON.parse(input.value);
        } catch {
          throw new Error(`${key}: not valid JSON`);
        }
      } else {
        body[key] = input.value;
      }
    }
    if (!Object.keys(body).length) throw new Error('Read the settings first.');
    await put(ctx.path('/frequency'), body);
    frequency = body;
    return 'Frequency set.';
  });
}

function setAntenna(e) {
  e.preventDefault();
  act($('radio-result'), e.submitter, async () => {
    const setting = byte($('antenna-setting'), 'Antenna setting');
    await put(ctx.path('/antenna'), { setting });
    return `Antenna setting is now ${setting}.`;
  });
}

function checkAntennas() {
  act($('radio-result'), $('antenna-check'), async () => {
    const reply = await post(ctx.path('/antenna/check'));
    const list = Array.isArray(reply.antennas) ? reply.antennas : [];
    const text = list.length ? `antennas connected: ${list.join(', ')}` : 'no antenna reported connected';
    return `Antenna check answered ${reply.result ?? '?'}: ${text}.`;
  });
}

// ---- filters ------------------------------------------------------------------------

async function loadFilters() {
  await act($('filter-result'), $('filter-load'), async () => {
    const reply = await get(ctx.path('/filters'));
    const list = Array.isArray(reply) ? reply : reply.filters || [];
    const keys = [...new Set(list.flatMap((f) => Object.keys(f)))];
    const table = $('filter-table');
    table.tHead.replaceChildren(el('tr', {}, el('th', { scope: 'col', text: '#' }),
      ...keys.map((k) => el('th', { scope: 'col', text: k })), el('th', { scope: 'col', text: '' })));
    table.tBodies[0].replaceChildren(...list.map((f, i) => {
      const n = f.index ?? i;
      return el('tr', {}, el('td', { text: String(n) }),
        ...keys.map((k) => el('td', { text: typeof f[k] === 'object' ? JSON.stringify(f[k]) : String(f[k] ?? '') })),
        el('td', {}, el('button', {
          type: 'button', text: 'Delete', 'aria-label': `Delete filter ${n}`,
          onclick: (ev) => act($('filter-result'), ev.target, async () => {
            await del(ctx.path(`/filters/${n}`));
            await loadFilters();
            return `Filter ${n} deleted.`;
          }),
        })));
    }));
    return list.length ? `${list.length} filter${list.length === 1 ? '' : 's'} in the reader.` : 'No filters in the reader.';
  });
}

function addFilter(e) {
  e.preventDefault();
  act($('filter-result'), e.submitter, async () => {
    const mask = field($('filter-mask'), 'Mask');
    const pointer = Number($('filter-pointer').value);
    if (!Number.isInteger(pointer) || pointer < 0) throw new Error('From bit: a whole number');
    const body = {
      slot: byte($('filter-slot'), 'Slot'), bank: $('filter-bank').value, pointer, mask,
      exclude: $('filter-exclude').checked,
    };
    if ($('filter-bits').value !== '') body.maskBits = byte($('filter-bits'), 'Mask bits');
    await post(ctx.path('/filters'), body);
    await loadFilters();
    return `Filter added: ${body.exclude ? 'leaves out' : 'keeps'} tags whose ${body.bank.toUpperCase()} ` +
      `memory holds ${mask} from bit ${pointer}.`;
  });
}

// ---- SAM ----------------------------------------------------------------------------

function sendApdu(e) {
  e.preventDefault();
  const log = $('sam-log');
  const entry = el('li', { class: 'busy', text: '…' });
  act(entry, e.submitter, async () => {
    const apdu = field($('sam-apdu'), 'APDU');
    log.append(entry);
    const reply = await post(ctx.path('/sam/apdu'), { apdu });
    const data = reply.response ? ` data ${reply.response}` : '';
    return `→ ${apdu}  ← SW ${reply.sw} (${swText(reply.sw)})${data}`;
  }).then(() => {
    if (!entry.isConnected) log.append(entry);
    while (log.children.length > 50) log.firstElementChild.remove();
  });
}

// ---- firmware update ----------------------------------------------------------------

function progress(percent) {
  const p = Math.max(0, Math.min(100, Math.round(Number(percent) || 0)));
  $('update-bar').value = p;
  $('update-percent').textContent = `${p} %`;
}

function onProgress(e) {
  if (e.reader !== ctx.reader()) return;
  const d = e.data || {};
  progress(d.percent);
  const result = $('update-result');
  if (d.state === 'done') say(result, 'Firmware update done: the reader runs the new image.', 'ok');
  else if (d.state === 'failed') say(result, `Firmware update failed after ${d.blocks} of ${d.total} blocks.`, 'error');
  else say(result, `Writing block ${d.blocks} of ${d.total}…`, 'busy');
}

function update(e) {
  e.preventDefault();
  act($('update-result'), $('update-submit'), async () => {
    const file = $('update-file').files[0];
    if (!file) throw new Error('Choose a firmware image first.');
    if (!$('update-confirm').checked) throw new Error('Not started: tick the box to confirm replacing the firmware.');
    progress(0);
    const reply = await call('POST', `${ctx.path('/update')}?confirm=true`, await file.arrayBuffer());
    $('update-confirm').checked = false;
    // The bar follows the progress events; the answer comes once the reader has it all.
    return `Firmware update done: the reader took ${reply.bytes ?? file.size} bytes` +
      `${reply.blocks ? ` in ${reply.blocks} blocks` : ''}.`;
  });
}

// ---- view ---------------------------------------------------------------------------

export function init(context) {
  ctx = context;
  registers.init(ctx);
  $('info-refresh').addEventListener('click', loadInfo);
  $('power-form').addEventListener('submit', setPower);
  $('frequency-form').addEventListener('submit', setFrequency);
  $('antenna-form').addEventListener('submit', setAntenna);
  $('antenna-check').addEventListener('click', checkAntennas);
  $('filter-form').addEventListener('submit', addFilter);
  $('filter-load').addEventListener('click', loadFilters);
  $('sam-form').addEventListener('submit', sendApdu);
  $('update-form').addEventListener('submit', update);
  ctx.on('update.progress', onProgress);
  ctx.on('reader.selected', () => {
    loaded = '';
    if (!$('view-reader').hidden) show();
  });
}

export function show() {
  if (!ctx.reader() || loaded === ctx.reader()) return;
  loaded = ctx.reader();
  loadInfo().then(registers.load).then(loadFilters);
}
