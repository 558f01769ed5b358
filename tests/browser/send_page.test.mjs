// Sending from the page a browser gets from the receive server, to `receive` on the computer.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {Program, openBrowser, makeFiles, filesUnder, digestOf, temporaryFolder, computerAddress, phone, desktop,
        screenshotPath, patience} from './lab.mjs';

async function receiving(args, label) {
  const saveFolder = temporaryFolder(label + '-save');
  const program = new Program(['receive', '--json', '--dir', saveFolder, ...args], label);
  const ready = await program.event((e) => e.event === 'ready');
  return {program, saveFolder, url: 'http://' + computerAddress + ':' + ready.port + '/'};
}

const statusText = (page) => page.locator('#status');

test('files sent from the page arrive byte-exact with automatic acceptance', async (t) => {
  const {program, saveFolder, url} = await receiving(['--yes'], 'accept');
  t.after(() => program.stop());
  const {paths} = makeFiles('accept-files', {
    'Отчёт за май — финал.txt': Buffer.from('Привет из браузера\n'),
    'video.bin': 40 * 1024 * 1024,
    'пусто.dat': Buffer.alloc(0),
  });
  const browser = await openBrowser(phone);
  t.after(() => browser.close());
  const page = browser.pages()[0] ?? await browser.newPage();
  await page.goto(url);
  await page.locator('#files').setInputFiles(Object.values(paths));
  await page.screenshot({path: screenshotPath('send-page-phone-chosen.png')});
  await page.locator('#send').click();
  await assert.doesNotReject(statusText(page).filter({hasText: 'Готово'}).waitFor({timeout: patience}));
  await page.screenshot({path: screenshotPath('send-page-phone-done.png')});

  const expected = Object.fromEntries(Object.entries(paths).map(([name, full]) => [name, digestOf(full)]));
  await program.event((e) => e.event === 'session' && e.received === 3);
  assert.deepEqual(filesUnder(saveFolder), expected);
  const request = program.events.find((e) => e.event === 'request');
  assert.equal(request.from.name, 'Браузер · Linux');
  assert.equal(request.from.id, 'browser');
  assert.equal(request.from.address, '10.233.0.2');
});

test('a folder chosen on the page arrives with its structure', async (t) => {
  const {program, saveFolder, url} = await receiving(['--yes'], 'folder');
  t.after(() => program.stop());
  const {folder, paths} = makeFiles('folder-files', {
    'Альбом/2024/море.jpg': 3000,
    'Альбом/заметки.txt': Buffer.from('list\n'),
  });
  const browser = await openBrowser(desktop);
  t.after(() => browser.close());
  const page = browser.pages()[0] ?? await browser.newPage();
  await page.goto(url);
  await page.locator('#folder').setInputFiles(path.join(folder, 'Альбом'));
  await page.screenshot({path: screenshotPath('send-page-desktop-chosen.png')});
  await page.locator('#send').click();
  await statusText(page).filter({hasText: 'Готово'}).waitFor({timeout: patience});
  await program.event((e) => e.event === 'session' && e.received === 2);
  const expected = Object.fromEntries(Object.entries(paths).map(([name, full]) => [name, digestOf(full)]));
  assert.deepEqual(filesUnder(saveFolder), expected);
});

test('declined on the terminal, nothing is stored and the page says so', async (t) => {
  const {program, saveFolder, url} = await receiving([], 'decline');
  t.after(() => program.stop());
  const {paths} = makeFiles('decline-files', {'секрет.txt': Buffer.from('nope\n'), 'b.bin': 100_000});
  const browser = await openBrowser(phone);
  t.after(() => browser.close());
  const page = browser.pages()[0] ?? await browser.newPage();
  await page.goto(url);
  await page.locator('#files').setInputFiles(Object.values(paths));
  await page.locator('#send').click();
  await statusText(page).filter({hasText: 'Ждём подтверждения'}).waitFor({timeout: patience});
  await program.event((e) => e.event === 'ask');
  program.type('n');
  await statusText(page).filter({hasText: 'Компьютер отклонил передачу'}).waitFor({timeout: patience});
  await page.screenshot({path: screenshotPath('send-page-phone-declined.png')});
  assert.deepEqual(filesUnder(saveFolder), {});
  // What the page can still send on its own is refused: the session is gone.
  const session = program.events.find((e) => e.event === 'request').session;
  const status = await page.evaluate(async (id) => {
    const answer = await fetch('/api/upload?session=' + id + '&file=x', {method: 'POST', body: 'nope'});
    return answer.status;
  }, session);
  assert.equal(status, 403);
  assert.deepEqual(filesUnder(saveFolder), {});
});
