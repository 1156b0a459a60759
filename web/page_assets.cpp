// The station's page. Every text that comes from the events (a slot's or an
// adapter's name, a unit's text, a scanned serial number) is set as text
// (textContent), never as markup; the Content-Security-Policy lets only
// this script and style run.
#include "web/page_assets.h"

// Holds the station's page as three string constants: markup, style and script. The markup is a
// skeleton of placeholders; the script finds them by id and fills them from the JSON of
// /api/state, which it reads again on each message from /api/events. The ids and class names are
// therefore shared by all three texts, and a rename in one must be made in the others. `defer`
// runs the script once the markup is parsed, so its lookups find their elements. The body starts
// as not connected, with counts at 0, until the first state arrives. Inside the raw strings, only
// the closing PAGE delimiter ends the text.
const char PAGE_HTML[] = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>tarvo-flash station</title>
<link rel="stylesheet" href="/station.css">
<script src="/station.js" defer></script>
</head>
<body data-connected="no">
<header>
  <h1>Station</h1>
  <p id="connection" class="link off" role="status" aria-live="polite">Connecting…</p>
</header>
<section id="summary" aria-label="Session">
  <div class="count"><span class="label">Units</span><span id="units" class="value">0</span></div>
  <div class="count good"><span class="label">Flashed</span><span id="flashed" class="value">0</span></div>
  <div class="count bad"><span class="label">Failed</span><span id="failed" class="value">0</span></div>
  <div class="count"><span class="label">Yield</span><span id="yield" class="value">–</span></div>
  <div class="count"><span class="label">Cycles</span><span id="cycles" class="value">0</span></div>
</section>
<p id="ended" hidden>The session has ended.</p>
<main id="tiles" aria-label="Slots"></main>
<section id="image" aria-label="Image">
  <h2>Image</h2>
  <p><span id="image-name">–</span> · <span id="image-size">–</span></p>
  <p class="hash">SHA-256 <span id="image-sha256">–</span></p>
</section>
<section aria-label="Last failures">
  <h2>Last failures</h2>
  <ol id="failures"></ol>
</section>
<footer><span id="session"></span></footer>
</body>
</html>
)PAGE";

const char PAGE_CSS[] =
    R"PAGE(:root { --pass: #0a7d32; --fail: #b3141b; --busy: #1d4f91; --ink: #111; --paper: #f4f4f2; }
* { box-sizing: border-box; }
body { margin: 0; padding: 1rem 1.5rem; font-family: "DejaVu Sans", Arial, sans-serif; color: var(--ink);
  background: var(--paper); font-size: 20px; }
