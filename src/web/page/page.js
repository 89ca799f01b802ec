// The page of quillery-db serve. Every word goes into the page as text (textContent, SVG text
// nodes), never as markup; the token comes from the URL's fragment and goes out only in the
// X-Quillery-Token header of the API's requests.
'use strict';

const token = new URLSearchParams(location.hash.slice(1)).get('token') || '';
const svgNs = 'http://www.w3.org/2000/svg';
let state = '';  // the database's state version, as the last answer gave it
let current = '';  // the headword shown
let info = {};

const $ = (id) => document.getElementById(id);

function element(tag, text, className) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (className) e.className = className;
  return e;
}

async function api(method, path, body) {
  const options = {method, headers: {'X-Quillery-Token': token}};
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    return {status: 0, body: {error: 'the server cannot be reached (is quillery-db serve running?)'}};
  }
  let json = {};
  try { json = await response.json(); } catch (e) { json = {error: 'the answer was no JSON'}; }
  if (typeof json.state === 'string') state = json.state;
  return {status: response.status, body: json};
}

function say(text, kind) {
  const s = $('status');
  s.textContent = text;
  s.className = kind || '';
}

// A link that opens word.
function wordLink(word) {
  const a = element('a', word);
  a.href = '#';
  a.addEventListener('click', (event) => { event.preventDefault(); open(word); });
  return a;
}

// Suggestions under input as it is typed: the first at most 20 headwords beginning so.
function suggest(input, list, chosen) {
  let asked = 0;
  let selected = -1;
  const items = () => Array.from(list.children);
  const mark = () => items().forEach((li, i) => li.setAttribute('aria-selected', i === selected));
  const close = () => { list.hidden = true; list.replaceChildren(); selected = -1; };
  input.addEventListener('input', async () => {
    const mine = ++asked;
    const text = input.value;
    if (text === '') return close();
    const r = await api('GET', '/api/search?limit=20&q=' + encodeURIComponent(text));
    if (mine !== asked || r.status !== 200) return;
    list.replaceChildren();
    selected = -1;
    for (const word of r.body.headwords) {
      const li = element('li', word);
      li.setAttribute('role', 'option');
      li.addEventListener('mousedown', (event) => { event.preventDefault(); close(); chosen(word); });
      list.appendChild(li);
    }
    list.hidden = list.children.length === 0;
  });
  input.addEventListener('keydown', (event) => {
    const n = items().length;
    if (event.key === 'ArrowDown' && n > 0) {
      selected = (selected + 1) % n; mark(); event.preventDefault();
    } else if (event.key === 'ArrowUp' && n > 0) {
      selected = (selected + n - 1) % n; mark(); event.preventDefault();
    } else if (event.key === 'Escape') {
      close();
    } else if (event.key === 'Enter') {
      if (n === 0 && input.form) return;  // the form's own Enter: it is submitted
      event.preventDefault();
      const pick = n > 0 ? items()[Math.max(selected, 0)].textContent : input.value;
      close();
      if (pick !== '') chosen(pick);
    }
  });
  input.addEventListener('blur', () => setTimeout(() => { if (document.activeElement !== input) close(); }, 150));
}

async function showInfo() {
  const r = await api('GET', '/api/info');
  if (r.status !== 200) return say(r.body.error, 'error');
  info = r.body;
  const parts = [info.directory, info.codePage ? 'code page ' + info.codePage : 'no code page named',
    info.headwords + ' headwords, ' + info.freeHeadwords + ' free'];
  if (info.readOnly) parts.push('read-only: no edits');
  else parts.push(info.logging ? 'edits are logged to ' + info.log : 'edits are not logged (--no-log)');
  $('about').textContent = parts.join(' · ');
  for (const id of ['new-form', 'add-form', 'undo']) $(id).hidden = info.readOnly;
}

