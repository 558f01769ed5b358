// Sends the chosen files to the computer that served this page, the way any sender does: one
// transfer request listing every file, and after the computer's yes one upload per file, each
// streamed from the File object. Every text from a file name or an answer goes in as text,
// never as markup.
'use strict';

(() => {
  const picked = []; // {file, rel, id, row}
  let sending = false;

  const $ = (id) => document.getElementById(id);
  const filesInput = $('files');
  const folderInput = $('folder');
  const list = $('list');
  const summary = $('summary');
  const clearButton = $('clear');
  const sendButton = $('send');
  const status = $('status');

  // A browser without folder picking shows only the files button.
  if (!('webkitdirectory' in folderInput))
    $('folder-picker').hidden = true;

  const units = ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'];
  function formatBytes(bytes) {
    let value = bytes;
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit += 1;
    }
    return (unit === 0 ? String(value) : value.toFixed(1)) + ' ' + units[unit];
  }

  function randomHex(digits) {
    const bytes = new Uint8Array(digits / 2);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className)
      node.className = className;
    if (text !== undefined)
      node.textContent = text;
    return node;
  }

  function setStatus(text, kind) {
    status.textContent = text;
    status.className = 'status' + (kind ? ' ' + kind : '');
  }

  function setFileState(entry, text, kind, fraction) {
    entry.state.textContent = text;
    entry.state.className = 'file-state' + (kind ? ' ' + kind : '');
    if (fraction !== undefined)
      entry.bar.style.width = Math.round(fraction * 100) + '%';
  }

  function refresh() {
    const total = picked.reduce((sum, entry) => sum + entry.file.size, 0);
    summary.textContent = picked.length === 0 ? 'Файлы не выбраны'
                                              : 'Файлов: ' + picked.length + ' · ' + formatBytes(total);
    clearButton.hidden = picked.length === 0 || sending;
    sendButton.disabled = picked.length === 0 || sending;
    filesInput.disabled = sending;
    folderInput.disabled = sending;
  }

  function add(fileList, fromFolder) {
    if (sending)
      return;
    if (picked.length > 0 && picked.every((entry) => entry.sent))
      clear();
    for (const file of fileList) {
      const rel = fromFolder && file.webkitRelativePath ? file.webkitRelativePath : null;
      const row = element('li');
      const line = element('div', 'file-row');
      line.append(element('span', 'file-name', rel || file.name), element('span', 'file-size', formatBytes(file.size)));
      const state = element('div', 'file-state', '');
      const bar = element('div', 'bar');
      bar.append(element('div'));
      row.append(line, state, bar);
      list.append(row);
      picked.push({file, rel, id: randomHex(12), row, state, bar: bar.firstChild, sent: false});
    }
    setStatus('');
    refresh();
  }

  function clear() {
    picked.length = 0;
    list.replaceChildren();
    setStatus('');
    refresh();
  }

  function describe(file, entry) {
    const meta = {id: entry.id, name: file.name, size: file.size, mime: file.type || 'application/octet-stream'};
    if (entry.rel)
      meta.rel = entry.rel;
    return meta;
  }

  function errorOf(text, code) {
    try {
      const answer = JSON.parse(text);
      if (answer && typeof answer.error === 'string')
        return answer.error;
    } catch (_) {
      // not JSON: the code says it
    }
    return 'компьютер ответил кодом ' + code;
  }

  async function askToAccept(sessionId) {
    const body = JSON.stringify({
      sessionId,
      from: {id: 'browser', name: 'Браузер'},
      files: picked.map((entry) => describe(entry.file, entry)),
    });
    const response = await fetch('/api/transfer-request', {
      method: 'POST',
      headers: {'content-type': 'application/json; charset=utf-8'},
      body,
      cache: 'no-store',
    });
    const text = await response.text();
    if (!response.ok)
      throw new Error(errorOf(text, response.status));
    return JSON.parse(text).accepted === true;
  }

  // Streams one file; resolves once the computer has stored it.
  function upload(sessionId, entry) {
    return new Promise((resolve, reject) => {
      const request = new XMLHttpRequest();
      const query = 'session=' + encodeURIComponent(sessionId) + '&file=' + encodeURIComponent(entry.id);
      request.open('POST', '/api/upload?' + query);
      request.setRequestHeader('content-type', entry.file.type || 'application/octet-stream');
      request.upload.onprogress = (event) => {
        if (event.lengthComputable && event.total > 0)
          setFileState(entry, Math.floor(event.loaded * 100 / event.total) + ' %', '', event.loaded / event.total);
      };
      request.onload = () => {
        if (request.status === 200)
          resolve();
        else
          reject(new Error(errorOf(request.responseText, request.status)));
      };
      request.onerror = () => reject(new Error('соединение с компьютером прервалось'));
      request.send(entry.file);
    });
  }

  async function send() {
    if (sending || picked.length === 0)
      return;
    sending = true;
    refresh();
    const sessionId = randomHex(16);
    const entries = picked.slice();
    for (const entry of entries)
      setFileState(entry, '', '', 0);
    try {
      setStatus('Ждём подтверждения на компьютере…');
      if (!await askToAccept(sessionId)) {
        for (const entry of entries)
          setFileState(entry, 'Не отправлен', 'failed');
        setStatus('Компьютер отклонил передачу', 'failed');
        return;
      }
      setStatus('Отправка…');
      let failed = 0;
      for (const entry of entries) {
        setFileState(entry, '0 %', '', 0);
        try {
          await upload(sessionId, entry);
          entry.sent = true;
          setFileState(entry, 'Отправлен', 'done', 1);
        } catch (error) {
          failed += 1;
          setFileState(entry, 'Ошибка: ' + error.message, 'failed');
        }
      }
      if (failed === 0)
        setStatus('Готово', 'done');
      else
        setStatus('Не отправлено файлов: ' + failed + ' из ' + entries.length, 'failed');
    } catch (error) {
      setStatus('Не удалось отправить: ' + error.message, 'failed');
    } finally {
      sending = false;
      refresh();
    }
  }

  filesInput.addEventListener('change', () => {
    add(filesInput.files, false);
    filesInput.value = '';
  });
  folderInput.addEventListener('change', () => {
    add(folderInput.files, true);
    folderInput.value = '';
  });
  clearButton.addEventListener('click', clear);
  sendButton.addEventListener('click', send);
  refresh();
})();
