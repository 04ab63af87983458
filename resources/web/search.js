// The search page: pages of five clips from the command host, searched as the
// user types, driven by the keyboard, talking to the window over "bridge_msg".
'use strict';

(function () {
  const API = 'norvane://api/';
  const DATA = 'norvane://data/';
  const PAGE_SIZE = 5;
  const PREVIEW_CHARS = 20000;
  const MAX_MARKS = 400;
  // The page count and the preview's full text wait for a pause in typing,
  // so that they never hold up the next keystroke's page; a selection moved
  // by hand gets its preview sooner.
  const COUNT_DELAY = 250;
  const PREVIEW_DELAY = 200;
  const PREVIEW_DELAY_MOVED = 40;

  const $ = (id) => document.getElementById(id);
  const box = $('box');
  const list = $('list');

  const state = {
    tab: 0,          // 0 history, 1 favourites
    page: 0,
    pages: 0,
    items: [],
    sel: 0,
    keyword: '',
    listSeq: 0,      // the newest list request; older replies are dropped
    listedSeq: 0,    // the list request whose reply is shown (or failed)
    pasteWanted: null,  // a paste asked for before the newest list came
    countSeq: 0,
    countWanted: false,
    pagesKnown: false,
    countTimer: 0,
    previewTimer: 0,
    previewSeq: 0,
    downloadPath: '',
    deleteArmed: '',
    revealed: '',
  };

  // Milliseconds from each input event to its first page drawn, newest last,
  // and where that time went: the request sent, its reply read, the rows
  // built and the frame that draws them, each counted from the input event.
  window.pageTimings = [];
  window.pageStages = [];

  // ---- helpers -------------------------------------------------------------

  function utf8ToBase64(text) {
    const bytes = new TextEncoder().encode(text);
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  }

  function base64ToUtf8(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return new TextDecoder().decode(bytes);
  }

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function post(message) {
    const handler = window.bridge_msg ||
      (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bridge_msg);
    if (handler) handler.postMessage(JSON.stringify(message));
  }

  async function command(name, args) {
    const response = await fetch(API, {headers: Object.assign({command: name}, args || {}), cache: 'no-store'});
    if (!response.ok) throw new Error(name + ': ' + response.status);
    return response.json();
  }

  function kindOf(item) {
    const type = item.type || '';
    if (type.startsWith('image')) return 'image';
    if (type.startsWith('file')) return 'file';
    if (type.startsWith('text_url')) return 'link';
    return 'text';
  }

  function extensionOf(item) {
    const first = (item.type || '').split('+').filter(Boolean)[0] || '';
    return first.split('_')[1] || '';
  }

  const KIND_LABEL = {text: '文本', link: '链接', image: '图片', file: '文件'};

  function pad(n) { return n < 10 ? '0' + n : String(n); }

  function when(seconds) {
    if (!seconds) return '';
    const date = new Date(seconds * 1000);
    const ago = (Date.now() - date.getTime()) / 1000;
    if (ago < 60) return '刚刚';
    if (ago < 3600) return Math.floor(ago / 60) + ' 分钟前';
    const today = new Date();
    today.setHours(0, 0, 0, 0);
    const clock = pad(date.getHours()) + ':' + pad(date.getMinutes());
    if (date >= today) return '今天 ' + clock;
    if (date >= new Date(today.getTime() - 86400000)) return '昨天 ' + clock;
    return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate()) + ' ' + clock;
  }

  function size(bytes) {
    if (!(bytes > 0)) return '';
    const units = ['B', 'KB', 'MB', 'GB'];
    let value = bytes, unit = 0;
    while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit++; }
    return (unit ? value.toFixed(1) : String(value)) + ' ' + units[unit];
  }

  function words() {
    return state.keyword.split(/\s+/).filter(Boolean);
  }

  // Matched ranges of the typed words in `text`, merged, in order.
  function matches(text, terms, limit) {
    const ranges = [];
    if (!terms.length || !text) return ranges;
    const lower = text.toLowerCase();
    const folded = lower.length === text.length;
    const haystack = folded ? lower : text;
    for (const term of terms) {
      const needle = folded ? term.toLowerCase() : term;
      if (!needle) continue;
      for (let at = haystack.indexOf(needle); at >= 0 && ranges.length < limit; at = haystack.indexOf(needle, at + needle.length))
        ranges.push([at, at + needle.length]);
    }
    ranges.sort((a, b) => a[0] - b[0]);
    const merged = [];
    for (const range of ranges) {
      const last = merged[merged.length - 1];
      if (last && range[0] <= last[1]) last[1] = Math.max(last[1], range[1]);
      else merged.push(range);
    }
    return merged;
  }

  // Fills `node` with `text`, each match wrapped in a <mark>; text nodes only.
  function highlight(node, text, limit) {
    node.textContent = '';
    let at = 0;
    for (const [start, end] of matches(text, words(), limit || MAX_MARKS)) {
      if (start > at) node.appendChild(document.createTextNode(text.slice(at, start)));
      node.appendChild(el('mark', '', text.slice(start, end)));
      at = end;
    }
    if (at < text.length) node.appendChild(document.createTextNode(text.slice(at)));
  }

  let toastTimer = 0;
  function toast(text) {
    const node = $('toast');
    node.textContent = text;
    node.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { node.hidden = true; }, 2500);
  }

  // ---- the list ------------------------------------------------------------

  function leadFor(item) {
    const lead = el('div', 'lead');
    const kind = kindOf(item);
    const ext = extensionOf(item).toLowerCase();
    const picture = kind === 'image' || (kind === 'file' && ['jpg', 'jpeg', 'png', 'gif', 'webp'].includes(ext));
    if (picture && item.file_hash) {
      const img = el('img', 'thumb');
      img.alt = '';
      img.loading = 'eager';
      img.decoding = 'async';
      img.onerror = () => { img.remove(); lead.classList.add('icon-' + kind); };
      img.src = DATA + item.file_hash + '?size=thumbnail';
      lead.appendChild(img);
    } else {
      lead.classList.add('icon-' + kind);
      if (kind === 'file') lead.appendChild(el('span', 'ext', (ext && ext !== 'unknow' ? ext : '?').slice(0, 4)));
    }
    return lead;
  }

  function textFor(item) {
    const kind = kindOf(item);
    if (kind === 'image') return '图片' + (item.file_size ? '  ' + size(item.file_size) : '');
    if (kind === 'file') return item.content || item.file_name || '文件';
    return item.content || '';
  }

  function rowFor(item, index) {
    const row = el('li', 'row kind-' + kindOf(item));
    row.dataset.index = String(index);
    if (item.secret) row.classList.add('secret');
    row.appendChild(leadFor(item));
    const body = el('div', 'body');
    const text = el('div', 'text');
    highlight(text, textFor(item), 40);
    body.appendChild(text);
    const meta = el('div', 'meta');
    meta.appendChild(el('span', 'kind', KIND_LABEL[kindOf(item)]));
    meta.appendChild(el('span', '', when(item.timestamp)));
    if (item.device_name) meta.appendChild(el('span', '', item.device_name));
    if (item.secret) meta.appendChild(el('span', 'badge', '私密'));
    if (item.favourite > 0) meta.appendChild(el('span', 'star', '★'));
    body.appendChild(meta);
    row.appendChild(body);
    row.appendChild(el('span', 'number', String(index + 1)));
    return row;
  }

  function renderEmpty() {
    const empty = $('empty');
    empty.hidden = state.items.length > 0;
    if (!empty.hidden) {
      if (state.keyword) {
        $('empty-title').textContent = '没有找到“' + state.keyword + '”';
        $('empty-hint').textContent = '换个词试试，也可以输入拼音或首字母，例如 nihao 或 nh';
      } else if (state.tab === 1) {
        $('empty-title').textContent = '还没有收藏';
        $('empty-hint').textContent = '选中一条历史后按 Ctrl+D 收藏，它会一直留在这里';
      } else {
        $('empty-title').textContent = '剪贴板历史是空的';
        $('empty-hint').textContent = '复制的文字、图片和文件会出现在这里';
      }
    }
  }

  function renderPager() {
    const pages = Math.max(state.pages, state.page + 1);
    const shown = state.pagesKnown ? ' / ' + pages : '';
    $('page-label').textContent = state.items.length ? '第 ' + (state.page + 1) + shown + ' 页' : '';
    $('prev').disabled = state.page <= 0;
    $('next').disabled = state.pagesKnown ? state.page + 1 >= state.pages : state.items.length < PAGE_SIZE;
  }

  function renderList() {
    const rows = document.createDocumentFragment();
    state.items.forEach((item, i) => rows.appendChild(rowFor(item, i)));
    list.textContent = '';
    list.appendChild(rows);
    renderEmpty();
    renderPager();
    markSelection(PREVIEW_DELAY);
  }

  function markSelection(previewDelay) {
    for (const row of list.children)
      row.classList.toggle('selected', Number(row.dataset.index) === state.sel);
    renderPreview(previewDelay === undefined ? PREVIEW_DELAY_MOVED : previewDelay);
  }

  function selected() { return state.items[state.sel]; }

  // Asks for the current page; `select` is 'first', 'last' or a row index.
  function load(select, countToo, since) {
    const seq = ++state.listSeq;
    const keyword = state.keyword ? utf8ToBase64(state.keyword) : '';
    const isFav = state.tab === 1 ? '1' : '0';
    const page = state.page;
    if (countToo) {
      state.countWanted = true;
      state.pagesKnown = false;
      state.countSeq++;
      clearTimeout(state.countTimer);
    }
    const sent = performance.now();
    command('line_clips', {line: String(page), isFav: isFav, keyword: keyword}).then((items) => {
      if (seq !== state.listSeq) return;
      const replied = performance.now();
      if (!Array.isArray(items)) items = [];
      if (!items.length && page > 0) {
        state.page = page - 1;
        load('last', countToo, since);
        return;
      }
      state.items = items.slice(0, PAGE_SIZE);
      if (select === 'last') state.sel = state.items.length - 1;
      else if (select === 'first') state.sel = 0;
      else state.sel = Math.min(Math.max(0, select | 0), state.items.length - 1);
      if (state.sel < 0) state.sel = 0;
      renderList();
      listed(seq, true);
      const rendered = performance.now();
      if (state.countWanted) {
        state.countWanted = false;
        clearTimeout(state.countTimer);
        state.countTimer = setTimeout(() => count(isFav, keyword), COUNT_DELAY);
      }
      if (since !== undefined)
        requestAnimationFrame(() => {
          const drawn = performance.now();
          window.pageTimings.push(drawn - since);
          window.pageStages.push({sent: sent - since, replied: replied - since, rendered: rendered - since,
                                  drawn: drawn - since});
          if (window.pageTimings.length > 2000) window.pageTimings.shift();
          if (window.pageStages.length > 2000) window.pageStages.shift();
        });
    }, () => {
      if (seq !== state.listSeq) return;
      listed(seq, false);
      toast('读取列表失败');
    });
  }

  // The reply to the newest list request has come: a paste asked for while
  // it was on its way picks from it, or is forgotten when it failed.
  function listed(seq, ok) {
    state.listedSeq = seq;
    const pick = state.pasteWanted;
    state.pasteWanted = null;
    if (ok && pick) pick();
  }

  // Return typed right after the keys of a query pastes what that query
  // finds, not what the list showed before its reply came.
  function pasteWhenListed(pick) {
    if (state.listedSeq === state.listSeq) pick();
    else state.pasteWanted = pick;
  }

  function count(isFav, keyword) {
    const seq = state.countSeq;
    command('total_line', {isFav: isFav, keyword: keyword}).then((reply) => {
      if (seq !== state.countSeq) return;
      state.pages = Number(reply && reply.total) || 0;
      state.pagesKnown = true;
      renderPager();
    }, () => {});
  }

  function refresh(countToo) { load(state.sel, countToo !== false); }

  function search(since) {
    const keyword = box.value.trim();
    if (keyword === state.keyword) return;
    state.keyword = keyword;
    state.page = 0;
    load('first', true, since);
  }

  function setTab(tab) {
    state.tab = tab;
    state.page = 0;
    state.pages = 0;
    $('tab-history').classList.toggle('active', tab === 0);
    $('tab-favourite').classList.toggle('active', tab === 1);
    $('tab-history').setAttribute('aria-selected', String(tab === 0));
    $('tab-favourite').setAttribute('aria-selected', String(tab === 1));
  }

  function switchTab(tab) {
    if (tab === state.tab) return;
    setTab(tab);
    load('first', true);
  }

  function move(delta) {
    const next = state.sel + delta;
    if (next >= 0 && next < state.items.length) {
      state.sel = next;
      markSelection();
    } else if (next >= state.items.length &&
               (state.page + 1 < state.pages || (!state.pagesKnown && state.items.length === PAGE_SIZE))) {
      state.page++;
      load('first', false);
    } else if (next < 0 && state.page > 0) {
      state.page--;
      load('last', false);
    }
  }

  function turn(delta) {
    const page = state.page + delta;
    const last = state.pagesKnown ? state.pages - 1 : state.page + (state.items.length === PAGE_SIZE ? 1 : 0);
    if (page < 0 || page > last) return;
    state.page = page;
    load(delta > 0 ? 'first' : 'last', false);
  }

  // ---- the preview ---------------------------------------------------------

  const textCache = new Map();

  async function fullText(hash) {
    if (textCache.has(hash)) return textCache.get(hash);
    const response = await fetch(DATA + hash, {cache: 'no-store'});
    if (!response.ok) throw new Error(String(response.status));
    const text = await response.text();
    textCache.set(hash, text);
    if (textCache.size > 12) textCache.delete(textCache.keys().next().value);
    return text;
  }

  function renderPreview(delay) {
    const item = selected();
    const meta = $('preview-meta');
    const body = $('preview-body');
    const seq = ++state.previewSeq;
    meta.textContent = '';
    body.textContent = '';
    body.className = '';
    $('preview').classList.toggle('none', !item);
    state.deleteArmed = '';
    if (!item) return;
    const kind = kindOf(item);
    meta.appendChild(el('span', 'kind', KIND_LABEL[kind]));
    meta.appendChild(el('span', '', when(item.timestamp)));
    if (item.device_name) meta.appendChild(el('span', '', item.device_name));
    if (item.file_size) meta.appendChild(el('span', '', size(item.file_size)));

    for (const button of $('actions').children) {
      const act = button.dataset.act;
      if (act === 'favourite') button.textContent = item.favourite > 0 ? '取消收藏' : '收藏';
      if (act === 'delete') button.textContent = '删除';
      if (act === 'unsecret') button.hidden = !item.secret;
      if (act === 'save') {
        button.disabled = !state.downloadPath;
        button.title = state.downloadPath ? '保存到 ' + state.downloadPath + '（Ctrl+S）' : '先在设置中选择下载文件夹';
      }
    }

    if (kind === 'image' || (kind === 'file' && ['jpg', 'jpeg', 'png', 'gif', 'webp'].includes(extensionOf(item).toLowerCase()))) {
      body.className = 'picture';
      const img = el('img');
      img.alt = '';
      img.onerror = () => { img.remove(); body.appendChild(el('p', 'missing', '图片数据还不在本机')); };
      img.src = DATA + item.file_hash;
      body.appendChild(img);
      if (kind === 'file') body.appendChild(el('p', 'file-name', item.file_name || ''));
      return;
    }
    if (kind === 'file') {
      body.className = 'file';
      const badge = el('div', 'file-badge', (extensionOf(item) || '?').slice(0, 5));
      body.appendChild(badge);
      const name = el('p', 'file-name');
      highlight(name, item.file_name || item.content || '');
      body.appendChild(name);
      return;
    }
    body.className = 'text' + (item.secret && state.revealed !== item.file_hash ? ' veiled' : '');
    const pre = el('pre');
    highlight(pre, item.content || '');
    body.appendChild(pre);
    if (item.secret && state.revealed !== item.file_hash) {
      const reveal = el('button', 'reveal', '显示私密内容');
      reveal.type = 'button';
      reveal.addEventListener('click', () => { state.revealed = item.file_hash; renderPreview(); box.focus(); });
      body.appendChild(reveal);
    }
    clearTimeout(state.previewTimer);
    state.previewTimer = setTimeout(() => fullText(item.file_hash).then((text) => {
      if (seq !== state.previewSeq) return;
      const shown = text.length > PREVIEW_CHARS ? text.slice(0, PREVIEW_CHARS) : text;
      highlight(pre, shown);
      if (text.length > PREVIEW_CHARS) body.appendChild(el('p', 'more', '只显示了前 ' + PREVIEW_CHARS + ' 个字'));
      const first = pre.querySelector('mark');
      if (first) first.scrollIntoView({block: 'center'});
    }, () => {}), delay === undefined ? PREVIEW_DELAY_MOVED : delay);
  }

  // ---- actions -------------------------------------------------------------

  function at(node) {
    const rect = node.getBoundingClientRect();
    return {clientX: Math.round(rect.left), clientY: Math.round(rect.bottom)};
  }

  function paste(item) {
    if (item) post({cmd: 'paste', value: item.file_hash});
  }

  function change(name, args, done) {
    command(name, args).then((reply) => {
      if (reply && reply.code === 1) toast('这条记录已经不在了');
      else if (reply && reply.code === 2) toast('云端删除没有成功，记录已保留');
      else if (done) toast(done);
      refresh(true);
    }, () => toast('操作失败'));
  }

  function act(name, source) {
    const item = selected();
    if (!item) return;
    switch (name) {
      case 'paste':
        paste(item);
        break;
      case 'favourite': {
        const mark = !(item.favourite > 0);
        change('favourite', {file_hash: item.file_hash, favourite: mark ? '1' : '0'}, mark ? '已收藏' : '已取消收藏');
        break;
      }
      case 'save':
        if (!state.downloadPath) { toast('先在设置中选择下载文件夹'); break; }
        post({cmd: 'save', value: item.file_hash});
        toast('已保存到 ' + state.downloadPath);
        break;
      case 'plugin': {
        const selection = window.getSelection();
        const picked = selection && selection.rangeCount && $('preview-body').contains(selection.anchorNode)
          ? String(selection) : '';
        const where = at(source || $('actions').querySelector('[data-act="plugin"]'));
        if (picked) post(Object.assign({cmd: 'menu_plugin', type: 'text', value: picked}, where));
        else post(Object.assign({cmd: 'menu_plugin', type: 'hash', value: item.file_hash}, where));
        break;
      }
      case 'unsecret':
        change('unsecret', {file_hash: item.file_hash}, '已取消私密');
        break;
      case 'delete':
        if (state.deleteArmed !== item.file_hash) {
          state.deleteArmed = item.file_hash;
          const button = $('actions').querySelector('[data-act="delete"]');
          button.textContent = '确认删除';
          toast('再按一次删除这条记录');
          break;
        }
        state.deleteArmed = '';
        change('delete', {file_hash: item.file_hash}, '已删除');
        break;
    }
  }

  // ---- events --------------------------------------------------------------

  box.addEventListener('input', (event) => {
    if (event.isComposing) return;
    const now = performance.now();
    search(event.timeStamp > 0 && event.timeStamp <= now ? event.timeStamp : now);
  });
  box.addEventListener('compositionend', () => search(performance.now()));

  document.addEventListener('keydown', (event) => {
    if (event.isComposing || event.keyCode === 229) return;
    const ctrl = event.ctrlKey || event.metaKey;
    let handled = true;
    switch (event.key) {
      case 'ArrowDown': move(1); break;
      case 'ArrowUp': move(-1); break;
      case 'PageDown': turn(1); break;
      case 'PageUp': turn(-1); break;
      case 'Enter': pasteWhenListed(() => paste(selected())); break;
      case 'Escape': post({cmd: 'hide'}); break;
      case 'Tab': switchTab(state.tab === 0 ? 1 : 0); break;
      default:
        handled = false;
        if (ctrl && (event.key === 'd' || event.key === 'D')) { act('favourite'); handled = true; }
        else if (ctrl && (event.key === 's' || event.key === 'S')) { act('save'); handled = true; }
        else if (ctrl && (event.key === 'p' || event.key === 'P')) { act('plugin'); handled = true; }
        else if (ctrl && event.key === 'Delete') { act('delete'); handled = true; }
        else if (event.altKey && event.key >= '1' && event.key <= '5') {
          const index = Number(event.key) - 1;
          pasteWhenListed(() => paste(state.items[index]));
          handled = true;
        }
    }
    if (handled) event.preventDefault();
    else if (!ctrl && !event.altKey && event.key.length === 1 && document.activeElement !== box) box.focus();
  });

  list.addEventListener('click', (event) => {
    const row = event.target.closest('.row');
    if (!row) return;
    state.sel = Number(row.dataset.index);
    markSelection();
    box.focus();
  });
  list.addEventListener('dblclick', (event) => {
    const row = event.target.closest('.row');
    if (row) paste(state.items[Number(row.dataset.index)]);
  });
  $('listing').addEventListener('wheel', (event) => {
    if (Math.abs(event.deltaY) < 1) return;
    event.preventDefault();
    turn(event.deltaY > 0 ? 1 : -1);
  }, {passive: false});

  for (const tab of document.querySelectorAll('.tab'))
    tab.addEventListener('click', () => { switchTab(Number(tab.dataset.tab)); box.focus(); });
  $('prev').addEventListener('click', () => { turn(-1); box.focus(); });
  $('next').addEventListener('click', () => { turn(1); box.focus(); });
  $('sync').addEventListener('click', (event) =>
    post(Object.assign({cmd: 'menu_sync', value: state.tab === 1}, at(event.currentTarget))));
  $('settings').addEventListener('click', () => post({cmd: 'show_setting'}));
  for (const button of $('actions').children)
    button.addEventListener('click', (event) => { act(button.dataset.act, event.currentTarget); box.focus(); });
  // Buttons never keep the focus, so the keys always reach the search box.
  for (const button of document.querySelectorAll('button'))
    button.addEventListener('mousedown', (event) => event.preventDefault());

  // ---- commands from the window --------------------------------------------

  function reset() {
    box.value = '';
    state.keyword = '';
    state.page = 0;
    state.sel = 0;
    state.revealed = '';
    state.deleteArmed = '';
    state.pasteWanted = null;
    textCache.clear();
    setTab(0);
  }

  // Nothing in the box is selected: every key typed since the window appeared
  // stays as typed. Hiding the window empties the box, so the typing after a
  // show starts a new query.
  function focusBox() {
    box.focus();
  }

  window.runCmd = function (encoded) {
    let message;
    try {
      message = JSON.parse(base64ToUtf8(String(encoded)));
    } catch (e) {
      return;
    }
    switch (message && message.cmd) {
      case 'hide':
        reset();
        break;
      case 'show':
        focusBox();
        refresh(true);
        break;
      case 'reload':
        textCache.clear();
        refresh(true);
        break;
    }
  };

  // ---- start ---------------------------------------------------------------

  if (window.isSupportDrag === true) document.body.classList.add('drag');
  setTab(0);
  command('info').then((info) => {
    state.downloadPath = (info && info.download_path) || '';
    if (info && info.support_drag === true) document.body.classList.add('drag');
    renderPreview();
  }, () => {});
  focusBox();
  load('first', true);
  window.addEventListener('focus', () => box.focus());
  // The window keeps the keys typed until now, and hands them to the box.
  post({cmd: 'ready'});
})();
