// Downloading what `share` serves, from a browser on another host.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import path from 'node:path';
import {Program, openBrowser, makeFiles, digestOf, temporaryFolder, computerAddress, phone, desktop, screenshotPath,
        patience} from './lab.mjs';

async function sharing(paths, label) {
  const program = new Program(['share', '--json', ...paths], label);
  const share = await program.event((e) => e.event === 'share');
  return {program, share};
}

test('the share page lists the files and each link downloads it byte-exact under its name', async (t) => {
  const {folder, paths} = makeFiles('share-files', {
    'Отпуск/видео.bin': 5 * 1024 * 1024,
    'заметка (копия).txt': Buffer.from('Список покупок\n'),
  });
  const {program, share} = await sharing([path.join(folder, 'Отпуск'), paths['заметка (копия).txt']], 'share');
  t.after(() => program.stop());
  assert.match(share.url, new RegExp('^http://' + computerAddress.replaceAll('.', '\\.') + ':\\d+/s/[A-Za-z0-9_-]{22}/$'));
  assert.deepEqual(share.urls, []);

  const browser = await openBrowser(phone);
  t.after(() => browser.close());
  const page = browser.pages()[0] ?? await browser.newPage();
  await page.goto(share.url);
  await page.screenshot({path: screenshotPath('share-page-phone.png')});
  const saved = temporaryFolder('share-downloads');
  for (const [shown, name, source] of [['Отпуск/видео.bin', 'видео.bin', paths['Отпуск/видео.bin']],
                                       ['заметка (копия).txt', 'заметка (копия).txt', paths['заметка (копия).txt']]]) {
    const downloading = page.waitForEvent('download', {timeout: patience});
    await page.getByText(shown, {exact: true}).click();
    const download = await downloading;
    assert.equal(download.suggestedFilename(), name);
    const target = path.join(saved, name);
    await download.saveAs(target);
    assert.equal(digestOf(target), digestOf(source), name);
  }
  await program.event((e) => e.event === 'download' && e.complete && e.name === 'заметка (копия).txt');
  const desktopBrowser = await openBrowser(desktop);
  t.after(() => desktopBrowser.close());
  const wide = desktopBrowser.pages()[0] ?? await desktopBrowser.newPage();
  await wide.goto(share.url);
  await wide.screenshot({path: screenshotPath('share-page-desktop.png')});
});

test('a range is answered 206 with its bytes, one past the end 416, and a wrong token 404 alone', async (t) => {
  const {paths} = makeFiles('range-files', {'данные.bin': 300_000});
  const {program, share} = await sharing([paths['данные.bin']], 'range');
  t.after(() => program.stop());
  const content = readFileSync(paths['данные.bin']);
  const file = share.url + 'f/0/x';

  const part = await fetch(file, {headers: {range: 'bytes=100000-100999'}});
  assert.equal(part.status, 206);
  assert.equal(part.headers.get('content-range'), 'bytes 100000-100999/300000');
  assert.deepEqual(Buffer.from(await part.arrayBuffer()), content.subarray(100000, 101000));
  const tail = await fetch(file, {headers: {range: 'bytes=-10'}});
  assert.equal(tail.status, 206);
  assert.deepEqual(Buffer.from(await tail.arrayBuffer()), content.subarray(content.length - 10));
  const beyond = await fetch(file, {headers: {range: 'bytes=300000-'}});
  assert.equal(beyond.status, 416);
  assert.equal(beyond.headers.get('content-range'), 'bytes */300000');
  await program.event((e) => e.event === 'download' && e.range && e.bytes === 1000 && e.complete);

  const token = share.url.match(/\/s\/([^/]+)\//)[1];
  const wrongToken = token.slice(0, -1) + (token.endsWith('A') ? 'B' : 'A');
  const origin = share.url.slice(0, share.url.indexOf('/s/'));
  for (const wrong of [origin + '/s/' + wrongToken + '/', origin + '/s/' + wrongToken + '/f/0/x', origin + '/',
                       origin + '/s/', share.url + 'f/1/x', share.url + 'f/-1/x', share.url + '..%2f..%2fetc%2fpasswd',
                       share.url + 'f/0/../../../etc/passwd'.replaceAll('/', '%2f')]) {
    const answer = await fetch(wrong);
    assert.equal(answer.status, 404, wrong);
    assert.equal(await answer.text(), 'Not Found', wrong);
  }

  await program.stop();
  await assert.rejects(fetch(share.url), 'an ended share serves nothing');
});