async function open(word) {
  const [h, g] = await Promise.all([
    api('GET', '/api/headword?w=' + encodeURIComponent(word)),
    api('GET', '/api/graph?depth=2&w=' + encodeURIComponent(word))]);
  if (h.status !== 200) return say(h.body.error, 'error');
  current = h.body.headword;
  $('view').hidden = false;
  $('headword').textContent = current;
  const b = h.body;
  $('room').textContent = 'Entry: ' + b.entryBytes + ' of 255 bytes, ' + b.references +
      ' references; room for ' + b.referencesLeft + ' more synonyms (' + b.bytesLeft +
      ' bytes left). Free headwords in the database: ' + b.freeHeadwords + '.';
  const synonyms = $('synonyms');
  synonyms.replaceChildren();
  for (const s of b.synonyms) {
    const li = element('li');
    li.appendChild(wordLink(s.word));
    if (s.oneWay) {
      const mark = element('span', '→ one-way', 'one-way');
      mark.title = s.word + ' does not list ' + current;
      li.appendChild(mark);
    }
    if (!info.readOnly) {
      const x = element('button', '×', 'remove');
      x.type = 'button';
      x.setAttribute('aria-label', 'remove ' + s.word);
      x.title = 'remove ' + s.word + ' from ' + current;
      x.addEventListener('click', () => edit('/api/remove', {headword: current, synonym: s.word}));
      li.appendChild(x);
    }
    synonyms.appendChild(li);
  }
  const listed = $('listed-by');
  listed.replaceChildren();
  for (const l of b.listedBy) {
    const li = element('li');
    li.appendChild(wordLink(l.word));
    if (l.oneWay) li.appendChild(element('span', '← one-way', 'one-way'));
    listed.appendChild(li);
  }
  if (g.status === 200) draw(g.body);
  say('');
  showUndo();
}

// The picture: nodes placed by the server (web/graph.h), drawn here.
function draw(graph) {
  const svg = document.createElementNS(svgNs, 'svg');
  svg.setAttribute('viewBox', '0 0 ' + graph.size + ' ' + graph.size);
  svg.setAttribute('width', graph.size);
  svg.setAttribute('height', graph.size);
  svg.setAttribute('role', 'img');
  svg.setAttribute('aria-label', 'the neighbourhood of ' + current);
  const defs = document.createElementNS(svgNs, 'defs');
  const marker = document.createElementNS(svgNs, 'marker');
  for (const [k, v] of [['id', 'arrow'], ['viewBox', '0 0 10 10'], ['refX', '10'], ['refY', '5'],
    ['markerWidth', '7'], ['markerHeight', '7'], ['orient', 'auto-start-reverse']]) marker.setAttribute(k, v);
  const tip = document.createElementNS(svgNs, 'path');
  tip.setAttribute('d', 'M 0 0 L 10 5 L 0 10 z');
  tip.setAttribute('fill', '#c08a2a');
  marker.appendChild(tip);
  defs.appendChild(marker);
  svg.appendChild(defs);
  const nodes = graph.nodes;
  for (const e of graph.edges) {
    const a = nodes[e.from], b = nodes[e.to];
    const line = document.createElementNS(svgNs, 'line');
    // An arrow stops short of the dot it points at.
    const dx = b.x - a.x, dy = b.y - a.y, d = Math.hypot(dx, dy) || 1;
    const end = e.oneWay ? 5 / d : 0;
    line.setAttribute('x1', a.x); line.setAttribute('y1', a.y);
    line.setAttribute('x2', b.x - dx * end); line.setAttribute('y2', b.y - dy * end);
    if (e.oneWay) { line.setAttribute('class', 'one-way-edge'); line.setAttribute('marker-end', 'url(#arrow)'); }
    svg.appendChild(line);
  }
  for (const n of nodes) {
    const dot = document.createElementNS(svgNs, 'circle');
    dot.setAttribute('cx', n.x); dot.setAttribute('cy', n.y);
    dot.setAttribute('r', n.ring === 0 ? 5 : 3);
    dot.setAttribute('fill', ['#b03a00', '#28435e', '#7d8ea3'][n.ring]);
    svg.appendChild(dot);
    const text = document.createElementNS(svgNs, 'text');
    const chars = Array.from(n.word);
    text.textContent = chars.length > graph.labelChars ? chars.slice(0, graph.labelChars).join('') + '…' : n.word;
    const title = document.createElementNS(svgNs, 'title');
    title.textContent = n.word;
    text.appendChild(title);
    text.setAttribute('dominant-baseline', 'middle');
    if (n.ring === 0) {
      text.setAttribute('x', n.x); text.setAttribute('y', n.y - 14);
      text.setAttribute('text-anchor', 'middle');
      text.setAttribute('class', 'centre');
    } else {
      // Along the radius, outward from the dot; read from the left on the left half.
      const offset = n.flipped ? -9 : 9;
      text.setAttribute('x', n.x); text.setAttribute('y', n.y);
      text.setAttribute('dx', offset);
      text.setAttribute('text-anchor', n.flipped ? 'end' : 'start');
      text.setAttribute('transform', 'rotate(' + n.angle + ' ' + n.x + ' ' + n.y + ')');
    }
    text.setAttribute('tabindex', '0');
    text.setAttribute('data-word', n.word);
    text.addEventListener('click', () => open(n.word));
    text.addEventListener('keydown', (event) => { if (event.key === 'Enter') open(n.word); });
    svg.appendChild(text);
  }
  const more = graph.leftOut > 0 ? element('p', graph.leftOut + ' more words of the outer ring are left out') : null;
  $('graph').replaceChildren(svg);
  if (more) $('graph').appendChild(more);
}

