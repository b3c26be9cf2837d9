// REST client for uhfd. The token lives in sessionStorage only: it is gone when the tab closes.

const TOKEN_KEY = 'uhfd.token';
export const API = '/api/v1';

export function token() {
  return sessionStorage.getItem(TOKEN_KEY) || '';
}

export function setToken(value) {
  if (value) sessionStorage.setItem(TOKEN_KEY, value);
  else sessionStorage.removeItem(TOKEN_KEY);
}

// A failed call, with the daemon's error object when it sent one.
export class ApiError extends Error {
  constructor(httpStatus, error) {
    super(error.message || `HTTP ${httpStatus}`);
    this.httpStatus = httpStatus;
    this.code = error.code || null;
    this.linkError = error.linkError ?? null;
    this.readerStatus = error.status ?? null;
    this.tagError = error.tagError ?? null;
  }
}

// Asks the user for a token; one prompt at a time, whoever asks.
let pendingPrompt = null;
export function askToken() {
  if (pendingPrompt) return pendingPrompt;
  const dialog = document.getElementById('token-dialog');
  const input = document.getElementById('token-input');
  pendingPrompt = new Promise((resolve) => {
    input.value = '';
    dialog.addEventListener(
      'close',
      () => {
        pendingPrompt = null;
        const ok = dialog.returnValue === 'ok' && input.value.trim() !== '';
        if (ok) setToken(input.value.trim());
        input.value = '';
        resolve(ok);
      },
      { once: true },
    );
    dialog.showModal();
  });
  return pendingPrompt;
}

async function send(method, path, body, contentType) {
  const headers = {};
  const t = token();
  if (t) headers.Authorization = `Bearer ${t}`;
  let payload;
  if (body instanceof Blob || body instanceof ArrayBuffer) {
    headers['Content-Type'] = contentType || 'application/octet-stream';
    payload = body;
  } else if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    payload = JSON.stringify(body);
  }
  return fetch(API + path, { method, headers, body: payload, cache: 'no-store' });
}

async function parse(response) {
  const text = await response.text();
  let json = null;
  if (text) {
    try {
      json = JSON.parse(text);
    } catch {
      json = null;
    }
  }
  if (response.ok) return json ?? {};
  // Not one of the daemon's errors (a proxy, a page): say only what the status says.
  const error = json && typeof json.error === 'object' ? json.error :
    { message: `HTTP ${response.status} ${response.statusText}`.trim() };
  throw new ApiError(response.status, error);
}

// One call; a 401 asks for the token once and tries again.
export async function call(method, path, body, contentType) {
  let response;
  try {
    response = await send(method, path, body, contentType);
  } catch (e) {
    throw new ApiError(0, { code: 'unreachable', message: 'uhfd does not answer' });
  }
  if (response.status === 401 && (await askToken())) {
    response = await send(method, path, body, contentType);
  }
  return parse(response);
}

export const get = (path) => call('GET', path);
export const post = (path, body = {}) => call('POST', path, body);
export const put = (path, body) => call('PUT', path, body);
export const del = (path) => call('DELETE', path);

// What went wrong, in words a person reads at a glance.
export function describe(error) {
  if (!(error instanceof ApiError)) return String(error.message || error);
  const parts = [error.message];
  if (error.code === 'tag_error' && error.tagError !== null && !/tag error/i.test(error.message)) {
    parts.push(`(tag error 0x${error.tagError.toString(16).padStart(2, '0').toUpperCase()})`);
  }
  if (error.linkError && !error.message.includes(error.linkError)) parts.push(`— ${error.linkError}`);
  if (error.code === 'confirm_required') parts.push('— confirmation required');
  if (error.code === 'unauthorized') parts.push('— no valid token was given');
  return parts.join(' ');
}