header { display: flex; align-items: center; justify-content: space-between; gap: 1rem; }
h1 { margin: 0; font-size: 2.4rem; }
h2 { font-size: 1.4rem; margin: 1rem 0 0.4rem; }
.link { margin: 0; padding: 0.4rem 1rem; border-radius: 0.4rem; font-size: 1.4rem; font-weight: bold; }
.link.on { background: #dff3e4; color: var(--pass); }
.link.on::before { content: "● "; }
.link.off { background: #fbe3e4; color: var(--fail); }
.link.off::before { content: "○ "; }
#summary { display: flex; flex-wrap: wrap; gap: 0.8rem; margin: 1rem 0; }
.count { background: #fff; border: 2px solid #ccc; border-radius: 0.5rem; padding: 0.4rem 1.2rem; min-width: 9rem; }
.count .label { display: block; font-size: 1rem; text-transform: uppercase; letter-spacing: 0.05em; }
.count .value { display: block; font-size: 2.6rem; font-weight: bold; }
.count.good .value { color: var(--pass); }
.count.bad .value { color: var(--fail); }
#ended { font-size: 1.6rem; font-weight: bold; background: #fff3c4; padding: 0.5rem 1rem; border-radius: 0.4rem; }
#tiles { display: grid; grid-template-columns: repeat(auto-fill, minmax(20rem, 1fr)); gap: 1rem; }
.tile { background: #fff; border: 4px solid #999; border-radius: 0.7rem; padding: 0.8rem 1rem; min-height: 13rem;
  overflow-wrap: anywhere; }
.tile .name { font-size: 2rem; font-weight: bold; margin: 0; }
.tile .adapter { font-size: 1rem; color: #444; margin: 0.1rem 0 0.5rem; }
.tile .verdict { font-size: 3.4rem; font-weight: 900; margin: 0.2rem 0; letter-spacing: 0.05em; }
.tile.pass { border-color: var(--pass); }
.tile.pass .verdict { color: var(--pass); }
.tile.fail { border-color: var(--fail); background: #fff5f5; }
.tile.fail .verdict { color: var(--fail); }
.tile.flashing { border-color: var(--busy); }
.tile.flashing .verdict { color: var(--busy); }
.tile.waiting .verdict { color: #555; font-size: 2.2rem; }
.bar { height: 1.6rem; background: #ddd; border-radius: 0.3rem; overflow: hidden; }
.bar span { display: block; height: 100%; background: var(--busy); }
.tile.pass .bar span { background: var(--pass); }
.tile.fail .bar span { background: var(--fail); }
.detail { margin: 0.4rem 0 0; font-size: 1.15rem; }
.detail b { font-weight: bold; }
.advice { margin: 0.3rem 0 0; padding-left: 1.2rem; font-size: 1.05rem; }
.serial { font-size: 1.05rem; margin: 0.3rem 0 0; }
.hash { font-family: "DejaVu Sans Mono", monospace; font-size: 0.95rem; overflow-wrap: anywhere; }
#failures li { margin-bottom: 0.3rem; font-size: 1.05rem; }
footer { margin-top: 1rem; color: #555; font-size: 0.9rem; }
@media (max-width: 700px) { body { padding: 0.6rem; font-size: 17px; } .tile .verdict { font-size: 2.6rem; } }
)PAGE";

const char PAGE_JS[] = R"PAGE('use strict';
(function () {
  var byId = function (id) { return document.getElementById(id); };
  // An element with its class and its text; the text is always text.
  function make(tag, cls, text) {
    var element = document.createElement(tag);
    if (cls) element.className = cls;
    if (text !== undefined && text !== null) element.textContent = String(text);
    return element;
  }
  function setConnected(on) {
    var link = byId('connection');
    link.textContent = on ? 'Connected' : 'Disconnected: reconnecting';
    link.className = on ? 'link on' : 'link off';
    document.body.dataset.connected = on ? 'yes' : 'no';
  }
  var WORDS = { waiting: 'WAITING', flashing: 'FLASHING', pass: 'PASS', fail: 'FAIL' };
  function tile(slot) {
    var state = WORDS[slot.state] ? slot.state : 'waiting';
    var box = make('article', 'tile ' + state);
    var name = slot.slot !== null && slot.slot !== undefined ? slot.slot : slot.unit;
    box.dataset.state = state;
    box.appendChild(make('p', 'name', name));
    if (slot.adapter && slot.adapter !== name) box.appendChild(make('p', 'adapter', 'Adapter ' + slot.adapter));
    var percent = Math.max(0, Math.min(100, Number(slot.percent) || 0));
    box.appendChild(make('p', 'verdict', state === 'flashing' ? percent + ' %' : WORDS[state]));
    var bar = make('div', 'bar');
    bar.setAttribute('role', 'progressbar');
    bar.setAttribute('aria-valuenow', String(percent));
    var fill = make('span');
    fill.style.width = (state === 'waiting' ? 0 : percent) + '%';
    bar.appendChild(fill);
    box.appendChild(bar);
    if (state === 'flashing') box.appendChild(make('p', 'detail', 'Flashing'));
    var outcome = slot.outcome;
    if (outcome) {
      if (outcome.board_serial) box.appendChild(make('p', 'serial', 'Board ' + outcome.board_serial));
      if (state === 'fail') {
        var stage = make('p', 'detail stage');
        stage.appendChild(make('b', null, 'Stage: '));
        stage.appendChild(document.createTextNode(outcome.stage || outcome.stage_reached || 'unknown'));
        box.appendChild(stage);
        if (outcome.status_name) {
          var status = make('p', 'detail status');
          status.appendChild(make('b', null, 'Status: '));
          status.appendChild(document.createTextNode(outcome.status_name));
          box.appendChild(status);
        }
        if (outcome.status_text) box.appendChild(make('p', 'detail text', outcome.status_text));
        if (Array.isArray(outcome.advice) && outcome.advice.length) {
          var list = make('ul', 'advice');
          outcome.advice.forEach(function (line) { list.appendChild(make('li', null, line)); });
          box.appendChild(list);
        }
      }
    }
    return box;
  }
  function render(state) {
    var counts = state.counts || {};
    byId('units').textContent = String(counts.units || 0);
    byId('flashed').textContent = String(counts.flashed || 0);
    byId('failed').textContent = String(counts.failed || 0);
    byId('cycles').textContent = String(counts.cycles || 0);
    byId('yield').textContent = typeof counts.yield === 'number' ? (counts.yield * 100).toFixed(1) + ' %' : '–';
    byId('ended').hidden = !state.ended;
    var tiles = (state.slots || []).map(tile);
    byId('tiles').replaceChildren.apply(byId('tiles'), tiles);
    var image = state.image || {};
    byId('image-name').textContent = image.image || '–';
    byId('image-size').textContent = typeof image.image_size === 'number' ? image.image_size + ' bytes' : '–';
    byId('image-sha256').textContent = image.image_sha256 || '–';
    var failures = (state.last_failures || []).map(function (failure) {
      var where = failure.slot || failure.unit || '';
      var what = [failure.stage, failure.status_name, failure.status_text].filter(Boolean).join(' · ');
      return make('li', null, (failure.time ? failure.time + '  ' : '') + where + ': ' + what);
    });
    byId('failures').replaceChildren.apply(byId('failures'), failures);
    byId('session').textContent = state.session_id ? 'Session ' + state.session_id : '';
  }
  // The page shows /api/state; an event only says when to read it again.
  var reading = false;
  var again = false;
  function refresh() {
    if (reading) { again = true; return; }
    reading = true;
    fetch('/api/state', { cache: 'no-store' })
      .then(function (answer) { return answer.ok ? answer.json() : null; })
      .then(function (state) { if (state) render(state); })
      .catch(function () {})
      .then(function () {
        reading = false;
        if (again) { again = false; setTimeout(refresh, 150); }
      });
  }
  var source = null;
  function connect() {
    source = new EventSource('/api/events');
    source.onopen = function () { setConnected(true); refresh(); };
    source.onmessage = function () { refresh(); };
    source.onerror = function () {
      setConnected(false);
      if (source.readyState === EventSource.CLOSED) { source.close(); setTimeout(connect, 2000); }
    };
  }
  setConnected(false);
  connect();
})();
)PAGE";
