#include "app/OverlayScripts.h"

namespace selvaro {

// Loaded by a page with <script src="/api/live.js"></script>. The event stream only says
// when the counters changed: the page's own address is fetched again and what differs (texts
// and attributes) is put in place, so every variable keeps the server's formatting and the
// browser source never goes blank. The pages of one browser share one stream (a shared
// worker), as a browser keeps only a few connections per server. Without the stream (a
// browser on another machine may not have it, or the program is away) the page asks every
// three seconds. Afterwards the document gets the event "selvaro:update" for the page's own
// scripts; a page whose structure changed (its parameters were edited) is loaded anew.
const char* const kLiveScript = R"JS((() => {
  'use strict';
  const POLL_MS = 3000;
  let streamUp = false, busy = false, again = false;

  // Puts the texts and attributes of b into a; false when the two differ in structure.
  // Attributes that only the page's scripts set are left alone.
  function patch(a, b) {
    if (a.nodeType !== b.nodeType || a.nodeName !== b.nodeName) return false;
    if (a.nodeType === Node.TEXT_NODE || a.nodeType === Node.COMMENT_NODE) {
      if (a.nodeValue !== b.nodeValue) a.nodeValue = b.nodeValue;
      return true;
    }
    if (a.nodeType === Node.ELEMENT_NODE)
      for (const at of b.attributes) if (a.getAttribute(at.name) !== at.value) a.setAttribute(at.name, at.value);
    if (a.childNodes.length !== b.childNodes.length) return false;
    for (let i = 0; i < a.childNodes.length; i++) if (!patch(a.childNodes[i], b.childNodes[i])) return false;
    return true;
  }

  const head = document.head.innerHTML;
  async function refresh() {
    if (busy) { again = true; return; }
    busy = true;
    try {
      const answer = await fetch(location.href, { cache: 'no-store' });
      if (!answer.ok) return;  // keep what is shown
      const doc = new DOMParser().parseFromString(await answer.text(), 'text/html');
      if (doc.head.innerHTML !== head || !patch(document.body, doc.body)) { location.reload(); return; }
      document.dispatchEvent(new Event('selvaro:update'));
    } catch (e) {
      // The program is away: keep what is shown.
    } finally {
      busy = false;
      if (again) { again = false; refresh(); }
    }
  }

  function onState(m) {
    streamUp = m.state === 'open';
    if (m.changed) refresh();
  }

  function ownStream() {
    const source = new EventSource('/api/events');
    source.onopen = () => onState({ state: 'open' });
    source.onmessage = () => onState({ state: 'open', changed: true });
    source.onerror = () => {
      onState({ state: 'down' });
      if (source.readyState === EventSource.CLOSED) setTimeout(ownStream, 30000);
    };
  }

  try {
    const worker = new SharedWorker('/api/live-worker.js', { name: 'selvaro-live' });
    worker.port.onmessage = (e) => onState(e.data);
    worker.port.start();
    addEventListener('pagehide', () => worker.port.postMessage('bye'));
  } catch (e) {
    ownStream();
  }
  setInterval(() => { if (!streamUp) refresh(); }, POLL_MS);
})();
)JS";

// The shared worker of the pages above: one event stream for all of them; tells each page
// whether the stream is up and when the counters changed.
const char* const kLiveWorkerScript = R"JS('use strict';
const ports = new Set();
let state = 'down', source = null;
function tell(m) { for (const p of ports) p.postMessage(m); }
function open() {
  source = new EventSource('/api/events');
  source.onopen = () => { state = 'open'; tell({ state }); };
  source.onmessage = () => { state = 'open'; tell({ state, changed: true }); };
  source.onerror = () => {
    state = 'down';
    tell({ state });
    // Refused (another machine's browser, too many listeners): try again later; otherwise the
    // stream reconnects by itself.
    if (source.readyState === EventSource.CLOSED) setTimeout(open, 30000);
  };
}
onconnect = (e) => {
  const port = e.ports[0];
  ports.add(port);
  port.onmessage = (m) => { if (m.data === 'bye') ports.delete(port); };
  port.postMessage({ state });
  if (!source) open();
};
)JS";

// Loaded by a page with <script src="/api/follow.js"></script>: selvaroFollow(name, url,
// apply) hands apply each new state of one match object (last-match, lobby, session): the
// named event of the server's stream, and the object's own address polled while the stream is
// not open (an older server, a broken connection).
const char* const kFollowScript = R"JS('use strict';
function selvaroFollow(name, url, apply) {
  let open = false;
  const poll = () => fetch(url, { cache: 'no-store' }).then(r => (r.ok ? r.json() : null)).then(apply, () => {});
  poll();
  if (window.EventSource) {
    const es = new EventSource('/api/events');
    es.addEventListener(name, e => { try { apply(JSON.parse(e.data)); } catch (_) {} });
    es.onopen = () => { open = true; };
    es.onerror = () => { open = false; };
  }
  setInterval(() => { if (!open) poll(); }, 5000);
}
)JS";

} // namespace selvaro