// An edit, then the view again; on a stale state the page shows the database as it is now.
async function edit(path, body) {
  body.state = state;
  const r = await api('POST', path, body);
  if (r.status === 200) {
    say(r.body.message || r.body.report, 'done');
  } else {
    say(r.body.error || ('refused (' + r.status + ')'), 'error');
  }
  const message = $('status').textContent, kind = $('status').className;
  await showInfo();
  if (current !== '' || (path === '/api/new' && r.status === 200)) {
    await open(path === '/api/new' && r.status === 200 ? body.headword : current);
  } else {
    showUndo();
  }
  say(message, kind);
  return r;
}

async function showUndo() {
  const r = await api('GET', '/api/undo');
  const box = $('undo-info');
  box.replaceChildren();
  if (r.status !== 200) return box.appendChild(element('p', r.body.error));
  if (!r.body.available) {
    box.appendChild(element('p', r.body.reason));
    $('undo').disabled = true;
    return;
  }
  $('undo').disabled = false;
  box.appendChild(element('p', 'Last command: ' + r.body.command + ', ran ' + r.body.ran));
  box.appendChild(element('pre', r.body.changes.join('\n')));
  $('undo').textContent = r.body.command.startsWith('quillery-db undo') ? 'Redo (undo the undo)' : 'Undo';
}

// A check message with each quoted word a link to its headword.
function checkLine(text, className) {
  const li = element('li', undefined, className);
  const parts = text.split("'");
  parts.forEach((part, i) => {
    if (i % 2 === 1 && i < parts.length - 1) {
      li.appendChild(document.createTextNode("'"));
      li.appendChild(wordLink(part));
      li.appendChild(document.createTextNode("'"));
    } else {
      li.appendChild(document.createTextNode(part));
    }
  });
  return li;
}

async function check() {
  const r = await api('GET', '/api/check');
  if (r.status !== 200) return say(r.body.error, 'error');
  $('check-summary').textContent = r.body.summary;
  const list = $('check-list');
  list.replaceChildren();
  for (const f of r.body.faults) list.appendChild(checkLine('fault: ' + f, 'fault'));
  for (const w of r.body.warnings) list.appendChild(checkLine('warning: ' + w, 'warning'));
  for (const o of r.body.oneWay) list.appendChild(checkLine('one-way: ' + o, 'one-way-link'));
}

document.addEventListener('DOMContentLoaded', async () => {
  if (token === '') say('This page needs the URL quillery-db serve printed (it holds the token).', 'error');
  suggest($('search'), $('search-list'), (word) => { $('search').value = word; open(word); });
  suggest($('add-word'), $('add-list'), (word) => { $('add-word').value = word; });
  $('add-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const word = $('add-word').value;
    if (word === '' || current === '') return;
    const r = await edit('/api/add', {headword: current, synonym: word});
    if (r.status === 200) $('add-word').value = '';
  });
  $('new-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const word = $('new-word').value;
    if (word === '') return;
    const r = await edit('/api/new', {headword: word});
    if (r.status === 200) $('new-word').value = '';
  });
  $('undo').addEventListener('click', async () => {
    await edit('/api/undo', {});
  });
  $('check').addEventListener('click', check);
  await showInfo();
  await showUndo();
});
