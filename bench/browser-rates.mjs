// Rates of 1 GiB through the browser pages against the program's own transfer, on the two
// hosts of tests/browser/run-in-lab.sh (a veth pair, the disk's page cache on both ends):
//
//   tests/browser/run-in-lab.sh build/src/quorvel-send build/tests/browser bench/browser-rates.mjs [MiB]
//
// Prints one line per way: the page's upload to `receive`, `send` to `receive`, a browser's
// download from `share`.
import path from 'node:path';
import {spawnSync} from 'node:child_process';
import {unlinkSync} from 'node:fs';
import {pathToFileURL} from 'node:url';

const lab = await import(pathToFileURL(path.join(process.cwd(), 'lab.mjs')).href);
const mebibytes = Number(process.argv[2] || 1024);
const bytes = mebibytes * 1024 * 1024;
const {paths} = lab.makeFiles('bench', {'big.bin': Buffer.alloc(0)});
spawnSync('sh', ['-c', `head -c ${bytes} /dev/urandom > '${paths['big.bin']}'`]);
const rate = (seconds) => (mebibytes / seconds).toFixed(0) + ' MiB/s';

async function receiver(label) {
  const save = lab.temporaryFolder(label + '-save');
  const program = new lab.Program(['receive', '--yes', '--json', '--dir', save], label);
  const ready = await program.event((e) => e.event === 'ready');
  return {program, save, port: ready.port};
}

{
  const {program, port} = await receiver('page');
  const browser = await lab.openBrowser(lab.desktop);
  const page = browser.pages()[0] ?? await browser.newPage();
  await page.goto('http://' + lab.computerAddress + ':' + port + '/');
  await page.locator('#files').setInputFiles(paths['big.bin']);
  const start = performance.now();
  await page.locator('#send').click();
  await page.locator('#status').filter({hasText: 'Готово'}).waitFor({timeout: 600_000});
  console.log('page upload    ' + rate((performance.now() - start) / 1000));
  await browser.close();
  await program.stop();
}
{
  const {program, port} = await receiver('send');
  const start = performance.now();
  const sent = spawnSync(process.env.QUORVEL_SEND_PROGRAM, ['send', '--json', '--to', lab.computerAddress + ':' + port,
                                                            paths['big.bin']],
                         {env: {...process.env, HOME: lab.temporaryFolder('sender-home')}, encoding: 'utf8'});
  const seconds = (performance.now() - start) / 1000;
  console.log('program send   ' + rate(seconds) + (sent.status === 0 ? '' : ' (failed: ' + sent.stdout + sent.stderr + ')'));
  await program.stop();
}
{
  const program = new lab.Program(['share', '--json', paths['big.bin']], 'share');
  const share = await program.event((e) => e.event === 'share');
  const browser = await lab.openBrowser(lab.desktop);
  const page = browser.pages()[0] ?? await browser.newPage();
  await page.goto(share.url);
  const start = performance.now();
  const downloading = page.waitForEvent('download');
  await page.getByText('big.bin', {exact: true}).click();
  const download = await downloading;
  const target = path.join(lab.temporaryFolder('download'), 'big.bin');
  await download.saveAs(target);
  console.log('share download ' + rate((performance.now() - start) / 1000));
  unlinkSync(target);
  await browser.close();
  await program.stop();
}
unlinkSync(paths['big.bin']);
