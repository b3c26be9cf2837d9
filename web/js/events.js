// The daemon's event stream as callbacks. EventSource cannot send headers, so the token
// travels as ?token= (streams accept it there).

import { API, token } from './api.js';

const RETRY_MS = 2000;

export class EventStream {
  // `types`: event types to ask for (empty: the daemon's default set); `onEvent(event)`;
  // `onState('open' | 'lost')`.
  constructor({ types = [], readers = [], listen, onEvent, onState = () => {} }) {
    this.types = types;
    this.readers = readers;
    this.listen = listen || types;
    this.onEvent = onEvent;
    this.onState = onState;
    this.source = null;
    this.timer = null;
    this.lastSeq = 0;
  }

  url() {
    const query = new URLSearchParams();
    if (this.types.length) query.set('type', this.types.join(','));
    if (this.readers.length) query.set('reader', this.readers.join(','));
    if (token()) query.set('token', token());
    const q = query.toString();
    return `${API}/events${q ? `?${q}` : ''}`;
  }

  open() {
    this.close();
    const source = new EventSource(this.url());
    this.source = source;
    const deliver = (message) => {
      let event;
      try {
        event = JSON.parse(message.data);
      } catch {
        return;  // not an event of ours; nothing to show
      }
      if (typeof event.seq === 'number') this.lastSeq = event.seq;
      this.onEvent(event);
    };
    for (const type of this.listen) source.addEventListener(type, deliver);
    source.onmessage = deliver;
    source.onopen = () => this.onState('open');
    source.onerror = () => {
      this.onState('lost');
      // The browser retries by itself (with Last-Event-ID) unless the answer was not a
      // stream at all (daemon restarting, 401, 503); then we start over.
      if (source.readyState === EventSource.CLOSED) {
        clearTimeout(this.timer);
        this.timer = setTimeout(() => this.source === source && this.open(), RETRY_MS);
      }
    };
  }

  close() {
    clearTimeout(this.timer);
    if (this.source) this.source.close();
    this.source = null;
  }
}
