// Small DOM helpers shared by the views.

import { describe } from './api.js';

export const $ = (id) => document.getElementById(id);

export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? '' : value);
  }
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

// Shows the outcome of an action in its result line: good, bad or in progress.
export function say(node, text, kind = 'ok') {
  node.textContent = text;
  node.dataset.kind = kind;
}

// Runs an action bound to a form or button, reporting into `result` and never leaving a
// rejected promise behind; the button is disabled while the call is in flight.
export async function act(result, button, work) {
  if (button) button.disabled = true;
  say(result, 'Working…', 'busy');
  try {
    const text = await work();
    if (text !== undefined) say(result, text, 'ok');
  } catch (e) {
    say(result, describe(e), 'error');
  } finally {
    if (button) button.disabled = false;
  }
}

export function time(iso) {
  if (!iso) return '';
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? String(iso) : d.toLocaleTimeString();
}
